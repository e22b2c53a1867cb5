/*
 * Turns member descriptions into archive bytes in memory and makes the data to fill them. Member
 * derives sizes and CRC from its two inputs, and a caller may then alter any field. ArchiveBytes
 * writes the fields as they stand, without checking them against the packed data.
 */
#include "support/arc_writer.h"

uint16_t Crc16(const Bytes& data, uint16_t crc) {
  // Unsigned, because a signed char such as 0x90 would widen to 0xFF90 and disturb the upper half
  // of crc.
  for (unsigned char c : data) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

Bytes Le16(uint16_t v) { return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

Bytes Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16)); }

ArcMember Member(uint8_t method, const Bytes& name, const Bytes& original, const Bytes& packed) {
  ArcMember m;
  m.method = method;
  m.nameField = name;
  m.packed = packed;
  m.packedSize = static_cast<uint32_t>(packed.size());
  m.crc = Crc16(original);
  m.unpackedSize = static_cast<uint32_t>(original.size());
  return m;
}

ArcMember Stored(const Bytes& name, const Bytes& data) { return Member(2, name, data, data); }

Bytes HeaderBytes(const ArcMember& m) {
  Bytes field = m.nameField.substr(0, 13);
  field.resize(13, '\0');
  Bytes h;
  h += '\x1A';
  h += static_cast<char>(m.method);
  h += field;
  h += Le32(m.packedSize);
  h += Le16(m.date);
  h += Le16(m.time);
  h += Le16(m.crc);
  if (m.method != 1) h += Le32(m.unpackedSize);
  return h;
}

Bytes ArchiveBytes(const std::vector<ArcMember>& members, Ending ending, const Bytes& trailing) {
  Bytes out;
  for (const ArcMember& m : members) out += HeaderBytes(m) + m.packed;
  // The length is explicit because a plain literal would end at its NUL and lose the second byte.
  if (ending == Ending::Marker) out += Bytes("\x1A\x00", 2);
  return out + trailing;
}

Bytes PackRle90(const Bytes& data) {
  Bytes out;
  size_t i = 0;
  while (i < data.size()) {
    char b = data[i];
    // The count includes the literal itself and must fit in one byte: 300 spaces become 0x20 0x90
    // 0xFF, then 0x20 0x90 0x2D for the other 45.
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == b && run < 255) ++run;
    if (b == '\x90') {
      out += Bytes("\x90\x00", 2);
      i += 1;
      continue;
    }
    out += b;
    if (run >= 2) {
      out += '\x90';
      out += static_cast<char>(run);
    }
    i += run;
  }
  return out;
}

namespace {
uint32_t NextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}
}  // namespace

Bytes RandomBytes(size_t n, uint32_t seed) {
  // The added 1 keeps seed 0 from giving state 0, which NextRandom would return forever.
  uint32_t state = seed * 2654435761u + 1;
  Bytes out(n, '\0');
  for (char& c : out) c = static_cast<char>(NextRandom(state) >> 24);
  return out;
}

Bytes TextBytes(size_t n, uint32_t seed) {
  static const char* const words[] = {
      "the",   "archive", "of",    "old",    "files", "and",     "a",      "member",
      "is",    "packed",  "with",  "runs",   "to",    "disk",    "byte",   "KELPO",
      "bytes", "from",    "every", "squeezed", "crunched", "table", "code", "string",
      "in",    "for",     "that",  "it",     "back",  "exactly", "machine", "modern"};
  uint32_t state = seed * 2654435761u + 7;
  Bytes out;
  // The last pass overshoots n by at most nine bytes, so the spare 16 avoid a reallocation.
  out.reserve(n + 16);
  size_t column = 0;
  while (out.size() < n) {
    const char* w = words[NextRandom(state) % (sizeof words / sizeof *words)];
    out += w;
    column += std::char_traits<char>::length(w) + 1;
    if (column > 70) {
      out += "\r\n";
      column = 0;
    } else {
      out += NextRandom(state) % 11 == 0 ? ". " : " ";
    }
  }
  out.resize(n);
  return out;
}
