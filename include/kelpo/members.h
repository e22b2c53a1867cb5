// libkelpo: what a program makes of a member's header, the same in every
// program built on the library: its name shown in UTF-8, the name of the
// file it is extracted into, patterns over member names, and its date as a
// calendar value. Pure functions of their arguments: they read no file, no
// environment and no locale, and are the same on every host (the rules of
// Windows names included, so that they are tested everywhere).
//
//   const kelpo::MemberHeader& h = ...;
//   std::string shown = kelpo::Cp437ToShownName(h.Name());     // "ÄPFEL.TXT"
//   kelpo::SafeName file = kelpo::MemberFileName(h.Name(), kelpo::HostFileNameRules);
//   if (kelpo::IsFileName(file.name)) ...;                       // else it names no file
//   if (auto when = kelpo::DecodeDosDateTime(h.date, h.time)) ...;
//   bool chosen = kelpo::MemberNameMatches("*.TXT", h.Name());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelpo/kelpo.h"

namespace kelpo {

// ---------------------------------------------------------------------------
// Names in code page 437. A member's name is bytes, written by a DOS machine:
// each byte is read as the IBM PC showed it, code page 437, and given in
// UTF-8. Bytes 0x00 to 0x7F are ASCII; 0x80 to 0xFF are the PC's accented
// letters, box drawing and symbols, 0x80 being U+00C7 and 0xFF U+00A0.

// The Unicode code point of a byte read as code page 437 (controls
// included: 0x00 to 0x1F and 0x7F stand for themselves).
KELPO_API char32_t Cp437CodePoint(uint8_t byte);

// Every byte as its code page 437 character, controls included: for data
// that escapes controls itself (JSON, a Python str).
KELPO_API std::string Cp437ToUtf8(std::string_view name);

// A name as a listing or a message shows it: each byte as its code page 437
// character, except the controls 0x00 to 0x1F and 0x7F, which show as "?",
// so that no byte of the name reaches a terminal as a control.
KELPO_API std::string Cp437ToShownName(std::string_view name);

// A name as a file's name: each byte as its code page 437 character, but the
// controls 0x00 to 0x1F and 0x7F and the byte "/" become "_" (a control in a
// file name is trouble for every tool that later prints it, "/" would be a
// directory step, and "?" is a shell wildcard). ASCII bytes other than those
// stay as they are, so a name is empty, "." or ".." after this exactly when
// it was before.
KELPO_API std::string Cp437ToFileName(std::string_view name);

// ---------------------------------------------------------------------------
// The file a member is extracted into.

// How a member's name becomes a file's name:
//   Bytes    the name's own bytes, as a Linux file name keeps them;
//   Cp437    each byte as its code page 437 character (Cp437ToFileName);
//   Windows  as Cp437, and then made a name that Windows keeps as it is
//            (WindowsSafeName): a Windows name is UTF-16, so a member's
//            bytes always go through code page 437 there.
enum class FileNameRules : uint8_t { Bytes, Cp437, Windows };

// The rules of the host the library was built for, when the caller states
// no other: Windows on Windows, else Bytes.
#ifdef _WIN32
inline constexpr FileNameRules HostFileNameRules = FileNameRules::Windows;
#else
inline constexpr FileNameRules HostFileNameRules = FileNameRules::Bytes;
#endif

// A file's name, with whether the rules had to change it for the file
// system's sake (a Windows device's name, or one Windows would cut), so that
// the caller can say under which name the member was written.
struct SafeName {
  std::string name;
  bool renamed = false;
};

// The last component of a member's name, at most 79 bytes: what follows its
// last "\", "/" or ":" (a DOS drive or directory part), so that a member's
// file always lands in the folder it is extracted into, never below or above
// it.
KELPO_API std::string MemberNameTail(std::string_view memberName);

// The name of the file that a member whose name is `memberName` is
// extracted into: its MemberNameTail under `rules`. It may name no file
// (IsFileName): a member named "", "DIR\" or ".." has none.
KELPO_API SafeName MemberFileName(std::string_view memberName, FileNameRules rules);

// A name in UTF-8 (one component of a path) made a name Windows keeps as it
// is: the controls and < > : " | ? * \ become "_"; a device's name (CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, with any extension, in any
// case) gets a "_" in front, and each dot or space at the end becomes "_",
// since Windows would drop it; either of these two counts as renamed. "",
// "." and ".." stay as they are: they name no file.
KELPO_API SafeName WindowsSafeName(std::string_view utf8Name);

// False for a name that names no file: nothing, ".", or "..".
KELPO_API bool IsFileName(std::string_view name);

// ---------------------------------------------------------------------------
// Patterns over names, as a command line gives them.

// True when `pattern` matches the whole of `name`. "*" matches any run of
// bytes, the empty one included, and "?" any one byte; every other byte of
// the pattern matches itself, the letters a to z ignoring their case. Bytes
// 0x80 and above are compared exactly, since their case depends on a code
// page the name does not state. There is no escape: a "*" or "?" in a name
// is matched, like any byte, by the wildcards. Takes at most about
// len(pattern) * len(name) steps, whatever the inputs.
KELPO_API bool MatchesPattern(std::string_view pattern, std::string_view name);

// The same over a name in UTF-8, as a member's name is shown: "?" matches
// one character, however many bytes it takes.
KELPO_API bool MatchesShownName(std::string_view pattern, std::string_view utf8Name);

// True when `pattern` matches a member's name by its own bytes
// (MatchesPattern), or as it is shown: each byte read as code page 437, in
// UTF-8 (MatchesShownName over Cp437ToUtf8), as a listing gives it and as its
// file is named, so that "ÄPFEL.*" typed in UTF-8 finds the member.
KELPO_API bool MemberNameMatches(std::string_view pattern, std::string_view memberName);

// True when `text` holds "*" or "?", so that as a pattern it may match more
// than the one name it spells.
KELPO_API bool HasWildcards(std::string_view text);

// ---------------------------------------------------------------------------
// A member's date and time, as the two 16-bit words of its header hold them:
//
//   date  bits 15-9 year - 1980, bits 8-5 month, bits 4-0 day
//   time  bits 15-11 hour, bits 10-5 minute, bits 4-0 seconds / 2
//
// The words carry no time zone: they are the local time of the machine that
// made the archive.

// A moment that exists on the Gregorian calendar: year 1980 to 2107, month 1
// to 12, day 1 to the month's last, hour 0 to 23, minute 0 to 59, second an
// even number from 0 to 58.
struct DosDateTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Nothing when the words name no such moment: month 0, 13 to 15, day 0 or
// past the month's end, hour 24 to 31, minute 60 to 63, or a seconds field of
// 30 or 31 (60 or 62 seconds).
KELPO_API std::optional<DosDateTime> DecodeDosDateTime(uint16_t date, uint16_t time);

// "YYYY-MM-DD HH:MM:SS", as a listing shows it.
KELPO_API std::string FormatDateTime(const DosDateTime& moment);
// "YYYY-MM-DDTHH:MM:SS", the ISO 8601 form without a zone, for JSON.
KELPO_API std::string FormatIsoDateTime(const DosDateTime& moment);

}  // namespace kelpo
