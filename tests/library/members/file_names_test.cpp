// The file a member is extracted into: the last component of its name,
// under each of the rules, and which names name no file.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kelpo/members.h"
#include "support/case_name.h"

namespace {

using kelpo::FileNameRules;

struct RulesCase {
  const char* desc;
  std::string member;
  // The file's name under the Bytes, Cp437 and Windows rules.
  std::string bytes, cp437, windows;
  bool renamedOnWindows;
};
void PrintTo(const RulesCase& c, std::ostream* os) { *os << c.desc; }

class MemberFileNameTest : public ::testing::TestWithParam<RulesCase> {};

TEST_P(MemberFileNameTest, IsTheTailUnderEachRule) {
  const RulesCase& c = GetParam();
  const kelpo::SafeName bytes = kelpo::MemberFileName(c.member, FileNameRules::Bytes);
  const kelpo::SafeName cp437 = kelpo::MemberFileName(c.member, FileNameRules::Cp437);
  const kelpo::SafeName windows = kelpo::MemberFileName(c.member, FileNameRules::Windows);
  EXPECT_EQ(bytes.name, c.bytes);
  EXPECT_EQ(cp437.name, c.cp437);
  EXPECT_EQ(windows.name, c.windows);
  EXPECT_FALSE(bytes.renamed);
  EXPECT_FALSE(cp437.renamed);
  EXPECT_EQ(windows.renamed, c.renamedOnWindows);
  EXPECT_EQ(kelpo::MemberNameTail(c.member), c.bytes);
}

// `piece` `count` times over.
std::string Times(int count, std::string_view piece) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

const RulesCase MemberFileNameCases[] = {
    {"a plain name", "README.TXT", "README.TXT", "README.TXT", "README.TXT", false},
    {"a DOS directory part goes", "..\\X1", "X1", "X1", "X1", false},
    {"a Unix one too", "../X2", "X2", "X2", "X2", false},
    {"a drive", "C:X4", "X4", "X4", "X4", false},
    {"a drive and directories", "C:\\D\\X7", "X7", "X7", "X7", false},
    {"code page 437 as asked", "\x8EPFEL.TXT", "\x8EPFEL.TXT", "\xC3\x84PFEL.TXT", "\xC3\x84PFEL.TXT", false},
    {"a control", "A\x01" "B", "A\x01" "B", "A_B", "A_B", false},
    {"a device's name only on Windows", "DIR\\NUL.TXT", "NUL.TXT", "NUL.TXT", "_NUL.TXT", true},
    {"a trailing dot only on Windows", "NAME.", "NAME.", "NAME.", "NAME_", true},
    {"at most 79 bytes", Times(100, "A"), Times(79, "A"), Times(79, "A"), Times(79, "A"), false},
    {"the limit counts bytes, before code page 437", Times(80, "\x8E"), Times(79, "\x8E"), Times(79, "\xC3\x84"),
     Times(79, "\xC3\x84"), false},
    {"a directory leaves nothing", "DIR\\", "", "", "", false},
    {"dot dot stays, naming no file", "..\\..", "..", "..", "..", false},
};

INSTANTIATE_TEST_SUITE_P(Table, MemberFileNameTest, ::testing::ValuesIn(MemberFileNameCases), CaseName());

TEST(FileNames, OnlyNothingDotAndDotDotNameNoFile) {
  for (const char* name : {"", ".", ".."}) EXPECT_FALSE(kelpo::IsFileName(name)) << name;
  for (const char* name : {"...", ".profile", "A", " "}) EXPECT_TRUE(kelpo::IsFileName(name)) << name;
}

struct WindowsNameCase {
  const char* desc;
  std::string member;  // the member's name, cut to its last component
  std::string want;    // the file name, UTF-8 spelt out in bytes
  bool renamed;
};
void PrintTo(const WindowsNameCase& c, std::ostream* os) { *os << c.desc; }

class WindowsNameTest : public ::testing::TestWithParam<WindowsNameCase> {};

TEST_P(WindowsNameTest, GivesTheFileName) {
  const WindowsNameCase& c = GetParam();
  const kelpo::SafeName file = kelpo::WindowsSafeName(kelpo::Cp437ToFileName(c.member));
  EXPECT_EQ(file.name, c.want);
  EXPECT_EQ(file.renamed, c.renamed);
  // A name of one component is its own tail, so a member of that name gets
  // this file under the Windows rules.
  if (c.member.find_first_of("\\/:") == std::string::npos) {
    const kelpo::SafeName member = kelpo::MemberFileName(c.member, kelpo::FileNameRules::Windows);
    EXPECT_EQ(member.name, file.name);
    EXPECT_EQ(member.renamed, file.renamed);
  }
}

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

}  // namespace
