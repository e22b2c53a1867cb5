// The local zone's rules, read once, against the C library's mktime over the
// dates a member can name, in zones with summer time either side of the
// equator, a half-hour change, none at all, and zones written out.
#include "program/host/time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "program/main/local_time.h"
#include "support/zone_guard.h"

namespace {

// mktime's reading of a local time. Where the clock shows it twice, mktime
// gives the one nearer its last guess, which is the offset of its previous
// call: that call is made a day earlier, in the offset before any change of
// the night, so that the answer is the reading with the offset before the
// change, the one the rules give everywhere.
time_t MktimeAfterTheDayBefore(int year, int month, int day, int hour, int minute, int second) {
  // Day 0 is the last of the month before: mktime takes the fields as they
  // come.
  std::tm before = LocalFields(year, month, day - 1, 12, 0, 0);
  std::mktime(&before);
  std::tm t = LocalFields(year, month, day, hour, minute, second);
  return std::mktime(&t);
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month) {
  constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

class ZoneRulesTest : public ::testing::TestWithParam<const char*> {};

// Every day of years across the range, at the hours where clocks change
// (the half hours between midnight and four, and the last seconds of a
// day), and noon: skipped and doubled local times among them.
TEST_P(ZoneRulesTest, GiveMktimesMomentOnEveryDayAcrossChangesOfSummerTime) {
  const char* zone = GetParam();
  ZoneGuard in(zone);
  const TimeZoneRules rules = HostTimeZoneOf(zone);
  const int years[] = {1980, 1981, 1986, 1996, 2006, 2007, 2020, 2021, 2037, 2038, 2039, 2063, 2100, 2107};
  const int clock[][3] = {{0, 0, 0},  {0, 30, 0}, {1, 0, 0},  {1, 30, 0},  {1, 59, 58}, {2, 0, 0},
                          {2, 15, 0}, {2, 30, 0}, {2, 59, 58}, {3, 0, 0}, {3, 30, 0}, {12, 0, 0},
                          {23, 59, 58}};
  int compared = 0, differing = 0;
  for (int year : years) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysIn(year, month); ++day) {
        for (const auto& c : clock) {
          const time_t want = MktimeAfterTheDayBefore(year, month, day, c[0], c[1], c[2]);
          if (want == static_cast<time_t>(-1)) continue;
          const int64_t got = rules.Moment(year, month, day, c[0], c[1], c[2]);
          ++compared;
          if (got != static_cast<int64_t>(want) && ++differing <= 5) {
            ADD_FAILURE() << zone << " " << year << "-" << month << "-" << day << " " << c[0] << ":" << c[1] << ":"
                          << c[2] << ": rules " << got << ", mktime " << want;
          }
        }
      }
    }
  }
  EXPECT_EQ(differing, 0) << "of " << compared;
  EXPECT_GT(compared, 60000);
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneRulesTest,
                         ::testing::Values("Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                                           "America/Sao_Paulo", "Europe/London", "Asia/Kolkata", "UTC", "",
                                           ":Europe/Berlin", "CET-1CEST,M3.5.0/2,M10.5.0/3",
                                           "NZST-12NZDT,M9.5.0,M4.1.0/3", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
                                           "XST3XDT,J60/1:30,J300/-1", "YST-5:45YDT-6:45,0/0,365/23",
                                           "XST3", "Nowhere/Nothing"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* p = info.param; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return std::to_string(info.index) + "_" + name;
                         });

// The offsets around one change each way, as seconds east of UTC.
TEST(ZoneRules, KnowTheOffsetsEitherSideOfAChange) {
  const TimeZoneRules berlin = HostTimeZoneOf("Europe/Berlin");
  // 2021-03-28 01:00:00 UTC, when central Europe put its clocks forward.
  EXPECT_EQ(berlin.OffsetAt(1616893200 - 1), 3600);
  EXPECT_EQ(berlin.OffsetAt(1616893200), 7200);
  // 02:30 that night never showed: read with the offset before, as 03:30.
  EXPECT_EQ(berlin.Moment(2021, 3, 28, 2, 30, 0), 1616895000);
  // 2021-10-31 02:30 showed twice: the first time, in summer time.
  EXPECT_EQ(berlin.Moment(2021, 10, 31, 2, 30, 0), 1635640200);
  const TimeZoneRules utc;
  EXPECT_EQ(utc.Moment(1980, 1, 1, 0, 0, 0), 315532800);
  EXPECT_EQ(utc.Moment(2107, 12, 31, 23, 59, 58), 4354819198);
}

TEST(ZoneRules, AreNothingForWhatIsNoZone) {
  EXPECT_FALSE(TimeZoneRules::FromZoneFile(""));
  EXPECT_FALSE(TimeZoneRules::FromZoneFile("TZif2 but cut short"));
  for (const char* text : {"", "X", "XX1", "XST", "XST3XDT,M13.1.0,M1.1.0", "<AB>3", "XST3XDT,Q1,Q2"}) {
    EXPECT_FALSE(TimeZoneRules::FromText(text)) << text;
  }
}

// A member's date is read through the rules loaded for the run.
TEST(ZoneRules, DateAMemberInTheRunsZone) {
  const kelpo::DosDateTime summer{2021, 7, 1, 12, 0, 0};
  EXPECT_EQ(ToLocalTime(summer, HostTimeZoneOf("Europe/Berlin")), std::optional<time_t>(1625133600));
  EXPECT_EQ(ToLocalTime(summer, HostTimeZoneOf("America/New_York")), std::optional<time_t>(1625155200));
}

}  // namespace
