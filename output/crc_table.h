// CRC-16/ARC: reflected polynomial 0xA001, start value 0, no final xor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace crc_detail {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0xA001 : v >> 1;
    table[i] = static_cast<uint16_t>(v);
  }
  return table;
}

// Slice k holds the CRC of a byte followed by k zero bytes, so eight bytes
// can be folded in with eight independent lookups.
constexpr std::array<std::array<uint16_t, 256>, 8> MakeSlices() {
  std::array<std::array<uint16_t, 256>, 8> slices{};
  slices[0] = MakeCrcTable();
  for (int k = 1; k < 8; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t prev = slices[k - 1][i];
      slices[k][i] = static_cast<uint16_t>(slices[0][prev & 0xFF] ^ (prev >> 8));
    }
  }
  return slices;
}

inline constexpr std::array<std::array<uint16_t, 256>, 8> CrcSlices = MakeSlices();

}  // namespace crc_detail

// Built by the compiler, so the program never spends time computing it.
inline constexpr std::array<uint16_t, 256> CrcTable = crc_detail::CrcSlices[0];

constexpr uint16_t UpdateCrc(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(CrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

// The same CRC as UpdateCrc applied to every byte in turn, eight bytes a step.
inline uint16_t UpdateCrcBlock(uint16_t crc, const uint8_t* p, size_t n) {
  const auto& s = crc_detail::CrcSlices;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t lo = w ^ crc;  // little-endian: the CRC meets the first two bytes
    crc = static_cast<uint16_t>(s[7][lo & 0xFF] ^ s[6][(lo >> 8) & 0xFF] ^ s[5][(w >> 16) & 0xFF] ^
                                s[4][(w >> 24) & 0xFF] ^ s[3][(w >> 32) & 0xFF] ^ s[2][(w >> 40) & 0xFF] ^
                                s[1][(w >> 48) & 0xFF] ^ s[0][w >> 56]);
  }
  for (; n > 0; --n, ++p) crc = UpdateCrc(crc, *p);
  return crc;
}
