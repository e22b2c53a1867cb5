// The program's entry: picks the classic run (no option: the banner, the
// walk, the original program's messages) or the modern one.
#pragma once

int RunProgram(int argc, char** argv);
