// The member's file in the classic run: the question before an existing
// name is overwritten, the names that name no file, and the stops when the
// file cannot be made or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/arc_writer.h"
#include "support/case_name.h"
#include "support/run_kelpo.h"

namespace {

struct AnswerCase {
  const char* desc;
  Stdin kind;
  Bytes answer;
  bool overwritten;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.desc; }


class OverwriteQuestionTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(OverwriteQuestionTest, OnlyALineStartingWithYOverwrites) {
  const AnswerCase& c = GetParam();
  KelpoRun run;
  run.stdinKind = c.kind;
  run.stdinText = c.answer;
  run.files["README.TXT"] = "old contents";
  KelpoResult r = RunOnArchive(ArchiveBytes({Stored("README.TXT", "new"), Stored("NEXT", "n")}), run);
  Bytes expected = Bytes(Banner) + "Extracting: README.TXT\nWARNING: README.TXT already exists. Overwrite(Y/N)?";
  if (!c.overwritten) expected += "Skipping: README.TXT\n";
  expected += "Extracting: NEXT\n";
  EXPECT_EQ(r.out, expected) << c.desc;
  EXPECT_EQ(r.files["README.TXT"], c.overwritten ? "new" : "old contents") << c.desc;
  EXPECT_EQ(r.files["NEXT"], "n") << c.desc;
  EXPECT_EQ(r.status, 0) << c.desc;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteQuestionTest,
    ::testing::Values(AnswerCase{"y", Stdin::Text, "y\n", true}, AnswerCase{"Y", Stdin::Text, "Y\n", true},
                      AnswerCase{"yes", Stdin::Text, "yes\n", true},
                      AnswerCase{"y without a line end", Stdin::Text, "y", true},
                      AnswerCase{"n", Stdin::Text, "n\n", false},
                      AnswerCase{"empty line", Stdin::Text, "\n", false},
                      AnswerCase{"leading blank", Stdin::Text, " y\n", false},
                      AnswerCase{"other letter", Stdin::Text, "o\n", false},
                      AnswerCase{"input at its end", Stdin::Text, "", false},
                      AnswerCase{"input closed", Stdin::Closed, "", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(OutputFile, EachAnswerTakesExactlyOneLine) {
  KelpoRun run;
  run.stdinText = "yes please\nno\n";
  run.files = {{"A", "old a"}, {"B", "old b"}};
  KelpoResult r = RunOnArchive(ArchiveBytes({Stored("A", "new a"), Stored("B", "new b")}), run);
  EXPECT_EQ(r.files["A"], "new a");
  EXPECT_EQ(r.files["B"], "old b");
}

TEST(OutputFile, AnUnreadableExistingFileIsStillAskedAbout) {
  std::string dir = MakeTempDirectory();
  WriteFileBytes(dir + "/SECRET", "keep me");
  chmod((dir + "/SECRET").c_str(), 0);
  chmod(dir.c_str(), 0755);
  KelpoRun run;
  run.files["TEST.ARC"] = ArchiveBytes({Stored("SECRET", "new")});
  run.args = {"TEST.ARC"};
  run.stdinText = "n\n";
  run.asUnprivilegedUser = true;
  KelpoResult r = RunKelpoIn(dir, run);
  chmod((dir + "/SECRET").c_str(), 0600);
  EXPECT_EQ(ReadFileBytes(dir + "/SECRET"), "keep me");
  RemoveTree(dir);
  EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: SECRET\nWARNING: SECRET already exists. Overwrite(Y/N)?Skipping: SECRET\n");
}

struct NameCase {
  const char* name;
  const char* file;  // what lands in the directory, or nullptr for nothing
};

TEST(OutputFile, OnlyTheLastComponentOfAMemberNameIsCreated) {
  const NameCase cases[] = {{"..\\X1", "X1"}, {"../X2", "X2"}, {"/X3", "X3"},  {"C:X4", "X4"},
                            {"A/B/X5", "X5"}, {"\\X6", "X6"},  {"C:\\D\\X7", "X7"}};
  for (const NameCase& c : cases) {
    KelpoResult r = RunOnArchive(ArchiveBytes({Stored(c.name, "data")}));
    EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: " + c.name + "\n") << c.name;
    EXPECT_EQ(r.files[c.file], "data") << c.name;
    EXPECT_EQ(r.files.size(), 2u) << c.name;  // TEST.ARC and the member
  }
}

TEST(OutputFile, NamesThatNameNoFileAreSkipped) {
  for (const char* name : {"", ".", "..", "DIR\\", "A:", "..\\..", "x/."}) {
    KelpoResult r = RunOnArchive(ArchiveBytes({Stored(name, "data"), Stored("NEXT", "n")}));
    EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: " + name + "\nSkipping: " + name + "\nExtracting: NEXT\n")
        << name;
    EXPECT_EQ(r.files["NEXT"], "n") << name;
    EXPECT_EQ(r.status, 0);
  }
}

// The modern run shows such a member by its skip alone, and counts it apart:
// nothing of it was written, so it is not sound.
TEST(OutputFile, ANamelessMemberIsOneSkippingLineNotASoundMember) {
  const Bytes first = ArchiveBytes({Stored("..", "x"), Stored("B/", "y"), Stored("NEXT", "n")});
  const Bytes second = ArchiveBytes({Stored("C:\\", "z"), Stored("C", "c")});
  for (const std::vector<std::string>& jobs : {std::vector<std::string>{}, std::vector<std::string>{"-j", "2"}}) {
    KelpoRun run;
    run.files = {{"A.ARC", first}, {"B.ARC", second}};
    run.args = jobs;
    run.args.insert(run.args.end(), {"-r", "A.ARC", "B.ARC"});
    const std::string dir = MakeTempDirectory();
    KelpoResult r = RunKelpoIn(dir, run);
    EXPECT_EQ(r.out,
              "Archive: A.ARC\nSkipping: .. (no name)\nSkipping: B/ (no name)\nExtracting: NEXT\n"
              "Archive: B.ARC\nSkipping: C:\\ (no name)\nExtracting: C\n"
              "Summary: 2 archives (2 sound, 0 damaged, 0 not archives), 5 members (2 sound, 0 failed, 3 skipped)\n")
        << jobs.size();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::map<std::string, Bytes> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) {
        written[std::filesystem::relative(entry.path(), dir).string()] = ReadFileBytes(entry.path().string());
      }
    }
    written.erase("A.ARC");
    written.erase("B.ARC");
    EXPECT_EQ(written, (std::map<std::string, Bytes>{{"A/NEXT", "n"}, {"B/C", "c"}}));
    RemoveTree(dir);
  }
}

TEST(OutputFile, ADirectoryInTheWayStopsTheRun) {
  std::string dir = MakeTempDirectory();
  ASSERT_EQ(mkdir((dir + "/DATA").c_str(), 0755), 0);
  KelpoRun run;
  run.files["TEST.ARC"] = ArchiveBytes({Stored("DATA", "x")});
  run.args = {"TEST.ARC"};
  run.stdinText = "y\n";
  KelpoResult r = RunKelpoIn(dir, run);
  RemoveTree(dir);
  EXPECT_EQ(r.out, Bytes(Banner) +
                       "Extracting: DATA\nWARNING: DATA already exists. Overwrite(Y/N)?Directory Full\n"
                       "Returning to DOS\n");
  EXPECT_EQ(r.status, 1);
}

TEST(OutputFile, AnUnwritableDirectoryStopsTheRun) {
  std::string dir = MakeTempDirectory();
  std::string archive = dir + "/TEST.ARC";
  WriteFileBytes(archive, ArchiveBytes({Stored("A", "x")}));
  chmod(archive.c_str(), 0644);
  std::string inner = dir + "/locked";
  ASSERT_EQ(mkdir(inner.c_str(), 0555), 0);
  chmod(dir.c_str(), 0755);
  KelpoRun run;
  run.args = {archive};
  run.asUnprivilegedUser = true;
  KelpoResult r = RunKelpoIn(inner, run);
  RemoveTree(dir);
  EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: A\nDirectory Full\nReturning to DOS\n");
  EXPECT_EQ(r.status, 1);
}

struct SizeLimitCase {
  const char* desc;
  size_t memberBytes;
  long limit;
  const char* threads;  // KELPO_THREADS: whether the reader may write from a thread of its own
};
void PrintTo(const SizeLimitCase& c, std::ostream* os) { *os << c.desc; }

class FileSizeLimit : public ::testing::TestWithParam<SizeLimitCase> {};

// The file-size limit, with its signal ignored, stops a write as a full disk
// would, whether the limit falls inside a block (the block goes in part) or
// where a block starts (nothing of it goes in, and the write fails as too
// large), and whichever thread wrote. The file keeps what was written.
TEST_P(FileSizeLimit, IsAFullDisk) {
  const SizeLimitCase& c = GetParam();
  KelpoRun run;
  run.fileSizeLimit = c.limit;
  run.environment["KELPO_THREADS"] = c.threads;
  Bytes data = RandomBytes(c.memberBytes, 4);
  run.files["TEST.ARC"] = ArchiveBytes({Stored("BIG.BIN", data)});
  run.args = {"TEST.ARC"};
  KelpoResult r = RunKelpo(run);
  EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: BIG.BIN\nDisk Full\nReturning to DOS\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.signal, 0);
  EXPECT_TRUE(r.files["BIG.BIN"] == data.substr(0, static_cast<size_t>(c.limit)))
      << r.files["BIG.BIN"].size() << " bytes in the file";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileSizeLimit,
    ::testing::Values(
        SizeLimitCase{"inside the first block", 300000, 100000, "0"},
        SizeLimitCase{"where the second block starts", 300000, 256 * 1024, "0"},
        SizeLimitCase{"where a block starts, written from the reader's thread", 5 << 20, 1 << 20, "1"},
        SizeLimitCase{"inside a block, written from the reader's thread", 5 << 20, (1 << 20) + 1000, "1"}),
    CaseName());

TEST(FileSizeLimit, EndsTheRunWithItsSignalWhenThatIsNotIgnored) {
  // As any program's write past the limit ends it, here from the reader's
  // own thread too, where the signal was held back.
  for (const char* threads : {"0", "1"}) {
    KelpoRun run;
    run.environment["KELPO_THREADS"] = threads;
    run.keepSizeLimitSignal = true;
    run.fileSizeLimit = 1 << 20;
    run.files["TEST.ARC"] = ArchiveBytes({Stored("BIG.BIN", RandomBytes(5 << 20, 5))});
    run.args = {"TEST.ARC"};
    KelpoResult r = RunKelpo(run);
    EXPECT_EQ(r.signal, SIGXFSZ) << "threads " << threads << ", status " << r.status << ": " << r.out;
  }
}

TEST(OutputFile, AFullDiskStopsTheRun) {
  std::string archiveDir = MakeTempDirectory();
  Bytes data = RandomBytes(300000, 5);
  WriteFileBytes(archiveDir + "/TEST.ARC", ArchiveBytes({Stored("BIG.BIN", data)}));
  KelpoRun run;
  run.args = {archiveDir + "/TEST.ARC"};
  run.tmpfsBytes = 128 * 1024;
  KelpoResult r = RunKelpo(run);
  RemoveTree(archiveDir);
  if (r.status == MountFailed) GTEST_SKIP() << "needs root and mount namespaces for a small tmpfs";
  EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: BIG.BIN\nDisk Full\nReturning to DOS\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
