// MEMBER patterns: wildcards, case, and patterns that would take exponential
// time by naive backtracking.
#include <gtest/gtest.h>

#include <chrono>

#include "kelpo/members.h"
#include "support/case_name.h"

namespace {

using kelpo::HasWildcards;
using kelpo::MatchesPattern;

struct MatchCase {
  const char* desc;
  std::string pattern;
  std::string name;
  bool want;
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.desc; }

class PatternTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternTest, Matches) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.want) << "'" << c.pattern << "' against '" << c.name << "'";
}

const MatchCase PatternCases[] = {
    {"the same name", "READ.ME", "READ.ME", true},
    {"another name", "READ.ME", "READ.MF", false},
    {"a prefix of the name is not the name", "READ", "READ.ME", false},
    {"the name is a prefix of the pattern", "READ.ME", "READ", false},
    {"empty matches empty", "", "", true},
    {"empty matches nothing else", "", "A", false},
    {"lower case pattern, capital name", "read.me", "READ.ME", true},
    {"capital pattern, lower case name", "READ.ME", "read.me", true},
    {"mixed case both sides", "rEaD.Me", "ReAd.mE", true},
    {"case folding is a to z only: at sign and backquote differ", "@", "`", false},
    {"case folding is a to z only: brackets and braces differ", "[\\]", "{|}", false},
    {"upper bytes are compared exactly", "\x8E", "\x84", false},
    {"an upper byte matches itself", "\x8EPFEL", "\x8Epfel", true},
    {"star matches everything", "*", "ANYTHING.AT.ALL", true},
    {"star matches nothing", "*", "", true},
    {"stars match nothing", "***", "", true},
    {"star extension", "*.TXT", "NOTES.TXT", true},
    {"star extension ignoring case", "*.txt", "NOTES.TXT", true},
    {"star extension, other extension", "*.TXT", "NOTES.DOC", false},
    {"star extension, extension alone", "*.TXT", ".TXT", true},
    {"star extension, the extension too short", "*.TXT", "TXT", false},
    {"star in the middle", "A*Z", "ABCZ", true},
    {"star in the middle takes nothing", "A*Z", "AZ", true},
    {"star in the middle, last byte differs", "A*Z", "ABCY", false},
    {"star must retry past a false start", "*AB", "AAB", true},
    {"star must retry several times", "*ABC", "ABABABC", true},
    {"two stars retry in turn", "*A*B", "XAYAZB", true},
    {"text after the last star must end the name", "*A*B", "XAYBZ", false},
    {"star then question mark", "*?", "", false},
    {"star then question mark, one byte", "*?", "X", true},
    {"question mark is one byte", "?", "X", true},
    {"question mark is not zero bytes", "?", "", false},
    {"question mark is not two bytes", "?", "XY", false},
    {"question marks in a row", "READ??.ME", "READ12.ME", true},
    {"question mark matches a dot", "A?B", "A.B", true},
    {"question mark matches an upper byte", "?PFEL", "\x8EPFEL", true},
    {"question mark matches NUL", std::string("A?", 2), std::string("A\0", 2), true},
    {"NUL is an ordinary byte", std::string("A\0B", 3), std::string("A\0B", 3), true},
    {"a name holding wildcards is matched by them", "A*", "A*?", true},
    {"a star in a name is an ordinary byte for a plain pattern", "A.B", "A*B", false},
    {"the name's star matched by a star", "*", "*", true},
    {"question mark and star together", "?*?", "AB", true},
    {"question mark and star together, too short", "?*?", "A", false},
    {"trailing stars after the whole name", "NAME**", "NAME", true},
    {"leading and trailing stars", "*EAD*", "README", true},
    {"many stars matching", "a*a*a*a*a*a*a*a*", "aaaaaaaa", true},
    {"many stars one short", "a*a*a*a*a*a*a*a*a", "aaaaaaaa", false},
};

INSTANTIATE_TEST_SUITE_P(Table, PatternTest, ::testing::ValuesIn(PatternCases), CaseName());

// Inputs on which backtracking over every star tries exponentially many
// splits. The pattern's last byte never matches, so every star is retried
// at every place; the work must stay near pattern times name.
struct SlowCase {
  const char* desc;
  std::string pattern;
  std::string name;
  bool want;
};
void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.desc; }

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class PathologicalPatternTest : public ::testing::TestWithParam<SlowCase> {};

TEST_P(PathologicalPatternTest, IsFast) {
  const SlowCase& c = GetParam();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.want);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Exponential work would run for years; even under the sanitizers the
  // quadratic bound finishes in well under this.
  EXPECT_LT(seconds, 5.0);
}

const SlowCase PathologicalPatternCases[] = {
    {"stars and a letter that never comes", Repeat("a*", 40) + "b", std::string(20000, 'a'), false},
    {"stars and a letter that comes last", Repeat("a*", 40) + "b", std::string(20000, 'a') + "b", true},
    {"question marks between stars", Repeat("*?", 40) + "b", std::string(20000, 'a'), false},
    {"a long literal after a star", "*" + std::string(1000, 'a') + "b", std::string(20000, 'a'), false},
    {"stars only", Repeat("*", 10000), std::string(20000, 'a'), true},
};

INSTANTIATE_TEST_SUITE_P(Table, PathologicalPatternTest, ::testing::ValuesIn(PathologicalPatternCases), CaseName());

struct WildcardCase {
  const char* desc;
  std::string text;
  bool want;
};
void PrintTo(const WildcardCase& c, std::ostream* os) { *os << c.desc; }

class HasWildcardsTest : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(HasWildcardsTest, Tells) { EXPECT_EQ(HasWildcards(GetParam().text), GetParam().want); }

const WildcardCase HasWildcardsCases[] = {
    {"a plain name", "READ.ME", false},
    {"empty", "", false},
    {"a star", "*.TXT", true},
    {"a question mark", "READ?.ME", true},
    {"a question mark at the end", "A?", true},
    {"brackets are not wildcards", "[AB].TXT", false},
    {"upper bytes are not wildcards", "\xAA\xBF", false},
};

INSTANTIATE_TEST_SUITE_P(Table, HasWildcardsTest, ::testing::ValuesIn(HasWildcardsCases), CaseName());

// A member's name matches by its bytes or as it is shown, in UTF-8: a
// pattern typed in UTF-8 finds a name of code page 437 bytes.
class MemberNameTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MemberNameTest, MatchesByBytesOrAsShown) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(kelpo::MemberNameMatches(c.pattern, c.name), c.want);
}

const MatchCase MemberNameCases[] = {
    {"the bytes themselves", "\x8EPFEL.TXT", "\x8EPFEL.TXT", true},
    {"the name as shown, typed in UTF-8", "\xC3\x84PFEL.*", "\x8EPFEL.TXT", true},
    {"? is one shown character of two bytes", "?PFEL.TXT", "\x8EPFEL.TXT", true},
    {"? is one byte too", "?PFEL.TXT", "APFEL.TXT", true},
    {"?? over one shown character of two bytes is neither its byte nor its character", "??PFEL.TXT",
     "\x8EPFEL.TXT", false},
    {"the case of a shown letter outside ASCII counts", "\xC3\xA4PFEL.TXT", "\x8EPFEL.TXT", false},
    {"an ASCII name as it is, case ignored", "apfel.*", "APFEL.TXT", true},
    {"another letter", "\xC3\x96PFEL.TXT", "\x8EPFEL.TXT", false},
};

INSTANTIATE_TEST_SUITE_P(Table, MemberNameTest, ::testing::ValuesIn(MemberNameCases), CaseName());

}  // namespace
