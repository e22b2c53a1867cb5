// The local time that a header's date and time words name, for the date of
// the member's file.
#include "program/main/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "program/host/time_zone.h"
#include "support/case_name.h"

namespace {

// The words for a moment, packed here the way the header packs them.
uint16_t Date(int year, int month, int day) { return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day); }
uint16_t Time(int hour, int minute, int twoSeconds) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | twoSeconds);
}

struct LocalCase {
  const char* desc;
  const char* zone;
  uint16_t date;
  uint16_t time;
  int64_t want;  // seconds since 1970-01-01 00:00:00 UTC
};
void PrintTo(const LocalCase& c, std::ostream* os) { *os << c.desc; }

class LocalTimeTest : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalTimeTest, IsTheMomentInThatZone) {
  const LocalCase& c = GetParam();
  std::optional<kelpo::DosDateTime> m = kelpo::DecodeDosDateTime(c.date, c.time);
  ASSERT_TRUE(m.has_value());
  std::optional<time_t> t = ToLocalTime(*m, HostTimeZoneOf(c.zone));
  if (sizeof(time_t) < 8 && c.want > INT32_MAX) {
    EXPECT_FALSE(t.has_value());
    return;
  }
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(static_cast<int64_t>(*t), c.want);
}

const LocalCase LocalTimeCases[] = {
    {"the first moment in UTC", "UTC0", 0x0021, 0x0000, 315532800},
    {"the last moment in UTC", "UTC0", 0xFF9F, 0xBF7D, 4354819198},
    {"the first moment three hours west", "XST3", 0x0021, 0x0000, 315532800 + 3 * 3600},
    // A zone an hour east, with summer time from the last Sunday of March
    // to the last of October, as central Europe has it.
    {"winter time east", "CET-1CEST,M3.5.0/2,M10.5.0/3", Date(2000, 1, 15), Time(12, 0, 0), 947937600 - 3600},
    {"summer time east", "CET-1CEST,M3.5.0/2,M10.5.0/3", Date(2000, 7, 15), Time(12, 0, 0), 963662400 - 2 * 3600},
};

INSTANTIATE_TEST_SUITE_P(Table, LocalTimeTest, ::testing::ValuesIn(LocalTimeCases), CaseName());

}  // namespace
