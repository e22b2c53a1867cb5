// The modern run: list, test, pipe or extract the members of one archive or
// of many, going on past damage, with the product on standard output and
// every problem as one line on standard error.
#pragma once

#include "program/main/command_line.h"

// Runs the whole command line and returns the exit status: 0 when every
// selected member came out sound, 2 when some failed its CRC check or uses a
// method this version cannot unpack and nothing worse happened, 1 for
// anything worse.
int RunModern(const ModernRun& options);
