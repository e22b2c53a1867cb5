// The program's entry point on POSIX hosts: the whole run is RunProgram's.
#include "program/main/program_run.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
