// Every way of computing the CRC of a block, each against a bit-by-bit CRC:
// the tables, both widths of folding, and UpdateCrcBlock, which picks among
// them by length and CPU.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "library/output/crc_fold.h"
#include "library/output/crc_table.h"

namespace {

using kelpo::CrcBlockFunction;
using kelpo::CrcPath;
using kelpo::CrcPathFunction;
using kelpo::UpdateCrcBlock;

// CRC-16/ARC one bit at a time, straight from its definition.
uint16_t BitwiseCrc(uint16_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

TEST(CrcReference, GivesTheCheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(BitwiseCrc(0, reinterpret_cast<const uint8_t*>(check), std::strlen(check)), 0xBB3D);
}

struct PathCase {
  const char* name;
  CrcBlockFunction (*function)();  // null when this build or CPU lacks it
  const char* lacks;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const PathCase PathCases[] = {
    {"Portable", [] { return CrcPathFunction(CrcPath::Portable); }, "nothing"},
    {"Fold128", [] { return CrcPathFunction(CrcPath::Fold128); }, "x86-64 PCLMULQDQ and SSE4.1"},
    {"Fold256", [] { return CrcPathFunction(CrcPath::Fold256); }, "x86-64 VPCLMULQDQ and AVX2"},
    {"UpdateCrcBlock", [] { return CrcBlockFunction{UpdateCrcBlock}; }, "nothing"},
};

enum class Fill { Random, Zeros, Ones };

const char* FillName(Fill fill) {
  switch (fill) {
    case Fill::Random: return "random";
    case Fill::Zeros: return "all 0x00";
    case Fill::Ones: return "all 0xFF";
  }
  return "?";
}

class CrcPathTest : public testing::TestWithParam<PathCase> {};

// Lengths around every step width (16, 64, 128 bytes) and the lengths where
// a path first takes a wider step, the program's buffer size and a long
// block with a tail; starts that leave the data off every alignment; start
// values that are zero, all ones, or set only the first or last bit. Each
// block sits at the very end of its own allocation, so a read past it is
// caught under the address sanitizer.
TEST_P(CrcPathTest, MatchesBitwiseCrcAtEveryLengthStartAndStartValue) {
  CrcBlockFunction update = GetParam().function();
  if (update == nullptr) GTEST_SKIP() << "this CPU lacks " << GetParam().lacks;

  const size_t lengths[] = {0,   1,   2,   15,  16,  17,  31,  32,   33,    47,
                            48,  63,  64,  65,  79,  80,  127, 128,  129,   191,
                            192, 255, 256, 257, 383, 384, 385, 4095, 53248, (size_t{1} << 20) + 3};
  const size_t starts[] = {0, 1, 3, 8, 13, 31};
  const uint16_t startValues[] = {0x0000, 0xFFFF, 0x0001, 0x8000, 0xBB3D};
  const Fill fills[] = {Fill::Random, Fill::Zeros, Fill::Ones};

  std::mt19937 random(20261220);
  for (Fill fill : fills) {
    for (size_t n : lengths) {
      for (size_t start : starts) {
        std::vector<uint8_t> buffer(start + n);
        for (uint8_t& b : buffer) {
          b = fill == Fill::Random ? static_cast<uint8_t>(random()) : fill == Fill::Ones ? 0xFF : 0x00;
        }
        const uint8_t* p = buffer.data() + start;
        for (uint16_t crc : startValues) {
          ASSERT_EQ(update(crc, p, n), BitwiseCrc(crc, p, n))
              << FillName(fill) << ", " << n << " bytes from offset " << start << ", start value " << crc;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CrcBlock, CrcPathTest, testing::ValuesIn(PathCases),
                         [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
