#include "main/program_run.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
