// The file a member is extracted into: its name, and its date.
#pragma once

#include <string>

#include "kelpo/kelpo.h"

// The member's name without its drive and directory part, at most 79
// characters: a member can only ever land in the current directory.
std::string OutputName(const std::string& memberName);
// False for a name that names no file: nothing, ".", or "..".
bool IsFileName(const std::string& name);
// Gives the open file the member's date and time, read as local time;
// fields that make no real date leave it as writing left it.
void DateOutputFile(int file, const kelpo::MemberHeader& header);
