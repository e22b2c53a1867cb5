// Code page 437 names in UTF-8: every byte, as shown, and for file names.
#include <gtest/gtest.h>

#include "kelpo/members.h"
#include "library/members/utf8.h"
#include "support/case_name.h"
#include "support/python_tool.h"

namespace {

using kelpo::AppendUtf8;
using kelpo::Cp437CodePoint;
using kelpo::Cp437ToFileName;
using kelpo::Cp437ToShownName;

struct NameCase {
  const char* desc;
  std::string name;
  std::string want;  // UTF-8, spelt out in bytes
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.desc; }

class ConsoleNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ConsoleNameTest, ShowsTheGlyphs) { EXPECT_EQ(Cp437ToShownName(GetParam().name), GetParam().want); }

const NameCase ConsoleNameCases[] = {
    {"ASCII stays as it is", "READ.ME", "READ.ME"},
    {"space and tilde stay", " ~", " ~"},
    {"empty", "", ""},
    {"0x8E is capital A with diaeresis", "\x8EPFEL.TXT", "\xC3\x84PFEL.TXT"},
    {"0x80 is capital C with cedilla", "\x80", "\xC3\x87"},
    {"0x9B is the cent sign, not a terminal control", "\x9B", "\xC2\xA2"},
    {"0x9E is the peseta sign", "\x9E", "\xE2\x82\xA7"},
    {"0x9F is the florin", "\x9F", "\xC6\x92"},
    {"0xA9 is the reversed not sign", "\xA9", "\xE2\x8C\x90"},
    {"0xB0 is the light shade", "\xB0", "\xE2\x96\x91"},
    {"0xC9 is a double corner", "\xC9", "\xE2\x95\x94"},
    {"0xDB is the full block", "\xDB", "\xE2\x96\x88"},
    {"0xE1 is sharp s", "\xE1", "\xC3\x9F"},
    {"0xE6 is micro", "\xE6", "\xC2\xB5"},
    {"0xFC is superscript n", "\xFC", "\xE2\x81\xBF"},
    {"0xFF is the no-break space", "\xFF", "\xC2\xA0"},
    {"upper bytes one after another", "\x80\x81\x82", "\xC3\x87\xC3\xBC\xC3\xA9"},
    {"controls show as question marks", "\001A\037\177", "?A??"},
    {"NUL, tab, line end and escape", std::string("\0\t\n\x1B", 4), "????"},
    {"an escape sequence loses its escape", "\x1B[2J", "?[2J"},
    {"question mark and slash stay", "?/", "?/"},
};

INSTANTIATE_TEST_SUITE_P(Table, ConsoleNameTest, ::testing::ValuesIn(ConsoleNameCases), CaseName());

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, NamesTheFile) { EXPECT_EQ(Cp437ToFileName(GetParam().name), GetParam().want); }

const NameCase FileNameCases[] = {
    {"ASCII stays as it is", "READ.ME", "READ.ME"},
    {"0x8E is capital A with diaeresis", "\x8EPFEL.TXT", "\xC3\x84PFEL.TXT"},
    {"0xE1 is sharp s", "GRO\xE1", "GRO\xC3\x9F"},
    {"0xFF is the no-break space", "A\xFF", "A\xC2\xA0"},
    {"controls become underscores", "\001A\037\177", "_A__"},
    {"NUL becomes an underscore", std::string("A\0B", 3), "A_B"},
    {"slash becomes an underscore", "A/B", "A_B"},
    {"a name of slashes is no path", "//", "__"},
    {"backslash, colon and question mark stay", "A\\B:C?", "A\\B:C?"},
    {"dot stays a dot", ".", "."},
    {"dot dot stays dot dot", "..", ".."},
    {"empty stays empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, FileNameTest, ::testing::ValuesIn(FileNameCases), CaseName());

// Whether `text` holds a C0 control, DEL, or a C1 control (U+0080 to U+009F,
// which UTF-8 writes as C2 80 to C2 9F).
bool HoldsControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u == 0x7F) return true;
    if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
  }
  return false;
}

TEST(Cp437, NoByteReachesTheConsoleAsAControl) {
  for (int b = 0; b < 256; ++b) {
    std::string shown = Cp437ToShownName(std::string(1, static_cast<char>(b)));
    EXPECT_FALSE(shown.empty()) << b;
    EXPECT_FALSE(HoldsControl(shown)) << b;
    if (b >= 0x80) {
      EXPECT_GE(shown.size(), 2u) << "byte " << b << " passed through raw";
    }
  }
}

TEST(Cp437, EveryByteStaysWithinOneFileName) {
  for (int b = 0; b < 256; ++b) {
    std::string name = Cp437ToFileName(std::string(1, static_cast<char>(b)));
    EXPECT_FALSE(name.empty()) << b;
    EXPECT_FALSE(HoldsControl(name)) << b;
    EXPECT_EQ(name.find('/'), std::string::npos) << b;
  }
}

struct Utf8Case {
  const char* desc;
  char32_t codePoint;
  std::string want;
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.desc; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, Encodes) {
  std::string out = "x";
  AppendUtf8(out, GetParam().codePoint);
  EXPECT_EQ(out, "x" + GetParam().want);
}

const Utf8Case Utf8Cases[] = {
    {"NUL", 0, std::string(1, '\0')},
    {"last of one byte", 0x7F, "\x7F"},
    {"first of two bytes", 0x80, "\xC2\x80"},
    {"last of two bytes", 0x7FF, "\xDF\xBF"},
    {"first of three bytes", 0x800, "\xE0\xA0\x80"},
    {"just below the surrogates", 0xD7FF, "\xED\x9F\xBF"},
    {"a surrogate is replaced", 0xD800, "\xEF\xBF\xBD"},
    {"the last surrogate is replaced", 0xDFFF, "\xEF\xBF\xBD"},
    {"just above the surrogates", 0xE000, "\xEE\x80\x80"},
    {"last of three bytes", 0xFFFF, "\xEF\xBF\xBF"},
    {"first of four bytes", 0x10000, "\xF0\x90\x80\x80"},
    {"last code point", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
    {"past the last code point is replaced", 0x110000, "\xEF\xBF\xBD"},
    {"far past is replaced", 0xFFFFFFFF, "\xEF\xBF\xBD"},
};

INSTANTIATE_TEST_SUITE_P(Table, Utf8Test, ::testing::ValuesIn(Utf8Cases), CaseName());

// All 256 bytes against Python's own code page 437 codec, which maps 0x00 to
// 0x7F to themselves as this table does: a typo in any entry shows here.
class Cp437AgainstPython : public NeedsPython {};

TEST_F(Cp437AgainstPython, EveryByteHasThePythonCodePoint) {
  std::string ours;
  for (int b = 0; b < 256; ++b) AppendUtf8(ours, Cp437CodePoint(static_cast<uint8_t>(b)));
  Bytes theirs =
      RunPython("import sys; sys.stdout.buffer.write(bytes(range(256)).decode('cp437').encode('utf-8'))", "");
  EXPECT_EQ(ours, theirs);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(kelpo::Cp437ToUtf8(all), theirs);
}

}  // namespace
