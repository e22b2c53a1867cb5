// The file a member is extracted into: its name, the question before an
// existing name is overwritten, and its creation.
#pragma once

#include <string>

// The member's name without its drive and directory part, at most 79
// characters: a member can only ever land in the current directory.
std::string OutputName(const std::string& memberName);
// False for a name that names no file: nothing, ".", or "..".
bool IsFileName(const std::string& name);
// Creates the member's file as `file`, asking first when the name exists
// (the question shows the name as `shownName`); false when the user declines.
// A failure to create it stops the run.
bool OpenOutputFile(const std::string& memberName, const std::string& shownName, int& file);
