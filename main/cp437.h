// Member names as the IBM PC showed them: code page 437, turned into UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode code point of a byte read as code page 437. Bytes 0x00 to 0x7F
// are ASCII and stand for themselves, controls included; 0x80 to 0xFF are the
// PC's accented letters, box drawing and symbols, 0x80 being U+00C7 and 0xFF
// U+00A0.
char32_t Cp437CodePoint(uint8_t byte);

// Appends the UTF-8 form of a code point. Anything that is not a Unicode
// scalar value (a surrogate, or above U+10FFFF) becomes U+FFFD, so the output
// is always well-formed UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// A name as the console shows it: each byte as its code page 437 character,
// except the controls 0x00 to 0x1F and 0x7F, which show as "?". No byte of
// the name reaches the terminal as itself unless it is printable ASCII.
std::string Cp437ToConsole(std::string_view name);

// A name as --cp437 names its file: each byte as its code page 437
// character, but the controls 0x00 to 0x1F and 0x7F and the byte "/" become
// "_". A control in a file name is trouble for every tool that later prints
// it, and "/" would be a directory step; "_" rather than "?" because "?" is a
// shell wildcard. ASCII bytes other than those stay as they are, so a name
// is empty, "." or ".." after this exactly when it was before.
std::string Cp437ToFileName(std::string_view name);
