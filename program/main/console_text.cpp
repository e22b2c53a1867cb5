#include "program/main/console_text.h"

#include <cstdint>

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

}  // namespace

bool IsUtf8(std::string_view text) {
  char32_t c;
  for (size_t i = 0; i < text.size();) {
    if (!NextUtf8(text, i, c)) return false;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static const char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? Digits[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return out;
}

std::string PathToConsole(std::string_view path) {
  std::string out;
  char32_t c;
  for (size_t i = 0; i < path.size();) {
    size_t start = i;
    if (!NextUtf8(path, i, c)) {
      // A byte of another encoding than UTF-8.
      c = static_cast<uint8_t>(path[i++]);
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += '?';
    } else {
      out.append(path.substr(start, i - start));
    }
  }
  return out;
}


namespace {

// Combining marks that a terminal draws over the character before them.
bool IsCombining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B || c == 0x200D;
}

// The wide characters of East Asian scripts and the emoji, two columns each.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

size_t DisplayWidth(std::string_view utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) {
    // ASCII, nearly every name, is one column a byte: no decoding and no
    // look-up in the tables of combining and wide characters.
    if (static_cast<uint8_t>(utf8[i]) < 0x80) {
      ++i;
      ++width;
      continue;
    }
    char32_t c;
    if (!NextUtf8(utf8, i, c)) {
      ++i;
      ++width;
      continue;
    }
    if (IsCombining(c)) continue;
    width += IsWide(c) ? 2 : 1;
  }
  return width;
}

std::string PadToWidth(std::string_view utf8, size_t width) {
  std::string out(utf8);
  size_t shown = DisplayWidth(utf8);
  if (shown < width) out.append(width - shown, ' ');
  return out;
}
