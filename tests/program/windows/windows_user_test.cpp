// kelpo.exe as a Windows user meets it: its manifest, paths past the old
// limit of 260 characters and archives named like devices. (Dates by
// Windows' own time zone: time_zone.sh, as wine takes its zone from the TZ
// it was started with.)
#include <map>
#include <set>

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "program/host/host.h"
#include "program/host/windows/host_win32.h"
#include "support/arc_writer.h"
#include "support/case_name.h"
#include "support/run_kelpo.h"
#include "program/windows/windows_test_support.h"

namespace {

TEST(WindowsProgram, CarriesAManifestForLongPathsThatAsksForNoElevation) {
  HMODULE program = LoadLibraryExW(Wide(WindowsPath(KELPO_PATH)).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr) << GetLastError();
  // Resource 1 of type 24: the manifest Windows reads to start a program.
  HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = LoadResource(program, found);
  const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(program, found));
  FreeLibrary(program);
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                          "</longPathAware>"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("processorArchitecture=\"amd64\""), std::string::npos);
}

struct ApiPathCase {
  const char* desc;
  std::string path;
  std::string want;  // "@" stands for the current directory's full path
};
void PrintTo(const ApiPathCase& c, std::ostream* os) { *os << c.desc; }
class WindowsApiPath : public ::testing::TestWithParam<ApiPathCase> {};

TEST_P(WindowsApiPath, GetsThePrefixOnlyWhereTheApiNeedsIt) {
  wchar_t here[4096];
  const DWORD length = GetCurrentDirectoryW(4096, here);
  ASSERT_GT(length, 0u);
  std::string want = GetParam().want;
  std::string current = Narrow(std::wstring(here, length));
  if (current.back() == '\\') current.pop_back();
  if (size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, current);
  EXPECT_EQ(Narrow(HostApiPath(GetParam().path)), want);
}

const std::string Long(300, 'd');
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsApiPath,
    ::testing::Values(
        ApiPathCase{"a short path as it is", "C:\\out\\READ.ME", "C:\\out\\READ.ME"},
        ApiPathCase{"a short relative path as it is", "out/READ.ME", "out/READ.ME"},
        ApiPathCase{"a long absolute path prefixed", "C:\\" + Long + "/x", "\\\\?\\C:\\" + Long + "\\x"},
        ApiPathCase{"a long path of a share prefixed", "\\\\server\\share\\" + Long,
                    "\\\\?\\UNC\\server\\share\\" + Long},
        ApiPathCase{"a long relative path made full and prefixed", Long + "\\x", "\\\\?\\@\\" + Long + "\\x"},
        ApiPathCase{"a device's name in a folder is a file there", "C:\\cd\\CON.ARC", "\\\\?\\C:\\cd\\CON.ARC"},
        ApiPathCase{"a device's name alone is a file of the current folder", "aux.arc", "\\\\?\\@\\aux.arc"},
        ApiPathCase{"a device's name loses the dots Windows drops", "C:\\cd\\LPT1.ARC.", "\\\\?\\C:\\cd\\LPT1.ARC"},
        ApiPathCase{"a device's name as a folder's is no file name", "C:\\CON\\A.ARC", "C:\\CON\\A.ARC"},
        ApiPathCase{"prefixed already", "\\\\?\\C:\\x\\NUL", "\\\\?\\C:\\x\\NUL"}),
    CaseName());

