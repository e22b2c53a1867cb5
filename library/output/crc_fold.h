// The ways UpdateCrcBlock can compute the CRC of a block, each reachable by
// itself so that the tests and the benchmark can check and time every one,
// not only the one that this CPU picks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelpo {

using CrcBlockFunction = uint16_t (*)(uint16_t crc, const uint8_t* p, size_t n);

enum class CrcPath {
  Portable,  // slice-by-16 tables, on any CPU
  Fold128,   // carry-less multiplication, 128 bits a step (x86-64 PCLMULQDQ)
  Fold256,   // carry-less multiplication, 256 bits a step (x86-64 VPCLMULQDQ + AVX2)
};

inline constexpr CrcPath AllCrcPaths[] = {CrcPath::Portable, CrcPath::Fold128, CrcPath::Fold256};

const char* CrcPathName(CrcPath path);

// The path's function, which takes blocks of any length; null when this
// build or this CPU lacks what the path needs.
CrcBlockFunction CrcPathFunction(CrcPath path);

// The path that UpdateCrcBlock takes for blocks of CrcFoldMinimum bytes or
// more, chosen once from what the CPU offers.
CrcPath ChosenCrcPath();

}  // namespace kelpo
