// Member names as Windows file names: the pure rules, the same on every host.
#include "main/windows_names.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/win32_device_names.h"
#include "main/output_file.h"
#include "support/case_name.h"

namespace {

// Pins how an archive member's name becomes a file name, from the table-driven ToWindowsFileName
// through the device-word test, the folder rule and the messages, up to FileNameOf. Those lower
// functions are called directly, with expectations that do not depend on the host; just the
// FileNameOf test branches on NamesForWindows. Everything works on strings, so no file is created,
// and the tests share no changing state and can run in any order.
struct WindowsNameCase {
  const char* desc;
  std::string member;  // the member's name, cut to its last component
  std::string want;    // the file name, UTF-8 spelt out in bytes
  bool renamed;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; a failure then shows the description.
void PrintTo(const WindowsNameCase& c, std::ostream* os) { *os << c.desc; }

class WindowsNameTest : public ::testing::TestWithParam<WindowsNameCase> {};

TEST_P(WindowsNameTest, GivesTheFileName) {
  WindowsFileName file = ToWindowsFileName(GetParam().member);
  EXPECT_EQ(file.name, GetParam().want);
  EXPECT_EQ(file.renamed, GetParam().renamed);
}

// `renamed` does not mean that the bytes differ: code page 437 conversion and underscores for
// forbidden characters leave it false, while a device prefix or a replaced trailing dot or space
// sets it. Both can apply, as "NUL." gives "_NUL_". Trailing characters are replaced one for one,
// so "NAME. ." ends in three underscores. The control characters are written in octal because a
// hex escape would swallow the B or C after it.
const WindowsNameCase WindowsNameCases[] = {
    {"a plain name stays", "READ.ME", "READ.ME", false},
    {"lower case stays", "read.me", "read.me", false},
    {"0x8E is capital A with diaeresis", "\x8EPFEL.TXT", "\xC3\x84PFEL.TXT", false},
    {"box drawing and Greek", "\xC9\xCD\xBB\xE0", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xCE\xB1", false},
    {"controls become underscores", "A\001B\037C\177", "A_B_C_", false},
    {"what a Windows name cannot hold", "a<b>c:d\"e|f?g*h\\i/j", "a_b_c_d_e_f_g_h_i_j", false},
    {"NUL alone", "NUL", "_NUL", true},
    {"NUL with an extension", "NUL.TXT", "_NUL.TXT", true},
    {"con in lower case", "con", "_con", true},
    {"Prn in mixed case with two extensions", "Prn.Tar.Gz", "_Prn.Tar.Gz", true},
    {"AUX with spaces before the dot", "AUX  .DAT", "_AUX  .DAT", true},
    {"COM1", "COM1", "_COM1", true},
    {"com9 with an extension", "com9.log", "_com9.log", true},
    {"LPT1", "LPT1.PRN", "_LPT1.PRN", true},
    {"LPT0", "LPT0", "_LPT0", true},
    {"COM with superscript two (0xFD)", "COM\xFD", "_COM\xC2\xB2", true},
    {"CONIN$", "CONIN$", "_CONIN$", true},
    {"CONOUT$ with an extension", "conout$.txt", "_conout$.txt", true},
    {"COM10 is no device", "COM10", "COM10", false},
    {"LPT alone is no device", "LPT", "LPT", false},
    {"CONSOLE is no device", "CONSOLE.TXT", "CONSOLE.TXT", false},
    {"NULL is no device", "NULL", "NULL", false},
    {"a device word after the dot is fine", "README.CON", "README.CON", false},
    {"a trailing dot", "NAME.", "NAME_", true},
    {"trailing dots and spaces", "NAME. .", "NAME___", true},
    {"a trailing space", "NAME ", "NAME_", true},
    {"a leading space stays", " NAME", " NAME", false},
    {"a device with a trailing dot", "NUL.", "_NUL_", true},
    {"three dots", "...", "___", true},
    {"nothing stays nothing", "", "", false},
    {"dot stays, naming no file", ".", ".", false},
    {"dot dot stays, naming no file", "..", "..", false},
};
INSTANTIATE_TEST_SUITE_P(Names, WindowsNameTest, ::testing::ValuesIn(WindowsNameCases), CaseName());

TEST(WindowsDeviceNames, TakeEveryPortNumberAndNoOtherWord) {
  for (char digit = '0'; digit <= '9'; ++digit) {
    // The std::string is needed: adding a char to a bare literal would move the pointer instead of
    // appending the digit.
    EXPECT_TRUE(win32_names::IsDeviceName(std::string("COM") + digit)) << digit;
    EXPECT_TRUE(win32_names::IsDeviceName(std::string("lpt") + digit + ".x")) << digit;
  }
  // These names are UTF-8: the last ends in U+00B4, the character just after superscript three
  // (U+00B3).
  for (const char* name : {"COMA", "LPTX", "CO", "", ".", "NU", "AUXX", "CONIN", "COM\xC2\xB4"}) {
    EXPECT_FALSE(win32_names::IsDeviceName(name)) << name;
  }
}

// The folder of an archive named like a device, or with a drive in front,
// must be a directory of its own on Windows.
TEST(WindowsFolderNames, MakeADirectoryOfEveryComponent) {
  // Folder parts come in as UTF-8, so the two bytes C3 84 pass unchanged; ToWindowsFileName would
  // convert each byte from code page 437.
  const std::pair<std::string, std::string> cases[] = {
      {"GAMES", "GAMES"}, {"NUL", "_NUL"},   {"com1", "_com1"}, {"C:DOCS", "C_DOCS"},
      {"OLD.", "OLD_"},   {"\xC3\x84PFEL", "\xC3\x84PFEL"}, {".", "."}, {"", ""},
  };
  for (const auto& [part, want] : cases) EXPECT_EQ(ToWindowsFolderName(part), want) << part;
}

TEST(WindowsNames, TheLineSaysUnderWhichNameTheMemberWasWritten) {
  WindowsFileName file = ToWindowsFileName("NUL.TXT");
  EXPECT_EQ(RenamedLine("NUL.TXT", file.name), "Writing NUL.TXT as _NUL.TXT: Windows cannot keep its name");
  // The reason omits the member's name, since the modern run's message already puts it in front.
  EXPECT_EQ(RenamedReason(file.name), "written as _NUL.TXT: Windows cannot keep its name");
}

// The one place where the engine turns a member's name into its file's:
// the Windows rule on Windows alone, code page 437 there always, elsewhere
// only as asked.
TEST(MemberFileNames, TakeTheWindowsRuleOnWindowsAloneAndCodePage437AsAsked) {
  // The directory is left on here because FileNameOf cuts the name to its last component itself.
  const MemberFileName device = FileNameOf("DIR\\NUL.TXT", false);
  const MemberFileName accented = FileNameOf("\x8EPFEL.TXT", false);
  const MemberFileName asked = FileNameOf("\x8EPFEL.TXT", true);
  EXPECT_EQ(asked.name, "\xC3\x84PFEL.TXT");
  EXPECT_FALSE(asked.renamed);
  if (NamesForWindows) {
    EXPECT_EQ(device.name, "_NUL.TXT");
    EXPECT_TRUE(device.renamed);
    EXPECT_EQ(accented.name, "\xC3\x84PFEL.TXT");
  } else {
    EXPECT_EQ(device.name, "NUL.TXT");
    EXPECT_FALSE(device.renamed);
    // Without the request the raw byte 0x8E is kept.
    EXPECT_EQ(accented.name, "\x8EPFEL.TXT");
  }
  EXPECT_FALSE(accented.renamed);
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
