// The names that Windows keeps for its devices. Opening one of them, in any
// directory and with any extension, opens the device instead of a file:
// "NUL.TXT" is the null device, "CON" the console. Pure text rules, so they
// are the same on every host; the Windows host layer refuses these names and
// the program renames members that carry them.
#pragma once

#include <string_view>

namespace kelpo::win32_names {

// True when `text` is `word` (in capitals) ignoring the case of a to z.
inline bool SameIgnoringCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

// True for CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to
// LPT9 (also with the superscript digits 1, 2 and 3, in UTF-8), in any case,
// alone or before a dot, with any spaces before that dot. `name` is one
// component of a path, in UTF-8.
inline bool IsDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view word : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (SameIgnoringCase(stem, word)) return true;
  }
  if (stem.size() < 4) return false;
  std::string_view head = stem.substr(0, 3);
  if (!SameIgnoringCase(head, "COM") && !SameIgnoringCase(head, "LPT")) return false;
  std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // U+00B9, U+00B2 and U+00B3: superscript one, two and three.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace kelpo::win32_names
