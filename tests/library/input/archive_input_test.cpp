// Archives read from a pipe: a source that cannot seek is skipped by reading,
// and only a read that finds no more bytes ends the archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/arc_writer.h"
#include "support/case_name.h"
#include "support/run_kelpo.h"
#include "support/squeeze_encoder.h"

namespace {

// How the archive reaches the program.
enum class Through {
  Fifo,           // a named pipe that a child fills
  StandardInput,  // standard input, a pipe, reached through a name that holds
                  // a "." (so the name is opened as given)
};

struct PipeCase {
  std::string desc;
  Through through;
  int status;
  std::vector<ArcMember> members;
  std::map<std::string, Bytes> existing;  // placed in the directory first
  std::string expectedOut;
  std::map<std::string, Bytes> expectedFiles;
};
void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.desc; }

// Each first member leaves far more than a buffer to skip; each case comes
// through a FIFO and through standard input, unless it needs standard input
// to answer a question.
std::vector<PipeCase> PipeCases() {
  Bytes big = RandomBytes(200000, 1);
  Bytes squeezedText = TextBytes(3000, 2);
  ArcMember squeezed = Member(4, "SQ.TXT", squeezedText, Squeeze(squeezedText));
  // Bytes past the end code belong to the member and are skipped.
  squeezed.packed += RandomBytes(150000, 3);
  squeezed.packedSize = static_cast<uint32_t>(squeezed.packed.size());
  ArcMember newer = Stored("NEW.BIN", big);
  newer.method = 12;
  const std::vector<PipeCase> skips = {
      {"a declined overwrite", Through::Fifo, 0, {Stored("BIG.BIN", big), Stored("A.TXT", "after")},
       {{"BIG.BIN", "mine"}},
       ClassicTranscript({"Extracting: BIG.BIN", "WARNING: BIG.BIN already exists. Overwrite(Y/N)?Skipping: BIG.BIN",
                          "Extracting: A.TXT"}),
       {{"BIG.BIN", "mine"}, {"A.TXT", "after"}}},
      {"a method this version cannot unpack", Through::Fifo, 2, {newer, Stored("A.TXT", "after")}, {},
       ClassicTranscript({"Skipping: NEW.BIN -- Try a newer version of KELPO", "Extracting: A.TXT"}),
       {{"A.TXT", "after"}}},
      {"what a squeezed member leaves after its end code", Through::Fifo, 0, {squeezed, Stored("A.TXT", "after")},
       {}, ClassicTranscript({"Extracting: SQ.TXT", "Extracting: A.TXT"}),
       {{"SQ.TXT", squeezedText}, {"A.TXT", "after"}}},
  };
  std::vector<PipeCase> cases;
  for (const PipeCase& c : skips) {
    cases.push_back(c);
    cases.back().desc = c.desc + " through a FIFO";
    if (!c.existing.empty()) continue;  // standard input cannot also answer
    cases.push_back(c);
    cases.back().desc = c.desc + " through standard input";
    cases.back().through = Through::StandardInput;
  }
  return cases;
}

class PipedArchiveTest : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PipedArchiveTest, IsSkippedByReading) {
  const PipeCase& c = GetParam();
  std::string dir = MakeTempDirectory();
  Bytes archive = ArchiveBytes(c.members);
  KelpoRun run;
  run.files = c.existing;
  pid_t writer = -1;
  if (c.through == Through::Fifo) {
    ASSERT_EQ(mkfifo((dir + "/P.ARC").c_str(), 0644), 0);
    writer = fork();
    if (writer == 0) {
      WriteFileBytes(dir + "/P.ARC", archive);
      _exit(0);
    }
    run.args = {"P.ARC"};
    run.stdinText = "n\n";
  } else {
    ASSERT_EQ(symlink("/dev/stdin", (dir + "/IN.ARC").c_str()), 0);
    run.args = {"IN.ARC"};
    run.stdinText = archive;
  }
  KelpoResult r = RunKelpoIn(dir, run);
  if (writer > 0) waitpid(writer, nullptr, 0);
  RemoveTree(dir);
  EXPECT_EQ(r.out, c.expectedOut);
  EXPECT_EQ(r.status, c.status);
  for (const auto& [name, data] : c.expectedFiles) EXPECT_EQ(r.files[name], data) << name;
}

INSTANTIATE_TEST_SUITE_P(Table, PipedArchiveTest, ::testing::ValuesIn(PipeCases()), CaseName());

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
  EXPECT_EQ(r.out, ClassicTranscript({"Skipping: GONE -- Try a newer version of KELPO",
                                      "Missing or invalid header in IN.ARC", "Returning to DOS"}));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
