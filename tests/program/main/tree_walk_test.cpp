// The walk of -r: which files of a tree it reaches, in which order, and which
// of them it takes for archives by their content.
#include "program/main/tree_walk.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "program/host/host.h"
#include "support/arc_writer.h"
#include "support/run_kelpo.h"
#include "support/make_directories.h"

namespace {

const Bytes Archive = ArchiveBytes({Stored("FILE_ID.DIZ", "a game"), Stored("PAC.EXE", "MZ...")});

// Each step as "A below", "- below" (not an archive) or "! below" (unreadable).
std::vector<std::string> Steps(TreeWalk& walk, const std::string& root) {
  std::vector<std::string> steps;
  WalkStep step;
  while (walk.Next(step)) {
    const char* mark = step.kind == WalkStep::Kind::Archive ? "A " : step.kind == WalkStep::Kind::NotArchive ? "- " : "! ";
    steps.push_back(mark + step.below);
    // The path to open is the operand joined to the path below it.
    if (!step.below.empty()) {
      EXPECT_EQ(step.path, root + (root.back() == '/' ? "" : "/") + step.below);
    }
  }
  return steps;
}

class TreeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDirectory(); }
  void TearDown() override { RemoveTree(dir_); }
  void File(const std::string& below, const Bytes& bytes) {
    std::string path = dir_ + "/" + below;
    size_t slash = path.rfind('/');
    ASSERT_EQ(MakeDirectories(path.substr(0, slash)), 0);
    WriteFileBytes(path, bytes);
  }
  std::string dir_;
};

TEST_F(TreeWalkTest, WalksDepthFirstInByteOrderAndJudgesByContent) {
  File("CD/GAMES/PAC.ARC", Archive);
  File("CD/GAMES/PACMAN", Archive);          // no extension
  File("CD/GAMES/DIG.ARK", Archive);         // another extension
  File("CD/GAMES/README.TXT", "not one\n");
  File("CD/GAMES/ARCADE/x.pak", Archive);
  File("CD/a.arc", "renamed text, not an archive");
  File("CD/EMPTY.ARC", "");
  File("CD/B.ARC", Bytes("\x1A\x00", 2));     // an archive without members
  File("CD/Z/deep/er/still/ONE.ARC", Archive);
  ASSERT_EQ(MakeDirectories(dir_ + "/CD/NOTHING"), 0);
  std::string root = dir_ + "/CD";
  TreeWalk walk(root, ContentArchiveTest());
  EXPECT_EQ(Steps(walk, root), (std::vector<std::string>{
                                   "A B.ARC",
                                   "- EMPTY.ARC",
                                   "A GAMES/ARCADE/x.pak",
                                   "A GAMES/DIG.ARK",
                                   "A GAMES/PAC.ARC",
                                   "A GAMES/PACMAN",
                                   "- GAMES/README.TXT",
                                   "A Z/deep/er/still/ONE.ARC",
                                   "- a.arc",
                               }));
  WalkStep step;
  EXPECT_FALSE(walk.Next(step)) << "a walk that is over stays over";
}

