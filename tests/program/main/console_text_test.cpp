// Host paths as the console shows them, and bytes in base64.
#include "program/main/console_text.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace {

struct NameCase {
  const char* desc;
  std::string name;
  std::string want;  // UTF-8, spelt out in bytes
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.desc; }

// A path is shown as its own bytes: only what a terminal would take for a
// control becomes "?", whatever the encoding.
class PathToConsoleTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PathToConsoleTest, ShowsTheBytesAndNoControl) { EXPECT_EQ(PathToConsole(GetParam().name), GetParam().want); }

const NameCase PathCases[] = {
    {"UTF-8 stays as it is", "SHELF/\xC3\x84RGER/Gr\xC3\xB6\xC3\x9F" "e.arc", "SHELF/\xC3\x84RGER/Gr\xC3\xB6\xC3\x9F" "e.arc"},
    {"a byte outside UTF-8 leaves the rest of the path as it is, not read as code page 437",
     "SHELF/\x8ERGER/Gr\xC3\xB6\xC3\x9F" "e.arc", "SHELF/?RGER/Gr\xC3\xB6\xC3\x9F" "e.arc"},
    {"a Latin-1 letter stays", "\xC4RGER", "\xC4RGER"},
    {"a lone 0x9B, a control of the 8-bit code pages, is shown as ?", "A\x9B" "2J", "A?2J"},
    {"C0 controls and DEL", "A\x1B[2J\x7F\n", "A?[2J??"},
    {"C1 controls in UTF-8", "A\xC2\x9B" "B", "A?B"},
};

INSTANTIATE_TEST_SUITE_P(Table, PathToConsoleTest, ::testing::ValuesIn(PathCases), CaseName());

TEST(Base64, EncodesEveryLengthWithItsPadding) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64(std::string("\x8E\xFF\x00", 3)), "jv8A");
  EXPECT_EQ(Base64(std::string("\xFB\xEF\xBE", 3)), "++++");
}

}  // namespace
