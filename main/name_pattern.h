// MEMBER patterns of the command line, matched against member names.
#pragma once

#include <string_view>

// True when `pattern` matches the whole of `name`. "*" matches any run of
// bytes, the empty one included, and "?" any one byte; every other byte of
// the pattern matches itself, the letters a to z ignoring their case. Bytes
// 0x80 and above are compared exactly, since their case depends on a code
// page the name does not state. There is no escape: a "*" or "?" in a name
// is matched, like any byte, by the wildcards.
//
// Takes at most about len(pattern) * len(name) steps, whatever the inputs.
bool MatchesPattern(std::string_view pattern, std::string_view name);
// The same over a name in UTF-8, as a member's name is shown: "?" matches
// one character, however many bytes it takes.
bool MatchesShownName(std::string_view pattern, std::string_view utf8Name);

// True when `text` holds "*" or "?", so that as a pattern it may match more
// than the one name it spells.
bool HasWildcards(std::string_view text);
