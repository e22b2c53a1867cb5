// Archives read from a pipe: a source that cannot seek is skipped by reading,
// and only a read that finds no more bytes ends the archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/arc_writer.h"
#include "support/run_kelpo.h"
#include "support/squeeze_encoder.h"

namespace {

std::string Transcript(const std::vector<std::string>& lines) {
  std::string out = Banner;
  for (const std::string& line : lines) out += line;
  return out;
}

struct PipeCase {
  const char* desc;
  int status;
  std::vector<ArcMember> members;
  std::map<std::string, Bytes> existing;  // placed in the directory first
  std::string expectedOut;
  std::map<std::string, Bytes> expectedFiles;
};

// Each first member leaves far more than a buffer to skip.
std::vector<PipeCase> PipeCases() {
  Bytes big = RandomBytes(200000, 1);
  Bytes squeezedText = TextBytes(3000, 2);
  ArcMember squeezed = Member(4, "SQ.TXT", squeezedText, Squeeze(squeezedText));
  // Bytes past the end code belong to the member and are skipped.
  squeezed.packed += RandomBytes(150000, 3);
  squeezed.packedSize = static_cast<uint32_t>(squeezed.packed.size());
  ArcMember newer = Stored("NEW.BIN", big);
  newer.method = 12;
  return {
      {"a declined overwrite", 0, {Stored("BIG.BIN", big), Stored("A.TXT", "after")}, {{"BIG.BIN", "mine"}},
       Transcript({"Extracting: BIG.BIN\n", "WARNING: BIG.BIN already exists. Overwrite(Y/N)?",
                   "Skipping: BIG.BIN\n", "Extracting: A.TXT\n"}),
       {{"BIG.BIN", "mine"}, {"A.TXT", "after"}}},
      {"a method this version cannot unpack", 2, {newer, Stored("A.TXT", "after")}, {},
       Transcript({"Skipping: NEW.BIN -- Try a newer version of KELPO\n", "Extracting: A.TXT\n"}),
       {{"A.TXT", "after"}}},
      {"what a squeezed member leaves after its end code", 0, {squeezed, Stored("A.TXT", "after")}, {},
       Transcript({"Extracting: SQ.TXT\n", "Extracting: A.TXT\n"}),
       {{"SQ.TXT", squeezedText}, {"A.TXT", "after"}}},
  };
}

// The archive comes through a named pipe that a child fills.
TEST(ArchiveInput, AFifoIsSkippedByReading) {
  for (const PipeCase& c : PipeCases()) {
    std::string dir = MakeTempDirectory();
    ASSERT_EQ(mkfifo((dir + "/P.ARC").c_str(), 0644), 0);
    Bytes archive = ArchiveBytes(c.members);
    pid_t writer = fork();
    if (writer == 0) {
      WriteFileBytes(dir + "/P.ARC", archive);
      _exit(0);
    }
    KelpoRun run;
    run.files = c.existing;
    run.args = {"P.ARC"};
    run.stdinText = "n\n";
    KelpoResult r = RunKelpoIn(dir, run);
    waitpid(writer, nullptr, 0);
    RemoveTree(dir);
    EXPECT_EQ(r.out, c.expectedOut) << c.desc;
    EXPECT_EQ(r.status, c.status) << c.desc;
    for (const auto& [name, data] : c.expectedFiles) EXPECT_EQ(r.files[name], data) << c.desc << ": " << name;
  }
}

// The archive is standard input, a pipe, reached through a name that holds a
// "." (so the name is opened as given).
TEST(ArchiveInput, StandardInputIsSkippedByReading) {
  for (const PipeCase& c : PipeCases()) {
    if (!c.existing.empty()) continue;  // standard input cannot also answer
    std::string dir = MakeTempDirectory();
    ASSERT_EQ(symlink("/dev/stdin", (dir + "/IN.ARC").c_str()), 0);
    KelpoRun run;
    run.args = {"IN.ARC"};
    run.stdinText = ArchiveBytes(c.members);
    KelpoResult r = RunKelpoIn(dir, run);
    RemoveTree(dir);
    EXPECT_EQ(r.out, c.expectedOut) << c.desc;
    EXPECT_EQ(r.status, c.status) << c.desc;
    for (const auto& [name, data] : c.expectedFiles) EXPECT_EQ(r.files[name], data) << c.desc << ": " << name;
  }
}

// A pipe that ends inside a member's data is an archive cut short, as a file
// would be.
TEST(ArchiveInput, APipeThatEndsInsideAMemberStopsTheRun) {
  ArcMember m = Stored("GONE", "abc");
  m.method = 12;
  m.packedSize = 500000;
  std::string dir = MakeTempDirectory();
  ASSERT_EQ(symlink("/dev/stdin", (dir + "/IN.ARC").c_str()), 0);
  KelpoRun run;
  run.args = {"IN.ARC"};
  run.stdinText = ArchiveBytes({m}) + RandomBytes(100000, 4);
  KelpoResult r = RunKelpoIn(dir, run);
  RemoveTree(dir);
  EXPECT_EQ(r.out, Transcript({"Skipping: GONE -- Try a newer version of KELPO\n",
                               "Missing or invalid header in IN.ARC\n", "Returning to DOS\n"}));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
