// The header's date and time words: decoding, checking and formatting.
#include <gtest/gtest.h>

#include "kelpo/members.h"
#include "support/case_name.h"

namespace {

using kelpo::DecodeDosDateTime;
using kelpo::DosDateTime;
using kelpo::FormatDateTime;
using kelpo::FormatIsoDateTime;

// The words for a moment, packed here the way the header packs them.
uint16_t Date(int year, int month, int day) { return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day); }
uint16_t Time(int hour, int minute, int twoSeconds) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | twoSeconds);
}

struct DateCase {
  const char* desc;
  uint16_t date;
  uint16_t time;
  const char* want;  // as FormatDateTime shows it; nullptr when invalid
};
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.desc; }

class DosDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DosDateTest, Decodes) {
  const DateCase& c = GetParam();
  std::optional<DosDateTime> m = DecodeDosDateTime(c.date, c.time);
  if (c.want == nullptr) {
    EXPECT_FALSE(m.has_value()) << FormatDateTime(*m);
  } else {
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(FormatDateTime(*m), c.want);
  }
}

const DateCase DosDateCases[] = {
    {"the first moment", 0x0021, 0x0000, "1980-01-01 00:00:00"},
    {"the last moment", 0xFF9F, 0xBF7D, "2107-12-31 23:59:58"},
    {"every field different", Date(1994, 7, 15), Time(13, 45, 15), "1994-07-15 13:45:30"},
    {"the last second field that is valid", Date(1990, 1, 1), Time(0, 0, 29), "1990-01-01 00:00:58"},
    {"all bits zero", 0x0000, 0x0000, nullptr},
    {"month zero", Date(1990, 0, 1), 0, nullptr},
    {"month thirteen", Date(1990, 13, 1), 0, nullptr},
    {"month fifteen", Date(1990, 15, 1), 0, nullptr},
    {"day zero", Date(1990, 1, 0), 0, nullptr},
    {"January 31", Date(1990, 1, 31), 0, "1990-01-31 00:00:00"},
    {"April 31", Date(1990, 4, 31), 0, nullptr},
    {"April 30", Date(1990, 4, 30), 0, "1990-04-30 00:00:00"},
    {"February 29 in a leap year", Date(1992, 2, 29), 0, "1992-02-29 00:00:00"},
    {"February 29 in a year that is not leap", Date(1993, 2, 29), 0, nullptr},
    {"February 28 in a year that is not leap", Date(1993, 2, 28), 0, "1993-02-28 00:00:00"},
    {"February 29 in 2000, leap by the 400 rule", Date(2000, 2, 29), 0, "2000-02-29 00:00:00"},
    {"February 29 in 2100, not leap by the 100 rule", Date(2100, 2, 29), 0, nullptr},
    {"February 30 in a leap year", Date(1992, 2, 30), 0, nullptr},
    {"February 31", Date(1992, 2, 31), 0, nullptr},
    {"December 31", Date(1999, 12, 31), 0, "1999-12-31 00:00:00"},
    {"hour 23", Date(1990, 1, 1), Time(23, 0, 0), "1990-01-01 23:00:00"},
    {"hour 24", Date(1990, 1, 1), Time(24, 0, 0), nullptr},
    {"hour 31", Date(1990, 1, 1), Time(31, 0, 0), nullptr},
    {"minute 59", Date(1990, 1, 1), Time(0, 59, 0), "1990-01-01 00:59:00"},
    {"minute 60", Date(1990, 1, 1), Time(0, 60, 0), nullptr},
    {"minute 63", Date(1990, 1, 1), Time(0, 63, 0), nullptr},
    {"seconds field 30 is 60 seconds", Date(1990, 1, 1), Time(0, 0, 30), nullptr},
    {"seconds field 31 is 62 seconds", Date(1990, 1, 1), Time(0, 0, 31), nullptr},
    {"a valid date with an invalid time", 0x0021, 0xFFFF, nullptr},
    {"an invalid date with a valid time", 0xFFFF, 0x0000, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, DosDateTest, ::testing::ValuesIn(DosDateCases), CaseName());

TEST(DosDate, IsoFormPutsATBetweenDateAndTime) {
  std::optional<DosDateTime> m = DecodeDosDateTime(Date(2024, 3, 9), Time(7, 5, 2));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(FormatIsoDateTime(*m), "2024-03-09T07:05:04");
  EXPECT_EQ(FormatDateTime(*m), "2024-03-09 07:05:04");
}

}  // namespace
