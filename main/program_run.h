// The top of the program: banner, archive name, and the walk over members.
#pragma once

#include <string>

#include "archive/archive_reader.h"

// The archive's name as every message shows it: a to z in capitals, ".ARC"
// appended when the name holds no ".".
extern std::string ArchiveName;
// The same name as the user gave it, not upper-cased: the file to open.
extern std::string ArchiveGivenName;
// The current member's name, at most 100 characters.
extern std::string MemberName;

int RunProgram(int argc, char** argv);
