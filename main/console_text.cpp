#include "main/console_text.h"

#include <cstdint>

#include "main/cp437.h"

namespace {

// Decodes the UTF-8 sequence at text[i], advancing i; false when it is not a
// well-formed one (overlong forms, surrogates and values past U+10FFFF
// included).
bool NextUtf8(std::string_view text, size_t& i, char32_t& out) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  int extra;
  char32_t value;
  char32_t least;
  if (lead < 0x80) {
    out = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (i + static_cast<size_t>(extra) >= text.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    uint8_t next = byte(i + static_cast<size_t>(k));
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  i += static_cast<size_t>(extra) + 1;
  return true;
}

bool IsUtf8(std::string_view text) {
  char32_t c;
  for (size_t i = 0; i < text.size();) {
    if (!NextUtf8(text, i, c)) return false;
  }
  return true;
}

}  // namespace

std::string Cp437ToUtf8(std::string_view name) {
  std::string out;
  for (char c : name) AppendUtf8(out, Cp437CodePoint(static_cast<uint8_t>(c)));
  return out;
}

std::string PathToConsole(std::string_view path) {
  if (!IsUtf8(path)) return Cp437ToConsole(path);
  std::string out;
  char32_t c;
  for (size_t i = 0; i < path.size();) {
    size_t start = i;
    NextUtf8(path, i, c);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += '?';
    } else {
      out.append(path.substr(start, i - start));
    }
  }
  return out;
}

std::string PathToUtf8(std::string_view path) { return IsUtf8(path) ? std::string(path) : Cp437ToUtf8(path); }
