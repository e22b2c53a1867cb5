// Creating a member's file: whatever stands under its name is replaced, never
// written through, and nothing that appears there in the meantime can hold
// the run or receive the member's bytes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "program/host/host.h"
#include "support/arc_writer.h"
#include "support/case_name.h"
#include "support/run_kelpo.h"
#include "support/squeeze_encoder.h"

namespace {

const std::string Question(const std::string& name) {
  return "Extracting: " + name + "\nWARNING: " + name + " already exists. Overwrite(Y/N)?";
}

// A hard link in the current directory to a file elsewhere: on a yes the
// name gets a new file, and the file elsewhere keeps its bytes.
TEST(HostCreate, AHardLinkIsReplacedNotWrittenThrough) {
  std::string outer = MakeTempDirectory();
  std::string inner = outer + "/run";
  ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
  WriteFileBytes(outer + "/SECRET", "keep me");
  ASSERT_EQ(link((outer + "/SECRET").c_str(), (inner + "/A.TXT").c_str()), 0);
  KelpoRun run;
  run.files["TEST.ARC"] = ArchiveBytes({Stored("A.TXT", "the member")});
  run.args = {"TEST.ARC"};
  run.stdinText = "y\n";
  KelpoResult r = RunKelpoIn(inner, run);
  Bytes secret = ReadFileBytes(outer + "/SECRET");
  RemoveTree(outer);
  EXPECT_EQ(r.out, Bytes(Banner) + Question("A.TXT"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files["A.TXT"], "the member");
  EXPECT_EQ(secret, "keep me");
}

// A member named like the archive replaces the archive's name; the walk goes
// on reading the archive as it was, so the members after it come out whole.
TEST(HostCreate, AMemberNamedLikeTheArchiveLeavesTheArchiveWhole) {
  Bytes after = TextBytes(100000, 1);
  KelpoRun run;
  run.files["TEST.ARC"] =
      ArchiveBytes({Stored("A.TXT", "first"), Stored("TEST.ARC", "not an archive"), Stored("B.TXT", after)});
  run.args = {"TEST.ARC"};
  run.stdinText = "y\n";
  KelpoResult r = RunKelpo(run);
  EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: A.TXT\n" + Question("TEST.ARC") + "Extracting: B.TXT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files["A.TXT"], "first");
  EXPECT_EQ(r.files["TEST.ARC"], "not an archive");
  EXPECT_EQ(r.files["B.TXT"], after);
}

// Written through, this member made the reader read its own output, which
// grew until the disk was full. Replaced, it decodes to its end code, its
// packed size runs off the end of the archive, and the run stops.
TEST(HostCreate, ASelfNamedMemberThatRunsPastTheEndCannotFeedItself) {
  Bytes text = TextBytes(60000, 2);
  ArcMember m = Member(4, "TEST.ARC", text, Squeeze(text));
  m.packedSize = 0xFFFFFFFFu;
  KelpoRun run;
  run.files["TEST.ARC"] = ArchiveBytes({m}, Ending::None);
  run.args = {"TEST.ARC"};
  run.stdinText = "y\n";
  run.timeoutSeconds = 30;
  KelpoResult r = RunKelpo(run);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, Bytes(Banner) + Question("TEST.ARC") + "Missing or invalid header in TEST.ARC\nReturning to DOS\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.files["TEST.ARC"], text);
}

// A file the user may not write stays protected: it is neither replaced nor
// truncated, and the run stops as the failed create of such a file does.
TEST(HostCreate, AFileTheUserMayNotWriteIsNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  std::string dir = MakeTempDirectory();
  chmod(dir.c_str(), 0777);
  WriteFileBytes(dir + "/TEST.ARC", ArchiveBytes({Stored("RO.TXT", "new")}));
  WriteFileBytes(dir + "/RO.TXT", "old");
  chmod((dir + "/RO.TXT").c_str(), 0444);
  chmod((dir + "/TEST.ARC").c_str(), 0644);
  KelpoRun run;
  run.args = {"TEST.ARC"};
  run.stdinText = "y\n";
  run.asUnprivilegedUser = true;
  KelpoResult r = RunKelpoIn(dir, run);
  Bytes kept = ReadFileBytes(dir + "/RO.TXT");
  RemoveTree(dir);
  EXPECT_EQ(r.out, Bytes(Banner) + Question("RO.TXT") + "Directory Full\nReturning to DOS\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kept, "old");
}

// A pipe planted under the name between the question and the create, over
// and over: the create must never block on it nor write into it. Bounded to
// a few seconds; before the fix one hit held the run until the timeout.
TEST(HostCreate, APipePlantedInTheWindowCannotHoldTheRun) {
  std::vector<ArcMember> members(4000, Stored("SAME.TXT", "data"));
  std::string dir = MakeTempDirectory();
  std::string name = dir + "/SAME.TXT";
  WriteFileBytes(name, "x");
  std::atomic<bool> stop{false};
  std::atomic<long> planted{0};
  std::thread planter([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (!stop && std::chrono::steady_clock::now() < until) {
      unlink(name.c_str());
      if (mkfifo(name.c_str(), 0644) == 0) ++planted;
    }
  });
  KelpoRun run;
  run.files["TEST.ARC"] = ArchiveBytes(members);
  run.args = {"TEST.ARC"};
  for (size_t i = 0; i < members.size(); ++i) run.stdinText += "y\n";
  run.timeoutSeconds = 20;
  KelpoResult r = RunKelpoIn(dir, run);
  stop = true;
  planter.join();
  RemoveTree(dir);
  EXPECT_GT(planted, 0);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  // Either every member was written, or a create met the pipe and the run
  // stopped on it.
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
  if (r.status == 1) {
    EXPECT_NE(r.out.find("Returning to DOS\n"), std::string::npos);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Files made relative to a directory held open

namespace {

// The directory is moved away and a link to another put under its name:
// every call by the handle still reaches the directory that was opened.
TEST(HostDirectory, CallsByHandleFollowTheDirectoryNotItsPath) {
  std::string dir = MakeTempDirectory();
  ASSERT_EQ(mkdir((dir + "/out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0755), 0);
  HostDirectory out = -1;
  ASSERT_EQ(HostOpenDirectory(dir + "/out", out), 0);
  ASSERT_EQ(rename((dir + "/out").c_str(), (dir + "/out.orig").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere", (dir + "/out").c_str()), 0);

  HostFile file = -1;
  ASSERT_EQ(HostCreateNewAt(out, "A", file), 0);
  EXPECT_EQ(HostWriteAll(file, reinterpret_cast<const uint8_t*>("first"), 5), 0);
  HostClose(file);
  EXPECT_EQ(HostCreateNewAt(out, "A", file), EEXIST);
  EXPECT_TRUE(HostNameExistsAt(out, "A"));
  ASSERT_EQ(HostCreateAt(out, "A", file), 0);
  EXPECT_EQ(HostWriteAll(file, reinterpret_cast<const uint8_t*>("second"), 6), 0);
  HostClose(file);
  ASSERT_EQ(HostCreateNewAt(out, "B", file), 0);
  HostClose(file);
  EXPECT_EQ(HostRemoveFileAt(out, "B"), 0);
  EXPECT_FALSE(HostNameExistsAt(out, "B"));
  HostCloseDirectory(out);

  EXPECT_EQ(NamesIn(dir + "/elsewhere"), std::set<std::string>{});
  EXPECT_EQ(NamesIn(dir + "/out.orig"), std::set<std::string>{"A"});
  EXPECT_EQ(ReadFileBytes(dir + "/out.orig/A"), "second");
  RemoveTree(dir);
}

struct MakeCase {
  const char* desc;
  std::string path;                 // below the scratch directory
  int error;                        // 0 when it can be made
  std::set<std::string> afterward;  // the scratch directory's entries then
};
void PrintTo(const MakeCase& c, std::ostream* os) { *os << c.desc; }

class MakeDirectoriesTest : public ::testing::TestWithParam<MakeCase> {};

TEST_P(MakeDirectoriesTest, MakesEachComponentOrLeavesNothingNew) {
  const MakeCase& c = GetParam();
  std::string dir = MakeTempDirectory();
  WriteFileBytes(dir + "/file", "a file");
  ASSERT_EQ(mkdir((dir + "/there").c_str(), 0755), 0);
  // Relative to the scratch directory held open, as the run makes an
  // archive's folder below its target.
  HostDirectory scratch = -1;
  ASSERT_EQ(HostOpenDirectory(dir, scratch), 0);
  HostDirectory made = -1;
  EXPECT_EQ(HostMakeDirectoriesAt(scratch, c.path, made), c.error);
  HostCloseDirectory(scratch);
  if (c.error == 0) {
    // The handle is the directory made: a file made by it lands there.
    HostFile file = -1;
    ASSERT_EQ(HostCreateNewAt(made, "IN", file), 0);
    HostClose(file);
    HostCloseDirectory(made);
    struct stat st;
    EXPECT_EQ(stat((dir + "/" + c.path + "/IN").c_str(), &st), 0);
  }
  EXPECT_EQ(NamesIn(dir), c.afterward);
  if (c.path.rfind("there", 0) != 0) {
    EXPECT_EQ(NamesIn(dir + "/there"), std::set<std::string>{});
  }
  RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MakeDirectoriesTest,
    ::testing::Values(
        MakeCase{"new with its parents", "a/b/c", 0, {"a", "file", "there"}},
        MakeCase{"an existing one", "there/", 0, {"file", "there"}},
        MakeCase{"through a parent's parent", "a/../b//c", 0, {"a", "b", "file", "there"}},
        MakeCase{"a file in the way", "file/x", ENOTDIR, {"file", "there"}},
        // Made, then left again by "..", before a component that fails:
        // both taken back.
        MakeCase{"a file in the way after new ones", "n1/n2/../../file/x", ENOTDIR, {"file", "there"}},
        MakeCase{"a component too long", "n1/" + std::string(300, 'x'), ENAMETOOLONG, {"file", "there"}}),
    CaseName());

}  // namespace
