// CRC-16/ARC: reflected polynomial 0xA001, start value 0, no final xor.
#pragma once

#include <array>
#include <cstdint>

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
}  // namespace crc_detail

// Built by the compiler, so the program never spends time computing it.
inline constexpr std::array<uint16_t, 256> CrcTable = crc_detail::MakeCrcTable();

constexpr uint16_t UpdateCrc(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(CrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}
