// CRC-16/ARC: reflected polynomial 0xA001, start value 0, no final xor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelpo {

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

constexpr int SliceCount = 16;

// Slice k holds the CRC of a byte followed by k zero bytes, so sixteen bytes
// can be folded in with sixteen independent lookups: only the first two wait
// for the CRC of the bytes before them.
constexpr std::array<std::array<uint16_t, 256>, SliceCount> MakeSlices() {
  std::array<std::array<uint16_t, 256>, SliceCount> slices{};
  slices[0] = MakeCrcTable();
  for (int k = 1; k < SliceCount; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t prev = slices[k - 1][i];
      slices[k][i] = static_cast<uint16_t>(slices[0][prev & 0xFF] ^ (prev >> 8));
    }
  }
  return slices;
}

inline constexpr std::array<std::array<uint16_t, 256>, SliceCount> CrcSlices = MakeSlices();

}  // namespace crc_detail

// Built by the compiler, so the program never spends time computing it.
inline constexpr std::array<uint16_t, 256> CrcTable = crc_detail::CrcSlices[0];

constexpr uint16_t UpdateCrc(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(CrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

// The same CRC as UpdateCrc applied to every byte in turn, sixteen bytes a
// step through the tables. UpdateCrcBlock takes this for short blocks, and on
// CPUs without carry-less multiplication for all.
inline uint16_t UpdateCrcBlockPortable(uint16_t crc, const uint8_t* p, size_t n) {
  const auto& s = crc_detail::CrcSlices;
  for (; n >= 16; n -= 16, p += 16) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    a ^= crc;  // little-endian: the CRC meets the first two bytes
    crc = static_cast<uint16_t>(
        s[15][a & 0xFF] ^ s[14][(a >> 8) & 0xFF] ^ s[13][(a >> 16) & 0xFF] ^ s[12][(a >> 24) & 0xFF] ^
        s[11][(a >> 32) & 0xFF] ^ s[10][(a >> 40) & 0xFF] ^ s[9][(a >> 48) & 0xFF] ^ s[8][a >> 56] ^
        s[7][b & 0xFF] ^ s[6][(b >> 8) & 0xFF] ^ s[5][(b >> 16) & 0xFF] ^ s[4][(b >> 24) & 0xFF] ^
        s[3][(b >> 32) & 0xFF] ^ s[2][(b >> 40) & 0xFF] ^ s[1][(b >> 48) & 0xFF] ^ s[0][b >> 56]);
  }
  for (; n > 0; --n, ++p) crc = UpdateCrc(crc, *p);
  return crc;
}

// Below this many bytes the tables beat the folding code, whose set-up and
// final reduction cost about as much as the table steps they save. Measured
// with `crc_speed 53248 N 15` on an AMD EPYC: folding lost at 16 and 17-byte
// calls and won from 32 bytes on (1.9 GB/s against 1.7, 2.5 against 1.7 at
// 48).
inline constexpr size_t CrcFoldMinimum = 32;

namespace crc_detail {
// In library/output/crc_fold.cpp: the fastest path that this CPU offers.
uint16_t UpdateCrcBlockLong(uint16_t crc, const uint8_t* p, size_t n);
}  // namespace crc_detail

// The same CRC as UpdateCrc applied to every byte in turn.
inline uint16_t UpdateCrcBlock(uint16_t crc, const uint8_t* p, size_t n) {
  if (n < CrcFoldMinimum) return UpdateCrcBlockPortable(crc, p, n);
  return crc_detail::UpdateCrcBlockLong(crc, p, n);
}

}  // namespace kelpo
