// The threads change nothing that a run shows or leaves: with them forced on
// (KELPO_THREADS=1) and off (0), the same archive and answers give the same
// lines, status and files, with the same dates, in every mode that extracts,
// through questions, damage, odd names and failed writes alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/arc_writer.h"
#include "support/case_name.h"
#include "support/run_kelpo.h"
#include "support/squeeze_encoder.h"

namespace {

KelpoResult RunWith(const char* threads, KelpoRun run) {
  run.environment["KELPO_THREADS"] = threads;
  return RunKelpo(run);
}

// Files given a member's date carry it; the others the time they were
// written, which two runs need not share.
constexpr long long LongBeforeAnyRun = 946684800;  // 2000-01-01

void ExpectSameRun(const KelpoRun& run, const std::string& context) {
  KelpoResult plain = RunWith("0", run);
  KelpoResult threaded = RunWith("1", run);
  EXPECT_EQ(threaded.out, plain.out) << context;
  EXPECT_EQ(threaded.err, plain.err) << context;
  EXPECT_EQ(threaded.status, plain.status) << context;
  EXPECT_EQ(threaded.signal, plain.signal) << context;
  EXPECT_FALSE(threaded.timedOut) << context;
  EXPECT_TRUE(threaded.files == plain.files) << context << ": the files differ";
  for (const auto& [name, when] : plain.modified) {
    if (when < LongBeforeAnyRun) {
      EXPECT_EQ(threaded.modified[name], when) << context << ": " << name;
    } else {
      EXPECT_GE(threaded.modified[name], LongBeforeAnyRun) << context << ": " << name;
    }
  }
}

// 1988-01-23 12:00:00 and the day after, in the header's words.
constexpr uint16_t Day = ((1988 - 1980) << 9) | (1 << 5) | 23;
constexpr uint16_t Noon = 12 << 11;

ArcMember Dated(ArcMember m, uint16_t date, uint16_t time) {
  m.date = date;
  m.time = time;
  return m;
}

// Runs of small members, each broken by whatever sends a member the plain
// way: a name in use (asked about, and a file there before the run), a
// failed CRC, a name that names no file, an unknown method, a member too
// large for the workers, a squeezed one; some members with no real date.
std::vector<ArcMember> MixedMembers() {
  std::vector<ArcMember> members;
  for (int i = 0; i < 120; ++i) {
    std::string name = "S" + std::to_string(i) + ".TXT";
    Bytes data = TextBytes(static_cast<size_t>(i * 37 % 300), static_cast<uint32_t>(i));
    ArcMember m = Stored(name, data);
    if (i % 9 == 0) {
      m = Dated(m, 0, 0);  // no real date: the file keeps the time of its writing
    } else {
      m = Dated(m, static_cast<uint16_t>(Day + i % 3), Noon);
    }
    switch (i % 20) {
      case 5:
        m.nameField = "DUP.TXT";
        break;
      case 7:
        m.crc ^= 0x5A5A;
        break;
      case 11:
        m.nameField = i % 40 == 11 ? ".." : "DIR/";
        break;
      case 13:
        m.method = 12;
        break;
      case 15:
        m = Dated(Stored(name, RandomBytes(100000, static_cast<uint32_t>(i))), Day, Noon);
        break;
      case 17: {
        Bytes text = TextBytes(3000, static_cast<uint32_t>(i));
        m = Dated(Member(4, name, text, Squeeze(text)), Day, Noon);
        break;
      }
      case 19:
        m.nameField = "OLD.TXT";
        break;
    }
    members.push_back(m);
  }
  return members;
}

struct ModeCase {
  std::string desc;
  std::vector<std::string> options;  // before TEST.ARC; none for the classic run
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.desc; }

class WorkerThreads : public ::testing::TestWithParam<ModeCase> {
 protected:
  // A run of the mode on `archive`, at `path`; a file OLD.TXT stands in the
  // directory unless the archive is elsewhere.
  KelpoRun RunOf(const ModeCase& c, const Bytes& archive, const std::string& path = "TEST.ARC") {
    KelpoRun run;
    run.args = c.options;
    run.args.push_back(path);
    if (path == "TEST.ARC") {
      run.files["TEST.ARC"] = archive;
      run.files["OLD.TXT"] = "there before the run";
    }
    return run;
  }
};

TEST_P(WorkerThreads, ShowAskAndLeaveWhatARunWithoutThemDoes) {
  const ModeCase& c = GetParam();
  const Bytes archive = ArchiveBytes(MixedMembers());
  for (const char* answers : {"y\n", "n\n", "y\nn\n"}) {
    KelpoRun run = RunOf(c, archive);
    for (int i = 0; i < 20; ++i) run.stdinText += answers;
    ExpectSameRun(run, c.desc + ", answering " + answers);
  }
}

TEST_P(WorkerThreads, StopOrGoOnAfterAFailedWriteAsWithout) {
  // Writes past 200 bytes fail: the first member longer than that is where
  // the classic run stops, with every member before it whole and none after.
  const ModeCase& c = GetParam();
  KelpoRun run = RunOf(c, ArchiveBytes(MixedMembers()));
  run.stdinText = "y\n";
  run.fileSizeLimit = 200;
  ExpectSameRun(run, c.desc);
}

TEST_P(WorkerThreads, StopOrGoOnAtAFailedWriteInALongRunOfSmallMembers) {
  // The members after the one whose write fails are well under way by the
  // time it is shown: the classic run's stop must take their files back.
  const ModeCase& c = GetParam();
  std::vector<ArcMember> members;
  for (int i = 0; i < 300; ++i) {
    size_t size = i == 150 ? 300 : 50;
    members.push_back(Dated(Stored("R" + std::to_string(i), TextBytes(size, static_cast<uint32_t>(i))), Day, Noon));
  }
  KelpoRun run = RunOf(c, ArchiveBytes(members));
  run.fileSizeLimit = 200;
  for (int i = 0; i < 5; ++i) ExpectSameRun(run, c.desc);
}

TEST_P(WorkerThreads, StopOrGoOnAtAFullDiskAsWithout) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const ModeCase& c = GetParam();
  std::vector<ArcMember> members;
  for (int i = 0; i < 400; ++i) {
    members.push_back(Dated(Stored("F" + std::to_string(i), TextBytes(1000, static_cast<uint32_t>(i))), Day, Noon));
  }
  // The archive stays outside the small file system, which the run alone
  // sees; so only its lines and status can be compared.
  const std::string archiveDirectory = MakeTempDirectory();
  WriteFileBytes(archiveDirectory + "/TEST.ARC", ArchiveBytes(members));
  KelpoRun run = RunOf(c, "", archiveDirectory + "/TEST.ARC");
  run.tmpfsBytes = 256 * 1024;
  KelpoResult probe = RunWith("0", run);
  if (probe.status != MountFailed) ExpectSameRun(run, c.desc);
  RemoveTree(archiveDirectory);
  if (probe.status == MountFailed) GTEST_SKIP() << "cannot mount a small file system here";
  EXPECT_NE(probe.status, 0) << probe.out;
}

