// The walk of -r: which files of a tree it reaches, in which order, and which
// of them it takes for archives by their content.
#include "main/tree_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "host/host.h"
#include "support/arc_writer.h"
#include "support/run_kelpo.h"

namespace {

// The same bytes go under many names and extensions in the tests below, so that a verdict can rest
// only on the content.
const Bytes Archive = ArchiveBytes({Stored("FILE_ID.DIZ", "a game"), Stored("PAC.EXE", "MZ...")});

// Each step as "A below", "- below" (not an archive) or "! below" (unreadable).
std::vector<std::string> Steps(TreeWalk& walk, const std::string& root) {
  std::vector<std::string> steps;
  WalkStep step;
  // Runs the walk to its end. One step object serves each round, so a call to Next has to leave
  // nothing stale in it from the step before.
  while (walk.Next(step)) {
    const char* mark = step.kind == WalkStep::Kind::Archive ? "A " : step.kind == WalkStep::Kind::NotArchive ? "- " : "! ";
    steps.push_back(mark + step.below);
    // The path to open is the operand joined to the path below it.
    if (!step.below.empty()) {
      // A root given with a trailing slash gets no second one: "/LINK/" and "ONE.ARC" join to
      // "/LINK/ONE.ARC". The root itself has an empty path below it and is left out of this check.
      EXPECT_EQ(step.path, root + (root.back() == '/' ? "" : "/") + step.below);
    }
  }
  return steps;
}

class TreeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDirectory(); }
  void TearDown() override { RemoveTree(dir_); }
  // Creates the directories above the file first. The slash is found in any case, since the path
  // is built with one after dir_.
  void File(const std::string& below, const Bytes& bytes) {
    std::string path = dir_ + "/" + below;
    size_t slash = path.rfind('/');
    // A failed ASSERT returns from this helper alone; the test is marked as failed but runs on.
    ASSERT_EQ(HostMakeDirectories(path.substr(0, slash)), 0);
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
  // The length is given because the second byte is a NUL, at which a bare literal would end.
  File("CD/B.ARC", Bytes("\x1A\x00", 2));     // an archive without members
  File("CD/Z/deep/er/still/ONE.ARC", Archive);
  // A directory with nothing in it yields no step of its own.
  ASSERT_EQ(HostMakeDirectories(dir_ + "/CD/NOTHING"), 0);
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
  // Lies outside the root, so only a walk that followed LINKDIR could reach it.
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
  // A relative target is resolved from the directory that holds the link, here dir_.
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
  // Gives its verdict as a bool and not through EXPECT, because under root it runs in a child
  // process that can hand back only an exit status.
  auto walkAndCheck = [&] {
    TreeWalk walk(root, ContentArchiveTest());
    WalkStep step;
    if (!walk.Next(step) || step.kind != WalkStep::Kind::Unreadable || step.below != "A/LOCKED" ||
        step.error != EACCES) {
      return false;
    }
    // Each Next moves the walk on, so the order of these operands is part of the check.
    return walk.Next(step) && step.kind == WalkStep::Kind::Archive && step.below == "B.ARC" && !walk.Next(step);
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(walkAndCheck());
  } else {
    // Root lists any directory: the walk runs in a child that has become
    // nobody, in a tree that nobody may enter.
    for (const std::string& d : {dir_, dir_ + "/CD", dir_ + "/CD/A"}) ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    // The child must be able to read B.ARC, which is judged by its content.
    chmod((dir_ + "/CD/B.ARC").c_str(), 0644);
    // The group is changed before the user, since a process that has given up root may no longer
    // change its group. Status 2 tells a failed change from a failed check, which gives 1.
    EXPECT_EXIT(
        {
          if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
          _exit(walkAndCheck() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // Gives back the access that RemoveTree needs to empty the directory when it runs without root.
  chmod((dir_ + "/CD/A/LOCKED").c_str(), 0700);
}

TEST_F(TreeWalkTest, NoDepthOfTreeExhaustsTheStack) {
  std::string below;
  // Ends in a slash, so that X.ARC can be appended directly.
  for (int i = 0; i < 300; ++i) below += "d/";
  File("CD/" + below + "X.ARC", Archive);
  std::string root = dir_ + "/CD";
  TreeWalk walk(root, ContentArchiveTest());
  EXPECT_EQ(Steps(walk, root), std::vector<std::string>{"A " + below + "X.ARC"});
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
