// The progress line, drawn on an injected clock into an injected writer.
#include "program/main/progress_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/case_name.h"

namespace {

struct RenderCase {
  const char* desc;
  ProgressLine::Unit unit;
  uint64_t done;
  uint64_t total;
  double seconds;
  std::string text;
};
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.desc; }

class ProgressRenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(ProgressRenderTest, SaysDoneOfTotalRateAndTimeLeft) {
  const RenderCase& c = GetParam();
  EXPECT_EQ(ProgressLine::Render(c.unit, c.done, c.total, c.seconds), c.text);
}

using U = ProgressLine::Unit;
constexpr uint64_t MiB = 1 << 20;

const RenderCase RenderCases[] = {
    {"archives", U::Archives, 1000, 5000, 2.0, "1000 of 5000 archives, 500 archives/s, 0:08 left"},
    {"a slow rate keeps a decimal", U::Archives, 3, 64, 2.0, "3 of 64 archives, 1.5 archives/s, 0:41 left"},
    {"nothing done yet", U::Archives, 0, 10, 1.5, "0 of 10 archives, 0.0 archives/s, ? left"},
    {"one archive", U::Archives, 0, 1, 1.0, "0 of 1 archive, 0.0 archives/s, ? left"},
    {"all done", U::Archives, 10, 10, 4.0, "10 of 10 archives, 2.5 archives/s, 0:00 left"},
    {"hours left", U::Archives, 1, 7201, 1.0, "1 of 7201 archives, 1.0 archives/s, 2:00:00 left"},
    {"bytes", U::Bytes, 4 * MiB, 16 * MiB, 2.0, "4.0 MiB of 16.0 MiB, 2.0 MiB/s, 0:06 left"},
    {"small byte counts", U::Bytes, 512, 1000, 1.0, "512 B of 1000 B, 512 B/s, 0:01 left"},
    {"gibibytes", U::Bytes, 3 * 1024 * MiB / 2, 4 * 1024 * MiB, 10.0,
     "1.5 GiB of 4.0 GiB, 153.6 MiB/s, 0:17 left"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgressRenderTest, ::testing::ValuesIn(RenderCases), CaseName());

// A line over a clock the test sets, and everything it writes.
struct Drawn {
  double now = 100.0;
  std::vector<std::string> writes;
  ProgressLine Line(uint64_t total, bool shown) {
    return ProgressLine(U::Archives, total, shown, [this] { return now; },
                        [this](std::string_view text) { writes.emplace_back(text); });
  }
};

const std::string Erase = "\r\x1b[K";

TEST(ProgressLine, StaysAwayFromARunOfLessThanASecond) {
  Drawn d;
  {
    ProgressLine line = d.Line(10, true);
    for (int i = 0; i < 10; ++i) {
      d.now += 0.09;
      line.Update(static_cast<uint64_t>(i));
    }
  }
  EXPECT_TRUE(d.writes.empty());
}

TEST(ProgressLine, DrawsAfterASecondAtMostTenTimesASecondAndErasesAtTheEnd) {
  Drawn d;
  {
    ProgressLine line = d.Line(1000, true);
    // Three seconds of updates every millisecond.
    for (int ms = 1; ms <= 3000; ++ms) {
      d.now = 100.0 + ms / 1000.0;
      line.Update(static_cast<uint64_t>(ms / 4));
    }
    ASSERT_FALSE(d.writes.empty());
    EXPECT_EQ(d.writes.front(), "\r250 of 1000 archives, 250 archives/s, 0:03 left\x1b[K");
    // From 1 s to 3 s: at most one drawing per tenth of a second.
    EXPECT_LE(d.writes.size(), 21u);
    EXPECT_GE(d.writes.size(), 19u);
    for (const std::string& w : d.writes) {
      EXPECT_EQ(w.front(), '\r');
      EXPECT_EQ(w.find('\n'), std::string::npos) << w;
    }
    line.Finish();
    EXPECT_EQ(d.writes.back(), Erase);
    size_t count = d.writes.size();
    d.now += 5;
    line.Update(900);
    EXPECT_EQ(d.writes.size(), count) << "drawn after Finish";
  }
  // The destructor after Finish erases nothing more.
  EXPECT_EQ(d.writes.back(), Erase);
  EXPECT_NE(d.writes[d.writes.size() - 2], Erase);
}

TEST(ProgressLine, ClearMakesRoomForAProblemLineAndItComesBackLater) {
  Drawn d;
  ProgressLine line = d.Line(100, true);
  d.now += 1.5;
  line.Update(10);
  ASSERT_EQ(d.writes.size(), 1u);
  line.Clear();
  ASSERT_EQ(d.writes.size(), 2u);
  EXPECT_EQ(d.writes[1], Erase);
  line.Clear();  // not on the screen: nothing to erase
  EXPECT_EQ(d.writes.size(), 2u);
  d.now += 0.05;
  line.Update(11);  // within the interval: not yet
  EXPECT_EQ(d.writes.size(), 2u);
  d.now += 0.06;
  line.Update(12);
  ASSERT_EQ(d.writes.size(), 3u);
  EXPECT_EQ(d.writes[2].substr(0, 4), "\r12 ");
}

// Problems that come thicker than the interval: each erases the line, and
// the line is drawn again below it at once, so it stays in view.
TEST(ProgressLine, IsDrawnAgainBelowEachProblemLine) {
  Drawn d;
  ProgressLine line = d.Line(100, true);
  line.Restore();  // never drawn: nothing to draw again
  EXPECT_TRUE(d.writes.empty());
  d.now += 1.5;
  line.Update(10);
  for (int problem = 0; problem < 3; ++problem) {
    line.Clear();
    line.Restore();
    d.now += 0.01;
    line.Update(11 + problem);  // within the interval: drawn by Restore alone
  }
  ASSERT_EQ(d.writes.size(), 7u);
  for (size_t i = 1; i < 7; i += 2) {
    EXPECT_EQ(d.writes[i], Erase);
    EXPECT_EQ(d.writes[i + 1].substr(0, 4), i == 1 ? "\r10 " : i == 3 ? "\r11 " : "\r12 ") << i;
  }
  line.Restore();  // on the screen already
  EXPECT_EQ(d.writes.size(), 7u);
  line.Finish();
  line.Restore();  // finished: nothing more
  EXPECT_EQ(d.writes.size(), 8u);
}

// With the archives' sizes, the line says bytes as well, by the archives
// done and then member by member within the one being walked, which never
// counts past its own size.
TEST(ProgressLine, CountsTheBytesOfArchivesDoneAndWithinTheOneWalked) {
  EXPECT_EQ(ProgressLine::Render(2, 5, 3 * MiB, 12 * MiB, 1.5), "2 of 5 archives, 3.0 MiB of 12.0 MiB, 2.0 MiB/s, 0:05 left");
  Drawn d;
  ProgressLine line = d.Line(3, true);
  line.CountBytes({1 * MiB, 8 * MiB, 1 * MiB});
  d.now += 2;
  line.Update(1);
  d.now += 1;
  line.AddBytes(2 * MiB);
  d.now += 1;
  line.AddBytes(20 * MiB);  // more than the archive holds: up to its size
  d.now += 1;
  line.Update(2);
  ASSERT_EQ(d.writes.size(), 4u);
  EXPECT_EQ(d.writes[0], "\r1 of 3 archives, 1.0 MiB of 10.0 MiB, 512.0 KiB/s, 0:18 left\x1b[K");
  EXPECT_EQ(d.writes[1], "\r1 of 3 archives, 3.0 MiB of 10.0 MiB, 1.0 MiB/s, 0:07 left\x1b[K");
  EXPECT_EQ(d.writes[2], "\r1 of 3 archives, 9.0 MiB of 10.0 MiB, 2.2 MiB/s, 0:01 left\x1b[K");
  EXPECT_EQ(d.writes[3], "\r2 of 3 archives, 9.0 MiB of 10.0 MiB, 1.8 MiB/s, 0:01 left\x1b[K");
}

TEST(ProgressLine, ErasesItselfWhenAllIsDone) {
  Drawn d;
  ProgressLine line = d.Line(4, true);
  d.now += 2;
  line.Update(2);
  d.now += 1;
  line.Update(4);
  ASSERT_EQ(d.writes.size(), 2u);
  EXPECT_EQ(d.writes[1], Erase);
  line.Finish();
  EXPECT_EQ(d.writes.size(), 2u);
}

TEST(ProgressLine, ALineNotShownNeverWritesNorReadsTheClock) {
  int reads = 0;
  std::vector<std::string> writes;
  {
    ProgressLine line(U::Bytes, 1000, false, [&] { return ++reads * 10.0; },
                      [&](std::string_view text) { writes.emplace_back(text); });
    for (uint64_t i = 0; i < 1000; i += 7) line.Update(i);
    line.Clear();
  }
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(reads, 0);
}

struct ShownCase {
  const char* desc;
  ProgressPolicy policy;
  bool quiet;
  bool terminal;
  bool shown;
};
void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.desc; }

class ProgressShownTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ProgressShownTest, FollowsTheTerminalUnlessForced) {
  const ShownCase& c = GetParam();
  EXPECT_EQ(ProgressShown(c.policy, c.quiet, c.terminal), c.shown);
}

const ShownCase ShownCases[] = {
    {"a terminal", ProgressPolicy::Auto, false, true, true},
    {"no terminal", ProgressPolicy::Auto, false, false, false},
    {"quiet on a terminal", ProgressPolicy::Auto, true, true, false},
    {"forced without a terminal", ProgressPolicy::Always, false, false, true},
    {"forced when quiet", ProgressPolicy::Always, true, false, true},
    {"forced off on a terminal", ProgressPolicy::Never, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgressShownTest, ::testing::ValuesIn(ShownCases), CaseName());

}  // namespace
