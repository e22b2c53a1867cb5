// The file a member is extracted into: its name, and its date.
#pragma once

#include <string>
#include <string_view>

#include "kelpo/kelpo.h"

// The member's name without its drive and directory part, at most 79
// characters: a member's file always lands in the folder it is extracted
// into, never below or above it.
std::string OutputName(const std::string& memberName);
// The name of the file a member is extracted into, with whether it differs
// from the member's own for the file system's sake (on Windows).
struct MemberFileName {
  std::string name;
  bool renamed = false;
};
// OutputName, each byte as its code page 437 character when `cp437` says so.
// On Windows always so, and made a name Windows keeps (ToWindowsFileName).
MemberFileName FileNameOf(const std::string& memberName, bool cp437);
// False for a name that names no file: nothing, ".", or "..".
bool IsFileName(const std::string& name);

// The name a second file or folder of one name gets, wherever the run would
// otherwise land on a name it made already: the number in brackets before
// the extension, so that what opens the first opens it too ("README.TXT", 2
// -> "README (2).TXT"; "GAME", 2 -> "GAME (2)"). The extension is what
// follows the last dot, unless that dot begins the name (".profile").
std::string NumberedName(std::string_view name, unsigned number);
// Gives the open file the member's date and time, read as local time;
// fields that make no real date leave it as writing left it.
void DateOutputFile(int file, const kelpo::MemberHeader& header);
