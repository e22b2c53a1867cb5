// The program's memory stays flat as archives grow: nothing is allocated per
// member or per byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "support/arc_writer.h"
#include "support/run_kelpo.h"

namespace {

// Extracts archive and returns the program's peak resident memory in KiB;
// `threads` is the program's KELPO_THREADS.
long PeakKibOfExtracting(const Bytes& archive, const char* threads) {
  std::string reportDirectory = MakeTempDirectory();
  std::string report = reportDirectory + "/peak";
  KelpoRun run;
  run.program = PEAK_MEMORY_PATH;
  run.args = {report, KELPO_PATH, "TEST.ARC"};
  run.environment["KELPO_THREADS"] = threads;
  KelpoResult r = RunOnArchive(archive, run);
  EXPECT_EQ(r.status, 0) << r.out;
  Bytes figure = ReadFileBytes(report);
  long peak = figure.empty() ? 0 : std::stol(figure);
  RemoveTree(reportDirectory);
  return peak;
}

TEST(MemoryBound, PeakMemoryDoesNotGrowWithMembersOrBytes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  // Every buffer of the reader and every path through it taken once, so that
  // they count in both: a few small members, whose files the workers may
  // write, a stored member long enough to be written from a thread of the
  // reader's own and to fill the file buffers, and a packed member.
  auto smallMembers = [](const char* prefix, int count) {
    std::vector<ArcMember> members;
    for (int i = 0; i < count; ++i) {
      std::string name = prefix;
      name += std::to_string(i);
      members.push_back(Stored(name, TextBytes(20, i)));
    }
    return members;
  };
  auto runsOf = [](int blocks) {
    Bytes runs;
    for (int i = 0; i < blocks; ++i) runs += Bytes(4096, static_cast<char>('a' + i % 26));
    return runs;
  };
  std::vector<ArcMember> few = smallMembers("F", 16);
  few.push_back(Stored("ONE.BIN", RandomBytes(8 << 20, 1)));
  const Bytes someRuns = runsOf(128);
  few.push_back(Member(3, "RUNS.TXT", someRuns, PackRle90(someRuns)));
  const Bytes small = ArchiveBytes(few);

  std::vector<ArcMember> members = smallMembers("M", 5000);
  members.push_back(Stored("BIG.DAT", RandomBytes(16 << 20, 2)));
  const Bytes runs = runsOf(4096);
  members.push_back(Member(3, "RUNS.TXT", runs, PackRle90(runs)));
  const Bytes large = ArchiveBytes(members);

  // With the threads and without them, whatever the machine would choose.
  // Where the program's addresses cannot be fixed (peak_memory), the pages
  // mapped around its faults vary from run to run by about the slack, so a
  // pair that misses is measured again, keeping the least of each: a buffer
  // the size of a member, or a few dozen bytes kept per member, would miss
  // every time.
  for (const char* threads : {"0", "1"}) {
    long smallPeak = std::numeric_limits<long>::max();
    long largePeak = std::numeric_limits<long>::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
      long s = PeakKibOfExtracting(small, threads);
      long l = PeakKibOfExtracting(large, threads);
      ASSERT_GT(s, 0);
      smallPeak = std::min(smallPeak, s);
      largePeak = std::min(largePeak, l);
      // Some slack for the C library's own bookkeeping.
      if (largePeak <= smallPeak + 192) break;
    }
    EXPECT_LE(largePeak, smallPeak + 192) << "KELPO_THREADS=" << threads << ": small archive " << smallPeak
                                          << " KiB, large " << largePeak << " KiB";
  }
}

}  // namespace
