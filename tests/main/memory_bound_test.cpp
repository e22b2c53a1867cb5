// The program's memory stays flat as archives grow: nothing is allocated per
// member or per byte.
#include <gtest/gtest.h>

#include "archive/archive_input.h"
#include "output/output_buffer.h"
#include "support/arc_writer.h"
#include "support/run_kelpo.h"

namespace {

// Extracts archive and returns the program's peak resident memory in KiB.
long PeakKibOfExtracting(const Bytes& archive) {
  std::string reportDirectory = MakeTempDirectory();
  std::string report = reportDirectory + "/peak";
  KelpoRun run;
  run.program = PEAK_MEMORY_PATH;
  run.args = {report, KELPO_PATH, "TEST.ARC"};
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
  // Large enough to fill both file buffers once, so that they count in both.
  long small = PeakKibOfExtracting(
      ArchiveBytes({Stored("ONE.TXT", TextBytes(kelpo::IoBufferSize + kelpo::OutputBlockSize, 1))}));

  std::vector<ArcMember> members;
  for (int i = 0; i < 5000; ++i) {
    std::string name = "M";
    name += std::to_string(i);
    members.push_back(Stored(name, TextBytes(20, i)));
  }
  members.push_back(Stored("BIG.DAT", RandomBytes(16 << 20, 2)));
  Bytes runs;
  for (int i = 0; i < 4096; ++i) runs += Bytes(4096, static_cast<char>('a' + i % 26));
  members.push_back(Member(3, "RUNS.TXT", runs, PackRle90(runs)));
  long large = PeakKibOfExtracting(ArchiveBytes(members));

  ASSERT_GT(small, 0);
  // Some slack for the C library's own bookkeeping; a buffer the size of a
  // member, or a few dozen bytes kept per member, would exceed it.
  EXPECT_LE(large, small + 192) << "small archive " << small << " KiB, large " << large << " KiB";
}

}  // namespace
