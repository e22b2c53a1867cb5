// Names as the program shows them. A member's name comes from the system
// that made the archive and is read as code page 437; a path on this host is
// shown as the UTF-8 it almost always is, and as code page 437 only when it
// is not. Either way no byte sequence reaches the terminal as a control.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A member's name for JSON: each byte as its code page 437 character,
// controls included (the JSON writer escapes them).
std::string Cp437ToUtf8(std::string_view name);
// A host path for the console: its UTF-8 with the controls U+0000 to U+001F,
// U+007F and U+0080 to U+009F shown as "?"; a path that is not UTF-8 is
// shown as Cp437ToConsole shows a member's name.
std::string PathToConsole(std::string_view path);
// A host path for JSON: as it is when it is UTF-8, else read as code page 437.
std::string PathToUtf8(std::string_view path);

// The columns a terminal gives UTF-8 text such as these functions make: one
// per character, not per byte, so that "ÄPFEL.TXT" takes nine; two for the
// wide characters of East Asian scripts, and none for combining marks. A
// byte that is not part of well-formed UTF-8 counts one, as the "?" or
// U+FFFD a terminal shows for it.
size_t DisplayWidth(std::string_view utf8);
// `utf8` followed by blanks up to `width` columns as DisplayWidth counts
// them; as it is when it is that wide already.
std::string PadToWidth(std::string_view utf8, size_t width);
