// The folder of its own that each archive of a run goes into.
#include "program/main/archive_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <vector>

#include "support/case_name.h"
#include "support/run_kelpo.h"
#include "support/make_directories.h"

namespace {

struct NameCase {
  const char* desc;
  std::string archive;
  std::string folder;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.desc; }

class FolderNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FolderNameTest, DropsTheLastExtensionOnly) { EXPECT_EQ(FolderNameOf(GetParam().archive), GetParam().folder); }

const NameCase NameCases[] = {
    {"an archive", "PAC.ARC", "PAC"},
    {"another extension", "GAMES.EXE", "GAMES"},
    {"only the last extension", "A.B.ARC", "A.B"},
    {"no extension", "README", "README"},
    {"a leading dot is no extension", ".hidden", ".hidden"},
    {"a trailing dot is no extension", "FOO.", "FOO."},
    {"a version number with a blank is no extension", "V1.0 final293", "V1.0 final293"},
    {"more than three letters are no extension", "A.LONGER", "A.LONGER"},
    {"letters and digits are", "NAME.A1", "NAME"},
    {"a sign is not", "X.T-Z", "X.T-Z"},
    {"directories kept", "GAMES/ARCADE/PAC.ARC", "GAMES/ARCADE/PAC"},
    {"a dot in a directory is not the extension", "V1.0/README", "V1.0/README"},
    {"a name that would be left a dot", "..ARC", "..ARC"},
    {"a name that would be left two dots", "...ARC", "...ARC"},
    {"lower case kept", "pac.arc", "pac"},
};

INSTANTIATE_TEST_SUITE_P(Table, FolderNameTest, ::testing::ValuesIn(NameCases), CaseName());

// One run's folders, each archive in turn, over a directory whose entries
// are `taken`.
struct FoldersCase {
  const char* desc;
  std::string target;
  std::map<std::string, HostEntry> taken;
  std::vector<std::string> archives;
  std::vector<std::string> want;  // each folder's path, "*" after a suffixed one
};
void PrintTo(const FoldersCase& c, std::ostream* os) { *os << c.desc; }

class ArchiveFoldersTest : public ::testing::TestWithParam<FoldersCase> {};

TEST_P(ArchiveFoldersTest, GivesEachArchiveAFolderOfItsOwn) {
  const FoldersCase& c = GetParam();
  ArchiveFolders folders(c.target, [&](const std::string& path) {
    auto it = c.taken.find(path);
    return it == c.taken.end() ? HostEntry::Missing : it->second;
  });
  std::vector<std::string> got;
  for (const std::string& archive : c.archives) {
    ArchiveFolders::Folder f = folders.For(archive);
    got.push_back(f.path + (f.suffixed ? "*" : ""));
    EXPECT_EQ(f.suffixed, f.path != f.wanted) << f.path << " wanted " << f.wanted;
  }
  EXPECT_EQ(got, c.want);
}

using E = HostEntry;

const FoldersCase FoldersCases[] = {
    {"into the target", "out", {}, {"PAC.ARC", "DOC.ARC"}, {"out/PAC", "out/DOC"}},
    {"the current directory", "", {}, {"PAC.ARC"}, {"PAC"}},
    {"a target with a trailing slash", "out/", {}, {"PAC.ARC"}, {"out/PAC"}},
    {"a walk keeps the path below the operand", "out", {}, {"GAMES/PAC.ARC", "GAMES/DIG.ARK"},
     {"out/GAMES/PAC", "out/GAMES/DIG"}},
    {"an existing directory is used", "out", {{"out/PAC", E::Directory}}, {"PAC.ARC"}, {"out/PAC"}},
    {"a file in the way takes a suffix", "out", {{"out/PAC", E::RegularFile}}, {"PAC.ARC"}, {"out/PAC (2)*"}},
    {"a link in the way takes a suffix even to a directory", "out", {{"out/PAC", E::SymbolicLink}}, {"PAC.ARC"},
     {"out/PAC (2)*"}},
    {"a pipe in the way takes a suffix", "out", {{"out/PAC", E::Other}}, {"PAC.ARC"}, {"out/PAC (2)*"}},
    {"the first free suffix", "out", {{"out/PAC", E::RegularFile}, {"out/PAC (2)", E::RegularFile}}, {"PAC.ARC"},
     {"out/PAC (3)*"}},
    {"a suffixed directory that exists is used", "out",
     {{"out/PAC", E::RegularFile}, {"out/PAC (2)", E::Directory}}, {"PAC.ARC"}, {"out/PAC (2)*"}},
    {"two archives of one name", "out", {}, {"PAC.ARC", "PAC.EXE", "PAC"}, {"out/PAC", "out/PAC (2)*", "out/PAC (3)*"}},
    {"a file in the way of a directory step", "out", {{"out/GAMES", E::RegularFile}}, {"GAMES/PAC.ARC"},
     {"out/GAMES (2)/PAC*"}},
    {"shared directory steps are fine", "out", {}, {"A/X.ARC", "A/Y.ARC", "A/B/Z.ARC"},
     {"out/A/X", "out/A/Y", "out/A/B/Z"}},
    {"an archive's folder is no directory step of a later one", "out", {}, {"GAMES.ARC", "GAMES/PAC.ARC"},
     {"out/GAMES", "out/GAMES (2)/PAC*"}},
    {"a directory step is no folder of a later archive", "out", {}, {"GAMES/PAC.ARC", "GAMES.ARC"},
     {"out/GAMES/PAC", "out/GAMES (2)*"}},
    {"dot and empty steps are dropped", "out", {}, {"./A//B.ARC"}, {"out/A/B"}},
    {"no step leads out of the target", "out", {}, {"../../X.ARC", ".."}, {"out/X", "out/_"}},
};

INSTANTIATE_TEST_SUITE_P(Table, ArchiveFoldersTest, ::testing::ValuesIn(FoldersCases), CaseName());

TEST(ArchiveFolders, SeesWhatStandsOnDiskWithoutFollowingLinks) {
  std::string dir = MakeTempDirectory();
  WriteFileBytes(dir + "/PAC", "a file");
  ASSERT_EQ(MakeDirectories(dir + "/DOC"), 0);
  ASSERT_EQ(symlink("DOC", (dir + "/LINK").c_str()), 0);
  ArchiveFolders folders(dir);
  ArchiveFolders::Folder pac = folders.For("PAC.ARC");
  EXPECT_EQ(pac.path, dir + "/PAC (2)");
  EXPECT_EQ(pac.wanted, dir + "/PAC");
  EXPECT_TRUE(pac.suffixed);
  EXPECT_EQ(folders.For("DOC.ARC").path, dir + "/DOC");
  EXPECT_EQ(folders.For("LINK.ARC").path, dir + "/LINK (2)");
  EXPECT_EQ(folders.For("NEW.ARC").path, dir + "/NEW");
  RemoveTree(dir);
}

}  // namespace
