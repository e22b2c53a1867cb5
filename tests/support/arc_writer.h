// Test support: writes archives byte by byte, including damaged ones, so that
// every fixture is made by the tests themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::string;

// CRC-16/ARC of data, computed bit by bit, independently of the program's table.
// Passing the CRC of earlier data as crc continues it over this data.
uint16_t Crc16(const Bytes& data, uint16_t crc = 0);

// One member as it will be written. Each field may hold any value, bogus
// ones included; the helpers below fill in consistent defaults.
struct ArcMember {
  uint8_t method = 2;
  Bytes nameField;  // the 13-byte field; shorter is padded with NULs, longer is cut
  Bytes packed;     // the packed data that follows the header
  uint32_t packedSize = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t crc = 0;
  uint32_t unpackedSize = 0;
};

// A member of the given method whose packed data is `packed` and whose
// unpacked data is `original`: sizes and CRC are those of that pair.
ArcMember Member(uint8_t method, const Bytes& name, const Bytes& original, const Bytes& packed);
// A stored member (method 2): the packed data is the data itself.
ArcMember Stored(const Bytes& name, const Bytes& data);

// The header alone: 29 bytes, or 25 for method 1.
Bytes HeaderBytes(const ArcMember& member);

enum class Ending { Marker, None };

// Headers and packed data of every member, then the end marker (or nothing),
// then `trailing`.
Bytes ArchiveBytes(const std::vector<ArcMember>& members, Ending ending = Ending::Marker,
                   const Bytes& trailing = "");

// The RLE-90 packed form of data: a run of 2 to 255 equal bytes b becomes
// b 0x90 count, a literal 0x90 becomes 0x90 0x00. A run of 0x90 is written as
// repeated escapes, since an escaped 0x90 never becomes the byte a run repeats.
Bytes PackRle90(const Bytes& data);

// Deterministic test data.
Bytes RandomBytes(size_t n, uint32_t seed);
Bytes TextBytes(size_t n, uint32_t seed);

// Little-endian fields, for crafted packed data.
Bytes Le16(uint16_t v);
Bytes Le32(uint32_t v);
