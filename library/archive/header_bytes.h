// The bytes of a member header as they lie in the file, for the code that
// reads headers (the reader) and the code that judges whether bytes could be
// one (salvage, a tree walk's look at a file's start). Internal to the
// library.
#ifndef KELPO_ARCHIVE_HEADER_BYTES_H
#define KELPO_ARCHIVE_HEADER_BYTES_H

#include <cstddef>
#include <cstdint>

namespace kelpo {
namespace header_bytes {

constexpr uint8_t Marker = 0x1A;
// The name field holds up to 12 bytes and the NUL that ends them.
constexpr size_t NameField = 13;
// Offsets from the header's first byte (the marker): the packed size
// follows the name field, the original size ends the long header.
constexpr size_t PackedSizeAt = 2 + NameField;
constexpr size_t OriginalSizeAt = 25;

// Fields are little-endian, whatever the machine.
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Whether a method's output goes through the RLE-90 expander, whose last
// literal carries from one member into the next.
inline bool UsesRle(uint8_t method) { return method == 3 || method == 4 || method == 6 || method == 7 || method == 8; }

// Whether the name field of the header at h could be a stored name: 1 to 12
// bytes, none a control byte, ended by a NUL. The reader itself takes any
// name; this is for telling a header from other bytes.
inline bool NameFits(const uint8_t* h) {
  size_t n = 0;
  while (n < NameField && h[2 + n] != 0) {
    uint8_t c = h[2 + n];
    if (c < 0x20 || c == 0x7F) return false;
    ++n;
  }
  return n != 0 && n != NameField;
}

}  // namespace header_bytes
}  // namespace kelpo

#endif