TEST_F(TreeWalkTest, FollowsNoLinkAndPassesOverAllButRegularFiles) {
  File("CD/REAL.ARC", Archive);
  File("ELSEWHERE/OUT.ARC", Archive);
  ASSERT_EQ(symlink((dir_ + "/ELSEWHERE").c_str(), (dir_ + "/CD/LINKDIR").c_str()), 0);
  ASSERT_EQ(symlink("REAL.ARC", (dir_ + "/CD/LINK.ARC").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir_ + "/CD/DANGLING").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/CD/FIFO").c_str(), 0600), 0);
  std::string root = dir_ + "/CD";
  TreeWalk walk(root, ContentArchiveTest());
  // The pipe is never opened: a walk that opened it would hang here.
  EXPECT_EQ(Steps(walk, root), std::vector<std::string>{"A REAL.ARC"});
}

TEST_F(TreeWalkTest, ListsARootThatIsALinkToADirectory) {
  File("CD/ONE.ARC", Archive);
  ASSERT_EQ(symlink("CD", (dir_ + "/LINK").c_str()), 0);
  std::string root = dir_ + "/LINK/";
  TreeWalk walk(root, ContentArchiveTest());
  EXPECT_EQ(Steps(walk, root), std::vector<std::string>{"A ONE.ARC"});
}

TEST_F(TreeWalkTest, ARootThatCannotBeListedIsOneStep) {
  std::string root = dir_ + "/MISSING";
  TreeWalk walk(root, ContentArchiveTest());
  WalkStep step;
  ASSERT_TRUE(walk.Next(step));
  EXPECT_EQ(step.kind, WalkStep::Kind::Unreadable);
  EXPECT_EQ(step.path, root);
  EXPECT_EQ(step.below, "");
  EXPECT_EQ(step.error, ENOENT);
  EXPECT_FALSE(walk.Next(step));
}

TEST_F(TreeWalkTest, ADirectoryThatCannotBeListedIsReportedAndTheWalkGoesOn) {
  File("CD/A/LOCKED/X.ARC", Archive);
  File("CD/B.ARC", Archive);
  ASSERT_EQ(chmod((dir_ + "/CD/A/LOCKED").c_str(), 0), 0);
  std::string root = dir_ + "/CD";
  auto walkAndCheck = [&] {
    TreeWalk walk(root, ContentArchiveTest());
    WalkStep step;
    if (!walk.Next(step) || step.kind != WalkStep::Kind::Unreadable || step.below != "A/LOCKED" ||
        step.error != EACCES) {
      return false;
    }
    return walk.Next(step) && step.kind == WalkStep::Kind::Archive && step.below == "B.ARC" && !walk.Next(step);
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(walkAndCheck());
  } else {
    // Root lists any directory: the walk runs in a child that has become
    // nobody, in a tree that nobody may enter.
    for (const std::string& d : {dir_, dir_ + "/CD", dir_ + "/CD/A"}) ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    chmod((dir_ + "/CD/B.ARC").c_str(), 0644);
    EXPECT_EXIT(
        {
          if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
          _exit(walkAndCheck() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  chmod((dir_ + "/CD/A/LOCKED").c_str(), 0700);
}

TEST_F(TreeWalkTest, NoDepthOfTreeExhaustsTheStack) {
  std::string below;
  for (int i = 0; i < 300; ++i) below += "d/";
  File("CD/" + below + "X.ARC", Archive);
  std::string root = dir_ + "/CD";
  TreeWalk walk(root, ContentArchiveTest());
  EXPECT_EQ(Steps(walk, root), std::vector<std::string>{"A " + below + "X.ARC"});
}

// The descriptors this process has open.
size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// A chain of `depth` directories "d" below `root`, with an archive at the
// bottom and one halfway, made by handles: the path is longer than any
// call takes whole.
void MakeDeepTree(const std::string& root, int depth, const Bytes& archive) {
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(at, "d", 0755), 0) << i;
    int next = openat(at, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(at);
    at = next;
    if (i == depth / 2 || i == depth - 1) {
      int file = openat(at, "X.ARC", O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(file, 0);
      ASSERT_EQ(write(file, archive.data(), archive.size()), static_cast<ssize_t>(archive.size()));
      close(file);
    }
  }
  close(at);
}

// Removes what MakeDeepTree made, by handles again: down to the bottom,
// then up by "..", each directory removed from the one above.
void RemoveDeepTree(const std::string& root) {
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  int depth = 0;
  for (int next; (next = openat(at, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW)) >= 0; ++depth) {
    unlinkat(next, "X.ARC", 0);
    close(at);
    at = next;
  }
  for (; depth > 0; --depth) {
    int up = openat(at, "..", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(up, 0);
    close(at);
    at = up;
    ASSERT_EQ(unlinkat(at, "d", AT_REMOVEDIR), 0);
  }
  close(at);
  RemoveTree(root);
}

struct DeepCase {
  const char* desc;
  int depth;
};
void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.desc; }

class DeepWalkTest : public ::testing::TestWithParam<DeepCase> {};

// Past PATH_MAX and far past the descriptors a process may hold: every
// archive is found, and opened again later, with a bounded number of
// descriptors open all the while.
TEST_P(DeepWalkTest, ATreeDeeperThanAnyPathIsWalkedWithFewDescriptors) {
  const int depth = GetParam().depth;
  // In memory where the machine has it: ten thousand directories made and
  // removed on a disk take seconds of journal.
  struct stat shm;
  const bool inMemory = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0;
  char pattern[] = "/dev/shm/kelpo-deep-XXXXXX";
  const std::string dir = inMemory && mkdtemp(pattern) != nullptr ? std::string(pattern) : MakeTempDirectory();
  MakeDeepTree(dir, depth, Archive);
  const size_t before = OpenDescriptors();
  size_t most = 0;
  std::vector<WalkStep> found;
  {
    TreeWalk walk(dir, ContentArchiveTest());
    WalkStep step;
    while (walk.Next(step)) {
      most = std::max(most, OpenDescriptors());
      found.push_back(step);
    }
  }
  EXPECT_LE(most, before + TreeWalk::HeldOpen + 1);
  ASSERT_EQ(found.size(), 2u);
  std::string below;
  for (int i = 0; i < depth; ++i) below += "d/";
  EXPECT_EQ(found[1].below, below + "X.ARC");
  for (const WalkStep& step : found) {
    EXPECT_EQ(step.kind, WalkStep::Kind::Archive) << WalkErrorText(step.error);
    HostFile file;
    ASSERT_EQ(OpenWalked(step.file, file), 0);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    uint64_t size = 0;
    EXPECT_TRUE(HostRegularFileSize(file, size));
    EXPECT_EQ(size, Archive.size());
    HostClose(file);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  // The program tests both and counts them, as in a shallow tree.
  KelpoRun run;
  run.args = {"-rtq", dir};
  KelpoResult r = RunKelpo(run);
  EXPECT_EQ(r.err, "");
  const std::string summary = "Summary: 2 archives (2 sound, 0 damaged, 0 not archives), 4 members (4 sound, 0 failed, 0 skipped)\n";
  // -q: the summary alone.
  EXPECT_EQ(r.out, summary);
  EXPECT_EQ(r.status, 0);
  RemoveDeepTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, DeepWalkTest,
                         ::testing::Values(DeepCase{"past_PATH_MAX_2100_deep", 2100},
                                           DeepCase{"ten_thousand_deep", 10000}),
                         [](const auto& info) { return std::string(info.param.desc); });

// What stands under a walked archive's name by the time it is opened again:
// only the very file the walk found is opened, and nothing else is waited
// on or gone through.
struct PlantCase {
  const char* desc;
  std::function<void(const std::string& cd, const std::string& outside)> plant;
};
void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.desc; }

class WalkedFileSwapTest : public ::testing::TestWithParam<PlantCase> {};

TEST_P(WalkedFileSwapTest, IsOpenedAgainOnlyAsTheFileTheWalkFound) {
  const std::string dir = MakeTempDirectory();
  const std::string cd = dir + "/CD", outside = dir + "/OUT";
  ASSERT_EQ(MakeDirectories(cd + "/SUB"), 0);
  ASSERT_EQ(MakeDirectories(outside + "/SUB"), 0);
  WriteFileBytes(cd + "/SUB/Z.ARC", Archive);
  WriteFileBytes(outside + "/SUB/Z.ARC", Archive);
  WriteFileBytes(outside + "/Z.ARC", Archive);
  TreeWalk walk(cd, ContentArchiveTest());
  WalkStep step;
  ASSERT_TRUE(walk.Next(step));
  ASSERT_EQ(step.kind, WalkStep::Kind::Archive);
  GetParam().plant(cd, outside);
  HostFile file = -1;
  // A pipe opened to read would wait here for a writer.
  EXPECT_EQ(OpenWalked(step.file, file), HostNotAsWalked);
  EXPECT_EQ(file, -1);
  RemoveTree(dir);
}

const std::string Z = "/SUB/Z.ARC";
INSTANTIATE_TEST_SUITE_P(
    Table, WalkedFileSwapTest,
    ::testing::Values(
        PlantCase{"a_pipe", [](const std::string& cd, const std::string&) {
                    ASSERT_EQ(unlink((cd + Z).c_str()), 0);
                    ASSERT_EQ(mkfifo((cd + Z).c_str(), 0600), 0);
                  }},
        PlantCase{"a_link_to_a_file_outside", [](const std::string& cd, const std::string& outside) {
                    ASSERT_EQ(unlink((cd + Z).c_str()), 0);
                    ASSERT_EQ(symlink((outside + "/Z.ARC").c_str(), (cd + Z).c_str()), 0);
                  }},
        PlantCase{"another_file", [](const std::string& cd, const std::string& outside) {
                    ASSERT_EQ(rename((outside + "/Z.ARC").c_str(), (cd + Z).c_str()), 0);
                  }},
        PlantCase{"its_folder_swapped_for_a_link", [](const std::string& cd, const std::string& outside) {
                    ASSERT_EQ(rename((cd + "/SUB").c_str(), (cd + "/OLD").c_str()), 0);
                    ASSERT_EQ(symlink((outside + "/SUB").c_str(), (cd + "/SUB").c_str()), 0);
                  }},
        PlantCase{"the_root_swapped_for_a_link", [](const std::string& cd, const std::string& outside) {
                    ASSERT_EQ(rename(cd.c_str(), (cd + ".old").c_str()), 0);
                    ASSERT_EQ(symlink(outside.c_str(), cd.c_str()), 0);
                  }}),
    [](const auto& info) { return std::string(info.param.desc); });

// A file that cannot be opened or read is a step of its own, with its
// reason, like a folder that cannot be listed.
TEST_F(TreeWalkTest, AFileThatCannotBeOpenedOrReadIsAStepWithItsReason) {
  File("CD/LOCKED.ARC", Archive);
  File("CD/OPEN.ARC", Archive);
  ASSERT_EQ(chmod((dir_ + "/CD/LOCKED.ARC").c_str(), 0), 0);
  const std::string root = dir_ + "/CD";
  int reads = 0;
  // A read error of the disc, on the second file read.
  ArchiveTest failing = [&](HostFile file, int& readError) {
    if (++reads == 2) {
      readError = EIO;
      return false;
    }
    return ContentArchiveTest()(file, readError);
  };
  auto walkAndCheck = [&] {
    TreeWalk walk(root, failing);
    WalkStep step;
    return walk.Next(step) && step.kind == WalkStep::Kind::Unreadable && step.below == "LOCKED.ARC" &&
           step.error == EACCES && walk.Next(step) && step.kind == WalkStep::Kind::Unreadable &&
           step.below == "OPEN.ARC" && step.error == EIO && !walk.Next(step);
  };
  if (geteuid() != 0) {
    reads = 1;
    EXPECT_TRUE(walkAndCheck());
  } else {
    for (const std::string& d : {dir_, root}) ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    EXPECT_EXIT(
        {
          if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
          reads = 1;
          _exit(walkAndCheck() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(TreeWalkTest, SalvageIsAskedOnlyAboutFilesThatDoNotBeginAsArchives) {
  File("CD/GAMES.EXE", "MZ stub" + Archive);
  File("CD/PLAIN.ARC", Archive);
  File("CD/TEXT.TXT", "text");
  File("CD/EMPTY", "");
  // Asked about the open file: its size tells the files apart.
  std::vector<uint64_t> asked;
  auto salvage = [&](HostFile file) {
    uint64_t size = 0;
    EXPECT_TRUE(HostRegularFileSize(file, size));
    asked.push_back(size);
    return size > 4 + 7;
  };
  std::string root = dir_ + "/CD";
  TreeWalk walk(root, ContentArchiveTest(salvage));
  EXPECT_EQ(Steps(walk, root), (std::vector<std::string>{"- EMPTY", "A GAMES.EXE", "A PLAIN.ARC", "- TEXT.TXT"}));
  // An empty file holds nothing to find.
  EXPECT_EQ(asked, (std::vector<uint64_t>{7 + Archive.size(), 4}));
}

}  // namespace
