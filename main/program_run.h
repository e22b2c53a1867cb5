// The program: the classic run, from the banner to the end of the walk.
#pragma once

int RunProgram(int argc, char** argv);