TEST(WorkerThreadsOverSeveralArchives, CountOnlyTheMembersWrittenAtAFullDisk) {
  // The disk fills in the second of five archives, while the workers hold
  // members handed to them after the one whose write fails: their files
  // are taken back, and the summary must not count them.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string archiveDirectory = MakeTempDirectory();
  for (int a = 0; a < 5; ++a) {
    std::vector<ArcMember> members;
    for (int i = 0; i < 40; ++i) {
      members.push_back(Dated(Stored("F" + std::to_string(i), TextBytes(1000, static_cast<uint32_t>(a * 1000 + i))),
                              Day, Noon));
    }
    WriteFileBytes(archiveDirectory + "/A" + std::to_string(a) + ".ARC", ArchiveBytes(members));
  }
  bool mounted = true;
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"-rq"}, {"-rq", "-o"}, {"-rq", "-d", "OUT"}, {"-rq", "-j", "1"}}) {
    KelpoRun run;
    run.args = options;
    run.args.push_back(archiveDirectory);
    run.tmpfsBytes = 256 * 1024;
    KelpoResult plain = RunWith("0", run);
    if (plain.status == MountFailed) {
      mounted = false;
      break;
    }
    std::string context;
    for (const std::string& option : options) context += option + " ";
    EXPECT_NE(plain.status, 0) << context << plain.out;
    EXPECT_NE(plain.out.find("Summary: "), std::string::npos) << context << plain.out << "\n" << plain.err;
    for (int i = 0; i < 3; ++i) {
      KelpoResult threaded = RunWith("1", run);
      EXPECT_EQ(threaded.out, plain.out) << context;
      EXPECT_EQ(threaded.err, plain.err) << context;
      EXPECT_EQ(threaded.status, plain.status) << context;
    }
  }
  RemoveTree(archiveDirectory);
  if (!mounted) GTEST_SKIP() << "cannot mount a small file system here";
}

TEST_P(WorkerThreads, WriteALongStoredMemberAsWithout) {
  // Long enough to be written from a thread of the reader's own, between
  // small members; then the same with writes that fail part of the way in.
  const ModeCase& c = GetParam();
  std::vector<ArcMember> members;
  for (int i = 0; i < 8; ++i) members.push_back(Stored("A" + std::to_string(i), TextBytes(50, i)));
  members.push_back(Dated(Stored("LONG.BIN", RandomBytes(9 << 20, 3)), Day, Noon));
  for (int i = 0; i < 8; ++i) members.push_back(Stored("B" + std::to_string(i), TextBytes(50, i)));
  const Bytes archive = ArchiveBytes(members);
  ExpectSameRun(RunOf(c, archive), c.desc);
  KelpoRun limited = RunOf(c, archive);
  limited.fileSizeLimit = (5 << 20) + 1000;
  ExpectSameRun(limited, c.desc + ", writes failing after 5 MiB");
}

TEST_P(WorkerThreads, ReportOnlyTheMemberThatTheEndOfTheFileCutsOff) {
  // The small members are still with the workers when the walk reaches the
  // last, whose data the end of the file cuts off: only that one is damaged.
  const ModeCase& c = GetParam();
  std::vector<ArcMember> members;
  for (int i = 0; i < 12; ++i) members.push_back(Stored("P" + std::to_string(i), TextBytes(60, i)));
  members.push_back(Stored("CUT.BIN", RandomBytes(200000, 9)));
  Bytes archive = ArchiveBytes(members);
  archive.resize(archive.size() - 50000);
  KelpoRun run = RunOf(c, archive);
  ExpectSameRun(run, c.desc);
  KelpoResult threaded = RunWith("1", run);
  EXPECT_EQ(threaded.err.find("P11"), std::string::npos) << threaded.err;
}

INSTANTIATE_TEST_SUITE_P(
    EveryModeThatExtracts, WorkerThreads,
    ::testing::Values(ModeCase{"classic run", {}}, ModeCase{"modern run asking", {"-d", "."}},
                      ModeCase{"modern run overwriting", {"-o", "-d", "."}},
                      ModeCase{"modern run never overwriting, quiet", {"-n", "-q"}},
                      ModeCase{"modern run without dates", {"-D"}}),
    CaseName());

}  // namespace