TEST(WindowsProgram, ExtractsIntoAFolderPastThreeHundredCharacters) {
  const std::string dir = MakeTempDirectory();
  std::string deep = "out";
  while (dir.size() + deep.size() < 320) deep += "\\" + std::string(40, 'f');
  KelpoRun run;
  run.args = {"-q", "-d", deep, "TEST.ARC"};
  run.files = {{"TEST.ARC", ArchiveBytes({Stored("DEEP.TXT", "deep down")})}};
  KelpoResult r = RunKelpoIn(dir, run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string file = dir + "\\" + deep + "\\DEEP.TXT";
  ASSERT_GT(file.size(), 300u);
  EXPECT_EQ(ReadFileBytes("\\\\?\\" + file), "deep down");
  // In process too, made below a held directory and written by name there.
  HostDirectory below = -1;
  ASSERT_EQ(HostMakeDirectoriesAt(HostCurrentDirectory, dir + "\\in\\" + deep, below), 0);
  HostFile out;
  ASSERT_EQ(HostCreateNewAt(below, "IN.TXT", out), 0);
  ASSERT_EQ(HostClose(out), 0);
  ASSERT_EQ(HostCreateAt(below, "IN.TXT", out), 0);
  ASSERT_EQ(HostClose(out), 0);
  HostCloseDirectory(below);
  EXPECT_TRUE(HostIsRegularFile(dir + "\\in\\" + deep + "\\IN.TXT"));
  RemoveTree("\\\\?\\" + dir);
}

// Archives made on another system under names that Windows keeps for its
// devices: found by a pattern and by a walk, named directly, listed,
// tested and extracted like any other, their folders made safe.
TEST(WindowsProgram, ArchivesNamedLikeDevicesAreArchivesLikeAnyOther) {
  const std::map<std::string, Bytes> files = {{"CON.ARC", ArchiveBytes({Stored("C.TXT", "con")})},
                                              {"nul.arc", ArchiveBytes({Stored("N.TXT", "nul")})},
                                              {"LPT1.ARC", ArchiveBytes({Stored("L.TXT", "lpt")})},
                                              {"aux.ARC", ArchiveBytes({Stored("X.TXT", "aux")})},
                                              {"PLAIN.ARC", ArchiveBytes({Stored("P.TXT", "plain")})}};
  KelpoRun tested;
  tested.args = {"-tq", "*.ARC"};
  tested.files = files;
  KelpoResult r = RunKelpo(tested);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Summary: 5 archives (5 sound"), std::string::npos) << r.out;
  tested.args = {"-rtq", "."};
  r = RunKelpo(tested);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Summary: 5 archives (5 sound"), std::string::npos) << r.out;
  for (const char* name : {"CON.ARC", "aux.arc", "con"}) {
    KelpoRun listed;
    listed.args = {"-l", name};
    listed.files = files;
    KelpoResult l = RunKelpo(listed);
    EXPECT_EQ(l.status, 0) << name << ": " << l.err;
    EXPECT_NE(l.out.find("1 member"), std::string::npos) << name << ": " << l.out;
  }
  // The classic run, named directly, extracts beside it.
  KelpoRun classic;
  classic.args = {"CON.ARC"};
  classic.files = files;
  KelpoResult c = RunKelpo(classic);
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.files["C.TXT"], "con");
  // A folder per archive, its name made safe.
  const std::string dir = MakeTempDirectory();
  for (const auto& [name, data] : files) WriteFileBytes(dir + "\\" + name, data);
  KelpoRun several;
  several.args = {"-q", "-d", "out", "*.ARC"};
  KelpoResult s = RunKelpoIn(dir, several);
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("Summary: 5 archives (5 sound"), std::string::npos) << s.out;
  EXPECT_EQ(ReadFileBytes(dir + "\\out\\_CON\\C.TXT"), "con");
  EXPECT_EQ(ReadFileBytes(dir + "\\out\\_nul\\N.TXT"), "nul");
  EXPECT_EQ(ReadFileBytes(dir + "\\out\\_LPT1\\L.TXT"), "lpt");
  EXPECT_EQ(ReadFileBytes(dir + "\\out\\_aux\\X.TXT"), "aux");
  EXPECT_EQ(ReadFileBytes(dir + "\\out\\PLAIN\\P.TXT"), "plain");
  RemoveTree(dir);
}

// In cmd single quotes are part of a name: the help shows Windows' quoting
// and paths. A backslash before a closing quote keeps the quote, which then
// swallows the rest of the line: the run says so, where it said only
// "missing archive name".
TEST(WindowsProgram, SpeaksInTheQuotingAndPathsOfWindows) {
  KelpoRun help;
  help.args = {"--help"};
  KelpoResult h = RunKelpo(help);
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("a quoted pattern such as \"*.arc\""), std::string::npos) << h.out;
  EXPECT_EQ(h.out.find("'*.arc'"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("-d C:\\Out"), std::string::npos) << h.out;
  KelpoRun swallowed;
  // What the C runtime makes of: kelpo -d "C:\Out Dir\" TEST.ARC
  swallowed.args = {"-d", "C:\\Out Dir\" TEST.ARC"};
  KelpoResult s = RunKelpo(swallowed);
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err,
            "kelpo: 'C:\\Out Dir\" TEST.ARC': a backslash before a closing quote keeps the quote; leave that "
            "backslash out, as in \"C:\\Out Dir\"\nTry 'kelpo --help' for more information.\n");
}

}  // namespace
