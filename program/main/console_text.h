// Names as the program shows them. A member's name comes from the system
// that made the archive and is read as code page 437; a path on this host is
// shown as its own bytes, in whatever encoding its user chose. Either way no
// byte sequence reaches the terminal as a control.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A host path for the console: its own bytes, with the controls U+0000 to
// U+001F, U+007F and U+0080 to U+009F of its UTF-8 shown as "?", and so is
// each byte 0x80 to 0x9F that is no part of a UTF-8 character (a control in
// the 8-bit code pages). Other bytes outside UTF-8 stay as they are: a path
// in another encoding than UTF-8 shows as its user's terminal shows it.
std::string PathToConsole(std::string_view path);
// True when `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);
// `bytes` in base64 (RFC 4648, with padding), for JSON to carry bytes that
// are not UTF-8.
std::string Base64(std::string_view bytes);

// The columns a terminal gives UTF-8 text such as these functions make: one
// per character, not per byte, so that "ÄPFEL.TXT" takes nine; two for the
// wide characters of East Asian scripts, and none for combining marks. A
// byte that is not part of well-formed UTF-8 counts one, as the "?" or
// U+FFFD a terminal shows for it.
size_t DisplayWidth(std::string_view utf8);
// `utf8` followed by blanks up to `width` columns as DisplayWidth counts
// them; as it is when it is that wide already.
std::string PadToWidth(std::string_view utf8, size_t width);
