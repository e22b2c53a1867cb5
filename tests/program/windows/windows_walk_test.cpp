// The tree walk and the archives' folders on Windows, in process: every
// folder of a walk held by a handle and each name opened relative to it, a
// walked archive opened again only as the very file the walk found, a tree
// deeper than the walk holds handles for and longer than the old path limit,
// and an archive's folder made and left empty removed again, up to the
// directories that were there before.
#include "program/main/tree_walk.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "program/host/host.h"
#include "support/arc_writer.h"
#include "support/case_name.h"
#include "support/run_kelpo.h"
#include "support/make_directories.h"
#include "program/windows/windows_test_support.h"

namespace {

const Bytes Archive = ArchiveBytes({Stored("PAC.EXE", "MZ...")});

std::set<std::string> NamesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const Entry& entry : ListEntries(directory)) names.insert(entry.name);
  return names;
}

bool Move(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// What stands under a walked archive's name by the time it is opened again.
struct SwapCase {
  const char* desc;
  std::function<void(const std::string& cd, const std::string& outside)> plant;
  int error;
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.desc; }

class WindowsWalkedFile : public ::testing::TestWithParam<SwapCase> {};

TEST_P(WindowsWalkedFile, IsOpenedAgainOnlyAsTheFileTheWalkFound) {
  const std::string dir = MakeTempDirectory();
  const std::string cd = dir + "\\CD", outside = dir + "\\OUT";
  ASSERT_EQ(MakeDirectories(cd + "\\SUB"), 0);
  ASSERT_EQ(MakeDirectories(outside + "\\SUB"), 0);
  WriteFileBytes(cd + "\\SUB\\Z.ARC", Archive);
  WriteFileBytes(outside + "\\SUB\\Z.ARC", Archive);
  WriteFileBytes(outside + "\\Z.ARC", Archive);
  WalkStep step;
  {
    TreeWalk walk(cd, ContentArchiveTest());
    ASSERT_TRUE(walk.Next(step));
    ASSERT_EQ(step.kind, WalkStep::Kind::Archive);
    EXPECT_EQ(step.below, "SUB/Z.ARC");
    // Unplanted, it opens again.
    HostFile file = -1;
    ASSERT_EQ(OpenWalked(step.file, file), 0);
    EXPECT_EQ(HostClose(file), 0);
  }
  GetParam().plant(cd, outside);
  HostFile file = -1;
  EXPECT_EQ(OpenWalked(step.file, file), GetParam().error);
  EXPECT_EQ(file, -1);
  RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsWalkedFile,
    ::testing::Values(
        SwapCase{"another file moved over it",
                 [](const std::string& cd, const std::string& outside) {
                   ASSERT_TRUE(Move(outside + "\\Z.ARC", cd + "\\SUB\\Z.ARC"));
                 },
                 HostNotAsWalked},
        SwapCase{"its folder moved away and another put in its place",
                 [](const std::string& cd, const std::string& outside) {
                   ASSERT_TRUE(Move(cd + "\\SUB", cd + "\\SUB.OLD"));
                   ASSERT_TRUE(Move(outside + "\\SUB", cd + "\\SUB"));
                 },
                 HostNotAsWalked},
        SwapCase{"a folder in its place",
                 [](const std::string& cd, const std::string&) {
                   ASSERT_TRUE(DeleteFileW(Wide(cd + "\\SUB\\Z.ARC").c_str()));
                   ASSERT_EQ(MakeDirectories(cd + "\\SUB\\Z.ARC"), 0);
                 },
                 HostNotAsWalked},
        SwapCase{"gone",
                 [](const std::string& cd, const std::string&) {
                   ASSERT_TRUE(DeleteFileW(Wide(cd + "\\SUB\\Z.ARC").c_str()));
                 },
                 ENOENT}),
    CaseName());

// Deeper than the walk holds handles for, and its paths longer than the old
// limit of 260 characters: each folder is opened relative to the one above,
// and the walk goes back up by each one's parent, checked to be the one it
// left.
TEST(WindowsTreeWalk, WalksATreeDeeperThanItHoldsHandlesFor) {
  const std::string dir = MakeTempDirectory();
  constexpr int Depth = 150;
  std::string below;
  HostDirectory at = -1;
  ASSERT_EQ(HostOpenDirectory(dir, at), 0);
  std::set<std::string> wanted;
  for (int level = 0; level < Depth; ++level) {
    HostDirectory next = -1;
    ASSERT_EQ(HostMakeDirectoriesAt(at, "D", next), 0) << level;
    HostCloseDirectory(at);
    at = next;
    below += "D/";
    if (level % 30 == 29) {
      HostFile file;
      ASSERT_EQ(HostCreateNewAt(at, "A.ARC", file), 0);
      ASSERT_EQ(HostWriteAll(file, reinterpret_cast<const uint8_t*>(Archive.data()), Archive.size()), 0);
      ASSERT_EQ(HostClose(file), 0);
      wanted.insert(below + "A.ARC");
    }
  }
  HostCloseDirectory(at);
  WriteFileBytes(dir + "\\Z.ARC", Archive);
  wanted.insert("Z.ARC");
  ASSERT_GT(below.size(), 260u);
  TreeWalk walk(dir, ContentArchiveTest());
  std::set<std::string> found;
  WalkStep step;
  while (walk.Next(step)) {
    ASSERT_EQ(step.kind, WalkStep::Kind::Archive) << step.below << ": " << WalkErrorText(step.error);
    found.insert(step.below);
    HostFile file = -1;
    ASSERT_EQ(OpenWalked(step.file, file), 0) << step.below;
    EXPECT_EQ(HostClose(file), 0);
  }
  EXPECT_EQ(found, wanted);
  RemoveTree(dir);
}

// An archive's folder is made component by component below the target; the
// components the call made and that still hold nothing are removed again,
// the deepest first, and a folder that keeps a file stays held.
struct MadeCase {
  const char* desc;
  std::string path;
  std::vector<std::string> there;   // directories made before, below the target
  std::string fileIn;               // a file put there before the removal, if any
  std::set<std::string> leftAtTop;  // the target's names after
  std::string gone = "";            // below the target, removed
};
void PrintTo(const MadeCase& c, std::ostream* os) { *os << c.desc; }

class WindowsMadeFolders : public ::testing::TestWithParam<MadeCase> {};

TEST_P(WindowsMadeFolders, AreRemovedWhileEmptyAndOnlyThoseMade) {
  const MadeCase& c = GetParam();
  const std::string dir = MakeTempDirectory();
  for (const std::string& d : c.there) ASSERT_EQ(MakeDirectories(dir + "\\" + d), 0);
  HostDirectory target = -1;
  ASSERT_EQ(HostOpenDirectory(dir, target), 0);
  HostDirectory folder = -1;
  HostMadeFolders made;
  ASSERT_EQ(HostMakeFolderAt(target, c.path, folder, made), 0);
  if (!c.fileIn.empty()) WriteFileBytes(dir + "\\" + c.fileIn, "kept");
  const bool keptHeld = !c.fileIn.empty() && c.fileIn.rfind(c.path, 0) == 0;
  EXPECT_EQ(HostRemoveMadeFolders(folder, made), !keptHeld);
  EXPECT_TRUE(made.made.empty());
  EXPECT_EQ(NamesIn(dir), c.leftAtTop);
  if (!c.gone.empty()) {
    EXPECT_EQ(HostEntryKind(dir + "\\" + c.gone), HostEntry::Missing);
  }
  HostFile file;
  if (keptHeld) {
    // Still held, and still the place its files are made.
    ASSERT_EQ(HostCreateNewAt(folder, "MORE", file), 0);
    EXPECT_EQ(HostClose(file), 0);
    EXPECT_TRUE(HostIsRegularFile(dir + "\\" + c.path + "\\MORE"));
  } else {
    // Gone, and nothing is made in its place.
    EXPECT_EQ(HostCreateNewAt(folder, "MORE", file), EBADF);
  }
  HostCloseDirectory(folder);
  HostCloseDirectory(target);
  RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsMadeFolders,
    ::testing::Values(MadeCase{"all three made and empty", "A\\B\\C", {}, "", {}},
                      MadeCase{"below one there before", "OLD\\B\\C", {"OLD"}, "", {"OLD"}},
                      MadeCase{"a file in the folder", "A\\B\\C", {}, "A\\B\\C\\F", {"A"}},
                      MadeCase{"a file beside the folder", "A\\B\\C", {}, "A\\B\\F", {"A"}, "A\\B\\C"}),
    CaseName());

}  // namespace
