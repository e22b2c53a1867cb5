// The program's names on Windows: the device names the host layer refuses,
// folders, the words for a renamed member, and which rules the program
// takes; the pure rules, the same on every host.
#include "program/windows/windows_names.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/members/win32_device_names.h"
#include "kelpo/members.h"
#include "program/main/output_file.h"
#include "support/case_name.h"

namespace {

TEST(WindowsDeviceNames, TakeEveryPortNumberAndNoOtherWord) {
  for (char digit = '0'; digit <= '9'; ++digit) {
    EXPECT_TRUE(kelpo::win32_names::IsDeviceName(std::string("COM") + digit)) << digit;
    EXPECT_TRUE(kelpo::win32_names::IsDeviceName(std::string("lpt") + digit + ".x")) << digit;
  }
  for (const char* name : {"COMA", "LPTX", "CO", "", ".", "NU", "AUXX", "CONIN", "COM\xC2\xB4"}) {
    EXPECT_FALSE(kelpo::win32_names::IsDeviceName(name)) << name;
  }
}

// The folder of an archive named like a device, or with a drive in front,
// must be a directory of its own on Windows.
TEST(WindowsFolderNames, MakeADirectoryOfEveryComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"GAMES", "GAMES"}, {"NUL", "_NUL"},   {"com1", "_com1"}, {"C:DOCS", "C_DOCS"},
      {"OLD.", "OLD_"},   {"\xC3\x84PFEL", "\xC3\x84PFEL"}, {".", "."}, {"", ""},
  };
  for (const auto& [part, want] : cases) EXPECT_EQ(ToWindowsFolderName(part), want) << part;
}

TEST(WindowsNames, TheLineSaysUnderWhichNameTheMemberWasWritten) {
  const kelpo::SafeName file = kelpo::MemberFileName("NUL.TXT", kelpo::FileNameRules::Windows);
  EXPECT_EQ(RenamedLine("NUL.TXT", file.name), "Writing NUL.TXT as _NUL.TXT: Windows cannot keep its name");
  EXPECT_EQ(RenamedReason(file.name), "written as _NUL.TXT: Windows cannot keep its name");
}

// The one place where the engine turns a member's name into its file's:
// the Windows rule on Windows alone, code page 437 there always, elsewhere
// only as asked.
TEST(MemberFileNames, TakeTheWindowsRuleOnWindowsAloneAndCodePage437AsAsked) {
  const kelpo::SafeName device = FileNameOf("DIR\\NUL.TXT", false);
  const kelpo::SafeName accented = FileNameOf("\x8EPFEL.TXT", false);
  const kelpo::SafeName asked = FileNameOf("\x8EPFEL.TXT", true);
  EXPECT_EQ(asked.name, "\xC3\x84PFEL.TXT");
  EXPECT_FALSE(asked.renamed);
  if (NamesForWindows) {
    EXPECT_EQ(device.name, "_NUL.TXT");
    EXPECT_TRUE(device.renamed);
    EXPECT_EQ(accented.name, "\xC3\x84PFEL.TXT");
  } else {
    EXPECT_EQ(device.name, "NUL.TXT");
    EXPECT_FALSE(device.renamed);
    EXPECT_EQ(accented.name, "\x8EPFEL.TXT");
  }
  EXPECT_FALSE(accented.renamed);
}

