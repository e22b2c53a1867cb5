// The words a user reads about members: method names, damage in plain words,
// and the widths that align a column of names.
#include "program/main/member_words.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "kelpo/members.h"
#include "program/main/console_text.h"
#include "support/case_name.h"

namespace {

struct MethodCase {
  const char* desc;
  uint8_t method;
  const char* name;
};
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.desc; }

class MethodNameTest : public ::testing::TestWithParam<MethodCase> {};

TEST_P(MethodNameTest, NamesTheMethod) { EXPECT_EQ(MethodName(GetParam().method), GetParam().name); }

const MethodCase MethodCases[] = {
    {"0 is the end marker's and has no name", 0, "0"},
    {"1 stored with the short header", 1, "stored1"},
    {"2 stored", 2, "stored"},
    {"3 packed", 3, "packed"},
    {"4 squeezed", 4, "squeezed"},
    {"5 crunched plain", 5, "crunched5"},
    {"6 crunched old hash", 6, "crunched6"},
    {"7 crunched new hash", 7, "crunched7"},
    {"8 crunched dynamic", 8, "crunched8"},
    {"9 squashed", 9, "squashed"},
    {"10 crushed", 10, "crushed"},
    {"11 distilled", 11, "distilled"},
    {"12 by number", 12, "12"},
    {"255 by number", 255, "255"},
};

INSTANTIATE_TEST_SUITE_P(Table, MethodNameTest, ::testing::ValuesIn(MethodCases), CaseName());

TEST(MethodName, TellsEveryMethodApartAndFitsTheListingColumn) {
  std::set<std::string> seen;
  for (int method = 0; method < 256; ++method) {
    std::string name = MethodName(static_cast<uint8_t>(method));
    EXPECT_TRUE(seen.insert(name).second) << "two methods named " << name;
    EXPECT_LE(name.size(), 9u) << name;
  }
}

struct OutcomeCase {
  const char* desc;
  kelpo::Status status;
  std::string words;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.desc; }

class OutcomeWordsTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeWordsTest, SaysItPlainlyFirst) { EXPECT_EQ(OutcomeWords(GetParam().status), GetParam().words); }

using kelpo::Outcome;

const OutcomeCase OutcomeCases[] = {
    {"ok", {Outcome::Ok, 0}, "ok"},
    {"the end", {Outcome::EndOfArchive, 0}, "the end of the archive"},
    {"a stack overflow",
     {Outcome::StackOverflow, 0},
     "damaged: its compressed data is corrupt (a string overflows the decode stack)"},
    {"an invalid tree", {Outcome::InvalidTree, 0}, "damaged: its compressed data is corrupt (invalid decode tree)"},
    {"a code width",
     {Outcome::BadCodeWidth, 13},
     "damaged: its compressed data is corrupt (packed with 13-bit codes; method 8 uses 12)"},
    {"no code width at all",
     {Outcome::BadCodeWidth, -1},
     "damaged: its compressed data is corrupt (method 8 without its code width)"},
    {"a CRC mismatch", {Outcome::CrcMismatch, 0}, "damaged: its data is not what was archived (CRC check failed)"},
    {"data cut short",
     {Outcome::MemberEndsEarly, 0},
     "damaged: the archive is cut short inside its data (the file ends before the member does)"},
    {"a header cut short",
     {Outcome::TruncatedHeader, 0},
     "damaged: the archive is cut short (the file ends inside a member header)"},
    {"a missing marker",
     {Outcome::MissingMarker, 0},
     "damaged: the archive's chain of members is broken (no member header where one should start)"},
    {"a named unknown method",
     {Outcome::UnknownMethod, 10},
     "not unpacked: it uses a method this version does not know (method 10, crushed)"},
    {"an unnamed unknown method",
     {Outcome::UnknownMethod, 40},
     "not unpacked: it uses a method this version does not know (method 40)"},
    {"a failed read",
     {Outcome::ReadFailed, EIO},
     std::string("the archive could not be read (read failed: ") + std::strerror(EIO) + ")"},
    {"a failed seek",
     {Outcome::SeekFailed, ESPIPE},
     std::string("the archive could not be read (seek failed: ") + std::strerror(ESPIPE) + ")"},
    {"a failed write",
     {Outcome::WriteFailed, ENOSPC},
     std::string("the file could not be written (write failed: ") + std::strerror(ENOSPC) + ")"},
};

INSTANTIATE_TEST_SUITE_P(Table, OutcomeWordsTest, ::testing::ValuesIn(OutcomeCases), CaseName());

TEST(OutcomeWords, EveryOutcomeIsOneLineWithItsCauseLast) {
  for (int o = 0; o <= static_cast<int>(Outcome::WriteFailed); ++o) {
    std::string words = OutcomeWords({static_cast<Outcome>(o), 5});
    EXPECT_FALSE(words.empty()) << o;
    EXPECT_EQ(words.find('\n'), std::string::npos) << words;
    // Past the end of the archive, every outcome ends in its technical cause.
    if (o > static_cast<int>(Outcome::EndOfArchive)) {
      EXPECT_EQ(words.back(), ')') << words;
    }
  }
}

struct WidthCase {
  const char* desc;
  std::string text;
  size_t width;
};
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.desc; }

class DisplayWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(DisplayWidthTest, CountsWhatTheTerminalShows) { EXPECT_EQ(DisplayWidth(GetParam().text), GetParam().width); }

const WidthCase WidthCases[] = {
    {"empty", "", 0},
    {"ASCII", "README.TXT", 10},
    {"a two-byte letter", "\xC3\x84PFEL.TXT", 9},
    {"a box drawing character of three bytes", "\xE2\x95\x94=", 2},
    {"a whole code page 437 name", kelpo::Cp437ToShownName("\x8E\x99\x9A\xC9\xCD\xBB\xB0\xE1\xFB.TXT"), 13},
    {"every upper half byte of code page 437 is one column",
     kelpo::Cp437ToShownName(std::string("\x80\x9F\xA0\xDF\xE0\xFF", 6)), 6},
    {"wide characters take two", "\xE6\x97\xA5\xE6\x9C\xAC", 4},
    {"a combining mark takes none", "e\xCC\x81", 1},
    {"a stray continuation byte takes one", "\x80" "A", 2},
    {"a cut sequence takes one per byte", "A\xE2\x95", 3},
    {"a four-byte emoji takes two", "\xF0\x9F\x98\x80", 2},
};

INSTANTIATE_TEST_SUITE_P(Table, DisplayWidthTest, ::testing::ValuesIn(WidthCases), CaseName());

TEST(PadToWidth, AlignsByColumnsNotBytes) {
  std::string ascii = PadToWidth("APFEL.TXT", 14);
  std::string accented = PadToWidth("\xC3\x84PFEL.TXT", 14);
  EXPECT_EQ(ascii, "APFEL.TXT     ");
  EXPECT_EQ(accented, "\xC3\x84PFEL.TXT     ");
  EXPECT_EQ(DisplayWidth(ascii), DisplayWidth(accented));
  EXPECT_EQ(PadToWidth("LONGER.THAN.IT", 4), "LONGER.THAN.IT");
}

}  // namespace
