#include "program/main/json_writer.h"

#include <cstddef>

namespace {

constexpr char Replacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// when its first byte does not begin one. Overlong forms, surrogates and
// anything above U+10FFFF are not well formed.
size_t Utf8SequenceLength(std::string_view text) {
  auto at = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = at(0);
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // below is overlong
    if (lead == 0xED) high = 0x9F;  // above is a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // below is overlong
    if (lead == 0xF4) high = 0x8F;  // above is past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

void JsonWriter::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (open_.empty()) return;
  if (open_.back()) out_ += ',';
  open_.back() = true;
}

void JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  open_.push_back(false);
}

void JsonWriter::EndObject() {
  out_ += '}';
  if (!open_.empty()) open_.pop_back();
}

void JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  open_.push_back(false);
}

void JsonWriter::EndArray() {
  out_ += ']';
  if (!open_.empty()) open_.pop_back();
}

void JsonWriter::Key(std::string_view key) {
  Separate();
  AppendQuoted(key);
  out_ += ':';
  afterKey_ = true;
}

void JsonWriter::String(std::string_view text) {
  Separate();
  AppendQuoted(text);
}

void JsonWriter::Path(std::string_view path) {
  Separate();
  AppendQuoted(path, true);
}

void JsonWriter::Integer(int64_t value) {
  Separate();
  out_ += std::to_string(value);
}

void JsonWriter::Unsigned(uint64_t value) {
  Separate();
  out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  Separate();
  out_ += "null";
}

void JsonWriter::AppendQuoted(std::string_view text, bool escapeBytes) {
  static constexpr char Hex[] = "0123456789abcdef";
  out_ += '"';
  size_t i = 0;
  while (i < text.size()) {
    uint8_t byte = static_cast<uint8_t>(text[i]);
    if (byte >= 0x80) {
      size_t length = Utf8SequenceLength(text.substr(i));
      if (length == 0 && escapeBytes) {
        out_ += "\\udc";
        out_ += Hex[byte >> 4];
        out_ += Hex[byte & 0x0F];
        ++i;
      } else if (length == 0) {
        out_ += Replacement;
        ++i;
      } else if (byte == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
        // U+0080 to U+009F: the second set of controls, which some terminals
        // obey as readily as the first.
        out_ += "\\u00";
        out_ += Hex[static_cast<uint8_t>(text[i + 1]) >> 4];
        out_ += Hex[text[i + 1] & 0x0F];
        i += 2;
      } else {
        out_.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    if (byte == '"' || byte == '\\') {
      out_ += '\\';
      out_ += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      out_ += "\\u00";
      out_ += Hex[byte >> 4];
      out_ += Hex[byte & 0x0F];
    } else {
      out_ += static_cast<char>(byte);
    }
    ++i;
  }
  out_ += '"';
}

void JsonWriter::Raw(std::string_view json) {
  Separate();
  out_.append(json);
}