// A name typed at the question: the line up to its first NUL, CR or LF, its
// last component, and on Windows the name Windows stores, so that the run
// checks its own files against the name that is really made.
TEST(TypedFileNames, AreTheNameTheFileSystemStores) {
  struct Typed {
    std::string typed, onWindows, elsewhere;
    bool renamedOnWindows;  // told apart: Windows would cut or open something else
  };
  const Typed cases[] = {
      {"NEW.TXT", "NEW.TXT", "NEW.TXT", false},
      {std::string("AB\0ZZ", 5), "AB", "AB", false},
      {"NEW.TXT\r", "NEW.TXT", "NEW.TXT", false},
      {"A\rB\nC", "A", "A", false},
      {"../sub/OTHER.ME", "OTHER.ME", "OTHER.ME", false},
      {"AB.", "AB_", "AB.", true},
      {"AB ", "AB_", "AB ", true},
      {"con", "_con", "con", true},
      {"a?b\tc", "a_b_c", "a?b\tc", false},
      {"\xC3\x84PFEL", "\xC3\x84PFEL", "\xC3\x84PFEL", false},
      {std::string("\0AB", 3), "", "", false},
  };
  for (const Typed& c : cases) {
    const kelpo::SafeName file = TypedFileName(c.typed);
    EXPECT_EQ(file.name, NamesForWindows ? c.onWindows : c.elsewhere) << c.typed;
    EXPECT_EQ(file.renamed, NamesForWindows && c.renamedOnWindows) << c.typed;
  }
}

// The name of a second file or folder of one name: the number before the
// extension, so that the program that opens the first opens it too.
TEST(SecondFileNames, TakeTheNumberBeforeTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"README.TXT", "README (2).TXT"}, {"GAME", "GAME (2)"},         {"A.TAR.GZ", "A.TAR (2).GZ"},
      {".profile", ".profile (2)"},     {"NAME.", "NAME (2)."},       {"A_B", "A_B (2)"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(NumberedName(name, 2), want) << name;
  EXPECT_EQ(NumberedName("README.TXT", 12), "README (12).TXT");
}

// Files dragged onto the program in Explorer: run in the first one's folder,
// each archive into a folder named after it, beside it.
struct DroppedCase {
  const char* desc;
  std::vector<std::string> operands;
  std::optional<DroppedFilesRun> want;
};
void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.desc; }
class DroppedFiles : public ::testing::TestWithParam<DroppedCase> {};

TEST_P(DroppedFiles, RunBesideTheFirstFile) {
  const std::optional<DroppedFilesRun> got = RunOfDroppedFiles(GetParam().operands);
  ASSERT_EQ(got.has_value(), GetParam().want.has_value());
  if (!got) return;
  EXPECT_EQ(got->directory, GetParam().want->directory);
  EXPECT_EQ(got->arguments, GetParam().want->arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DroppedFiles,
    ::testing::Values(
        DroppedCase{"one archive", {"C:\\Users\\Ann\\Downloads\\GAME.ARC"},
                    DroppedFilesRun{"C:\\Users\\Ann\\Downloads", {"-r", "GAME.ARC"}}},
        DroppedCase{"two of one folder",
                    {"C:\\Users\\Ann\\Downloads\\GAME.ARC", "C:\\Users\\Ann\\Downloads\\TOOLS.ARC"},
                    DroppedFilesRun{"C:\\Users\\Ann\\Downloads", {"-r", "GAME.ARC", "TOOLS.ARC"}}},
        DroppedCase{"one of another folder keeps its path",
                    {"D:\\CD\\A.ARC", "D:\\CD\\SUB\\B.ARC"},
                    DroppedFilesRun{"D:\\CD", {"-r", "A.ARC", "D:\\CD\\SUB\\B.ARC"}}},
        DroppedCase{"at a drive's root", {"E:\\DISK.ARC"}, DroppedFilesRun{"E:\\", {"-r", "DISK.ARC"}}},
        DroppedCase{"on a share", {"\\\\nas\\files\\OLD.ARC"},
                    DroppedFilesRun{"\\\\nas\\files", {"-r", "OLD.ARC"}}},
        DroppedCase{"a name like an option stays a full path", {"C:\\x\\-r.arc"},
                    DroppedFilesRun{"C:\\x", {"-r", "C:\\x\\-r.arc"}}},
        DroppedCase{"an option is no dropped file", {"-t", "C:\\x\\A.ARC"}, std::nullopt},
        DroppedCase{"a name typed in a console", {"A.ARC"}, std::nullopt},
        DroppedCase{"nothing dropped: a double-click", {}, std::nullopt}),
    CaseName());

}  // namespace
