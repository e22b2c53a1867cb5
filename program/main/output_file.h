// The file a member is extracted into: its name, and its date.
#pragma once

#include <string>
#include <string_view>

#include "kelpo/kelpo.h"
#include "kelpo/members.h"

// The rules the program names a member's file by: on Windows always
// Windows' own, elsewhere the name's bytes, or with --cp437 (`cp437`) each
// byte as its code page 437 character.
kelpo::FileNameRules FileNameRulesOf(bool cp437);
// The name of the file a member is extracted into under those rules, with
// whether it differs from the member's own for the file system's sake.
kelpo::SafeName FileNameOf(std::string_view memberName, bool cp437);
// The file a name typed at the overwrite question names: the line up to its
// first NUL, CR or LF (the rest would never reach the file system, or would
// differ from what it stores), its last component as a member's, and on
// Windows made a name Windows keeps as it is (kelpo::WindowsSafeName), so
// that the name checked against this run's files is the name stored.
kelpo::SafeName TypedFileName(const std::string& typed);

// The name a second file or folder of one name gets, wherever the run would
// otherwise land on a name it made already: the number in brackets before
// the extension, so that what opens the first opens it too ("README.TXT", 2
// -> "README (2).TXT"; "GAME", 2 -> "GAME (2)"). The extension is what
// follows the last dot, unless that dot begins the name (".profile").
std::string NumberedName(std::string_view name, unsigned number);
// Gives the open file the member's date and time, read as local time;
// fields that make no real date leave it as writing left it.
void DateOutputFile(int file, const kelpo::MemberHeader& header);
