// The modern run through the real program: its command line, the archives
// and members it picks, listing, testing and piping, damage, exit statuses
// and JSON. Extraction has tests of its own in modern_extract_test.cpp.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "kelpo/version.h"
#include "program/main/modern_fixtures.h"
#include "support/crunch_encoder.h"
#include "support/python_tool.h"
#include "support/squeeze_encoder.h"

namespace {

using namespace modern;
using Args = std::vector<std::string>;

// A sound archive whose one member's name and data tell which file was read.
Bytes Tagged(const Bytes& tag) { return ArchiveBytes({Stored(tag, tag)}); }

// Places files by paths relative to `dir`, making the directories they need;
// "../" steps out of it.
void PlaceFiles(const std::string& dir, const std::map<std::string, Bytes>& files) {
  for (const auto& [path, data] : files) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      mkdir((dir + "/" + path.substr(0, slash)).c_str(), 0755);
    }
    WriteFileBytes(dir + "/" + path, data);
  }
}

// A run in a workspace, so that names may step up out of its directory.
KelpoResult RunInWork(const std::map<std::string, Bytes>& files, KelpoRun run) {
  Workspace space;
  PlaceFiles(space.work(), files);
  return space.Run(run);
}

KelpoResult Kelpo(const Args& args, const std::map<std::string, Bytes>& files, const Bytes& stdinText = "") {
  KelpoRun run;
  run.args = args;
  run.files = files;
  run.stdinText = stdinText;
  return RunKelpo(run);
}

std::set<std::string> FileNames(const KelpoResult& r) {
  std::set<std::string> names;
  for (const auto& [name, data] : r.files) names.insert(name);
  return names;
}

const Bytes SoundArchive = ArchiveBytes({Stored("A.TXT", "aaa"), Stored("B.TXT", "bbb")});

// ---------------------------------------------------------------------------
// The command line

struct UsageCase {
  const char* desc;
  Args args;
  std::vector<std::string> named;  // what the message must quote
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.desc; }

class ModernUsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ModernUsageErrorTest, IsOneLineAndAHintAndOpensNothing) {
  const UsageCase& c = GetParam();
  std::string dir = MakeTempDirectory();
  KelpoRun run;
  run.args = c.args;
  run.files["TEST.ARC"] = SoundArchive;
  KelpoResult r = RunKelpoIn(dir, run);
  struct stat st;
  bool madeOut = stat((dir + "/out").c_str(), &st) == 0;
  RemoveTree(dir);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> lines = SplitLines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_TRUE(StartsWith(lines[0], "kelpo: ")) << lines[0];
  for (const std::string& n : c.named) EXPECT_TRUE(Contains(lines[0], n)) << lines[0] << " lacks " << n;
  EXPECT_TRUE(Contains(lines[1], "--help")) << lines[1];
  EXPECT_EQ(FileNames(r), std::set<std::string>{"TEST.ARC"});
  EXPECT_FALSE(madeOut);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModernUsageErrorTest,
    ::testing::Values(UsageCase{"an unknown letter", {"-k", "TEST.ARC"}, {"-k"}},
                      UsageCase{"an unknown letter in a group", {"-d", "out", "-tk", "TEST.ARC"}, {"-k"}},
                      UsageCase{"an unknown long option", {"--frobnicate", "TEST.ARC"}, {"--frobnicate"}},
                      UsageCase{"a long option given a value", {"-l", "--json=yes", "TEST.ARC"}, {"--json"}},
                      UsageCase{"d without its directory", {"-d"}, {"-d"}},
                      UsageCase{"d ending a group without its directory", {"-od"}, {"-d"}},
                      UsageCase{"o with n", {"-d", "out", "-o", "-n", "TEST.ARC"}, {"-o", "-n"}},
                      UsageCase{"o with n in one group", {"-on", "TEST.ARC"}, {"-o", "-n"}},
                      UsageCase{"l with t", {"-l", "-t", "TEST.ARC"}, {"-l", "-t"}},
                      UsageCase{"t with p in one group", {"-tp", "TEST.ARC"}, {"-t", "-p"}},
                      UsageCase{"p with l and a directory", {"-p", "-d", "out", "-l", "TEST.ARC"}, {"-p", "-l"}},
                      UsageCase{"options without an archive", {"-t", "-q"}, {"archive"}},
                      UsageCase{"a directory with a listing", {"-l", "TEST.ARC", "-d", "out"}, {"-d", "-l"}},
                      UsageCase{"an empty archive name", {"-l", ""}, {"empty"}}),
    CaseName());

struct InfoCase {
  const char* desc;
  Args args;
  bool help;  // else the version
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.desc; }

class InfoOptionTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoOptionTest, GoesToStandardOutputWithStatusZero) {
  KelpoResult r = Kelpo(GetParam().args, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  if (!GetParam().help) {
    EXPECT_EQ(r.out, std::string("kelpo ") + KELPO_VERSION_STRING + "\n");
    return;
  }
  EXPECT_TRUE(StartsWith(r.out, "Usage: kelpo")) << r.out;
  for (const char* option :
       {"-l", "-t", "-p", "-d DIR", "-o", "-n", "-D", "-q", "--json", "--cp437", "--help", "--version", "MEMBER"}) {
    EXPECT_TRUE(Contains(r.out, option)) << "the help does not mention " << option;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, InfoOptionTest,
                         ::testing::Values(InfoCase{"h", {"-h"}, true}, InfoCase{"help", {"--help"}, true},
                                           InfoCase{"V", {"-V"}, false}, InfoCase{"version", {"--version"}, false}),
                         CaseName());

struct OrderCase {
  const char* desc;
  Args args;
  std::map<std::string, Bytes> files;
  Bytes out;
  int status;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.desc; }

class OptionOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OptionOrderTest, ReadsOptionsAnywhereUntilADoubleDash) {
  const OrderCase& c = GetParam();
  KelpoResult r = Kelpo(c.args, c.files);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status) << r.err;
  ExpectProblemLines(r.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionOrderTest,
    ::testing::Values(
        OrderCase{"options in any order", {"-q", "-p", "-s", "TEST.ARC"}, {{"TEST.ARC", SoundArchive}}, "aaabbb", 0},
        OrderCase{"letters grouped", {"-qps", "TEST.ARC", "B.TXT"}, {{"TEST.ARC", SoundArchive}}, "bbb", 0},
        OrderCase{"double dash ends the options", {"-p", "--", "-odd.arc"}, {{"-odd.arc", Tagged("ODD")}}, "ODD", 0},
        OrderCase{"a lone dash after the archive is a member pattern",
                  {"-p", "TEST.ARC", "-"},
                  {{"TEST.ARC", SoundArchive}},
                  "",
                  1},
        // Options may follow the operands, as unzip takes them; after "--"
        // an option letter is a MEMBER pattern, which here selects nothing.
        OrderCase{"an option after the archive is an option",
                  {"TEST.ARC", "-p", "B.TXT", "-q"},
                  {{"TEST.ARC", SoundArchive}},
                  "bbb",
                  0},
        OrderCase{"an option after a double dash is a member pattern",
                  {"-p", "TEST.ARC", "--", "-q"},
                  {{"TEST.ARC", SoundArchive}},
                  "",
                  1}),
    CaseName());

// ---------------------------------------------------------------------------
// Which archives a run reads

struct OperandCase {
  const char* desc;
  Args args;
  std::map<std::string, Bytes> files;  // relative to the run's directory
  Bytes stdinText;
  std::string archiveLine;  // the first line of standard output
  std::string tag;          // the one member of the file that was read
};
void PrintTo(const OperandCase& c, std::ostream* os) { *os << c.desc; }

class ArchiveOperandTest : public ::testing::TestWithParam<OperandCase> {};

TEST_P(ArchiveOperandTest, OpensTheFileTheUserMeant) {
  const OperandCase& c = GetParam();
  KelpoRun run;
  run.args = c.args;
  run.stdinText = c.stdinText;
  KelpoResult r = RunInWork(c.files, run);
  std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out << r.err;
  EXPECT_EQ(lines[0], c.archiveLine);
  EXPECT_EQ(Words(lines[1]), (std::vector<std::string>{c.tag, "OK"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveOperandTest,
    ::testing::Values(
        OperandCase{"ARC is appended and matched ignoring case",
                    {"-t", "docs"},
                    {{"Docs.Arc", Tagged("MIXED")}, {"docs.txt", "not this"}},
                    "",
                    "Archive: Docs.Arc",
                    "MIXED"},
        OperandCase{"only the last component decides on the point",
                    {"-t", "../docs"},
                    {{"../DOCS.ARC", Tagged("UP")}},
                    "",
                    "Archive: ../DOCS.ARC",
                    "UP"},
        OperandCase{"a point in a directory does not count",
                    {"-t", "old.disks/docs"},
                    {{"old.disks/DOCS.ARC", Tagged("INNER")}},
                    "",
                    "Archive: old.disks/DOCS.ARC",
                    "INNER"},
        OperandCase{"a name that exists is opened as given",
                    {"-t", "DATA"},
                    {{"DATA", Tagged("GIVEN")}, {"DATA.ARC", Tagged("APPENDED")}},
                    "",
                    "Archive: DATA",
                    "GIVEN"},
        OperandCase{
            "dev stdin is opened as given", {"-t", "/dev/stdin"}, {}, Tagged("PIPED"), "Archive: /dev/stdin", "PIPED"},
        OperandCase{"a dash reads standard input", {"-t", "-"}, {}, Tagged("PIPED"), "Archive: -", "PIPED"},
        OperandCase{"a pattern in a directory",
                    {"-t", "sub/*.arc"},
                    {{"sub/ONE.ARC", Tagged("ONE")}, {"sub/ONE.TXT", "not an archive"}, {"ONE.ARC", "no"}},
                    "",
                    "Archive: sub/ONE.ARC",
                    "ONE"}),
    CaseName());

struct MissingCase {
  const char* desc;
  Args args;
  std::string spelt;   // as the message names it
  std::string reason;  // text the reason must hold; "" for any
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.desc; }

class MissingArchiveTest : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingArchiveTest, IsOneProblemAndStatusOne) {
  const MissingCase& c = GetParam();
  KelpoResult r = Kelpo(c.args, {{"TEST.ARC", SoundArchive}, {"OTHER.TXT", "x"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> lines = SplitLines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_TRUE(StartsWith(lines[0], "kelpo: " + c.spelt + ": ")) << lines[0];
  EXPECT_TRUE(Contains(lines[0], c.reason)) << lines[0];
  EXPECT_EQ(FileNames(r), (std::set<std::string>{"TEST.ARC", "OTHER.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MissingArchiveTest,
    ::testing::Values(MissingCase{"a missing archive", {"-o", "nothere"}, "nothere", std::strerror(ENOENT)},
                      MissingCase{
                          "a missing archive listed", {"-l", "nothere.arc"}, "nothere.arc", std::strerror(ENOENT)},
                      MissingCase{"a missing directory", {"-t", "nodir/x.arc"}, "nodir/x.arc", std::strerror(ENOENT)},
                      MissingCase{"a pattern that matches nothing", {"-t", "*.zip"}, "*.zip", ""},
                      MissingCase{"a pattern that matches only other files", {"-o", "*.ARC.*"}, "*.ARC.*", ""},
                      MissingCase{"a pattern in a missing directory", {"-l", "nodir/*.arc"}, "nodir/*.arc", ""}),
    CaseName());

// The archives of a pattern, and a run that goes on past one that is no archive.
std::map<std::string, Bytes> PatternFiles() {
  return {{"A1.ARC", Tagged("ONE")},   {"A2.ARC", ""},  // no archive at all
          {"A3.ARC", Tagged("THREE")}, {"a0.arc", Tagged("ZERO")},
          {"A10.ARC", Tagged("TEN")},  {"B1.ARC", Tagged("BEE")}};
}

std::vector<std::string> ArchiveLines(const Bytes& out) {
  std::vector<std::string> archives;
  for (const std::string& line : SplitLines(out)) {
    if (StartsWith(line, "Archive: ")) archives.push_back(line.substr(9));
  }
  return archives;
}

TEST(ArchivePattern, ReadsEveryMatchInByteOrderPastOneThatIsNoArchive) {
  for (const char* mode : {"-t", "-o"}) {
    SCOPED_TRACE(mode);
    std::string dir = MakeTempDirectory();
    mkdir((dir + "/A4.ARC").c_str(), 0755);  // a directory, not an archive to read
    KelpoRun run;
    run.args = {mode, "a?.arc"};
    run.files = PatternFiles();
    KelpoResult r = RunKelpoIn(dir, run);
    // Extracting several archives gives each a folder of its own.
    std::map<std::string, Bytes> extracted;
    for (const char* path : {"A1/ONE", "A3/THREE", "a0/ZERO", "A10/TEN", "B1/BEE"}) {
      struct stat st;
      if (stat((dir + "/" + path).c_str(), &st) == 0) extracted[path] = ReadFileBytes(dir + "/" + path);
    }
    RemoveTree(dir);

    // Byte order of the names puts capitals before small letters.
    EXPECT_EQ(ArchiveLines(r.out), (std::vector<std::string>{"A1.ARC", "A2.ARC", "A3.ARC", "a0.arc"}));
    std::vector<std::string> lines = SplitLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(StartsWith(lines[0], "kelpo: A2.ARC: ")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "not an")) << lines[0];
    EXPECT_EQ(r.status, 1);
    if (std::string(mode) == "-o") {
      EXPECT_EQ(extracted, (std::map<std::string, Bytes>{{"A1/ONE", "ONE"}, {"A3/THREE", "THREE"}, {"a0/ZERO", "ZERO"}}));
    } else {
      EXPECT_TRUE(Contains(r.out, "\nTHREE")) << r.out;
      EXPECT_TRUE(Contains(r.out, "\nZERO")) << r.out;
    }
  }
}

TEST(ArchivePattern, PipesTheMembersOfEveryArchiveInTurn) {
  KelpoResult r = Kelpo({"-p", "A*.ARC"}, PatternFiles());
  EXPECT_EQ(r.out, "ONETENTHREEZERO");
  EXPECT_EQ(r.status, 1);  // A2.ARC
}

TEST(ArchivePattern, AMemberFoundInAnyArchiveIsNotReportedAndOneFoundInNoneIsReportedLast) {
  KelpoResult r = Kelpo({"-p", "a?.arc", "ZERO", "MISSING", "one"}, PatternFiles());
  EXPECT_EQ(r.out, "ONEZERO");
  std::vector<std::string> lines = SplitLines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_TRUE(StartsWith(lines[0], "kelpo: A2.ARC: ")) << lines[0];
  EXPECT_TRUE(StartsWith(lines[1], "kelpo: ")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "MISSING")) << lines[1];
  EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// Which members a run reads

struct SelectCase {
  const char* desc;
  Args patterns;
  Bytes out;                           // the data of the selected members
  std::vector<std::string> unmatched;  // the patterns reported as selecting nothing
};
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.desc; }

class MemberSelectionTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(MemberSelectionTest, PipesTheSelectedMembersInArchiveOrder) {
  const SelectCase& c = GetParam();
  Bytes archive = ArchiveBytes({Stored("README.TXT", "r"), Stored("readme.doc", "d"), Stored("DATA.BIN", "b"),
                                Stored("\x8EPFEL.TXT", "a"), Stored("NOTES", "n")});
  Args args = {"-p", "TEST.ARC"};
  args.insert(args.end(), c.patterns.begin(), c.patterns.end());
  KelpoResult r = Kelpo(args, {{"TEST.ARC", archive}});
  EXPECT_EQ(r.out, c.out);
  std::vector<std::string> lines = SplitLines(r.err);
  ASSERT_EQ(lines.size(), c.unmatched.size()) << r.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(StartsWith(lines[i], "kelpo: ")) << lines[i];
    EXPECT_TRUE(Contains(lines[i], c.unmatched[i])) << lines[i];
  }
  EXPECT_EQ(r.status, c.unmatched.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MemberSelectionTest,
    ::testing::Values(
        SelectCase{"no member operand selects all", {}, "rdban", {}},
        SelectCase{"a plain name ignores the case of a to z", {"data.bin"}, "b", {}},
        SelectCase{"a star ignores case too", {"readme.*"}, "rd", {}},
        SelectCase{"a question mark is one byte", {"????.BIN"}, "b", {}},
        SelectCase{"a question mark matches a high byte", {"?PFEL.TXT"}, "a", {}},
        SelectCase{"a high byte matches only itself", {"\x84PFEL.TXT"}, "", {"PFEL.TXT"}},
        SelectCase{"a star alone matches names without a point", {"*"}, "rdban", {}},
        SelectCase{"a pattern matches whole names only", {"README", "*.TX"}, "", {"README", "*.TX"}},
        SelectCase{"archive order, not pattern order", {"NOTES", "DATA.BIN", "readme.txt"}, "rbn", {}},
        SelectCase{"a member selected twice comes out once", {"*.TXT", "readme.txt"}, "ra", {}},
        SelectCase{"one pattern of several selects nothing", {"DATA.BIN", "nothing*", "NOTES"}, "bn", {"nothing*"}}),
    CaseName());

// ---------------------------------------------------------------------------
// Listing

struct ListedMember {
  uint8_t method;
  const char* name;
  uint32_t packedSize;
  uint32_t size;
  uint16_t crc;
  uint16_t date;
  uint16_t time;
  // As listed:
  const char* methodShown;
  const char* saved;
  const char* when;  // "" when the fields name no real moment
  const char* crcShown;
};

const ListedMember Listed[] = {
    {1, "ONE.TXT", 40, 40, 0x0001, DosDate(1980, 1, 1), DosTime(0, 0, 0), "stored1", "0%", "1980-01-01 00:00:00",
     "0001"},
    {2, "TWO.TXT", 0, 0, 0x0000, DosDate(2107, 12, 31), DosTime(23, 59, 58), "stored", "0%", "2107-12-31 23:59:58",
     "0000"},
    {3, "THREE.TXT", 25, 100, 0xABCD, DosDate(1999, 2, 28), DosTime(12, 30, 4), "packed", "75%", "1999-02-28 12:30:04",
     "abcd"},
    {4, "FOUR.TXT", 60, 100, 0xFFFF, 0, 0, "squeezed", "40%", "", "ffff"},
    {5, "FIVE", 10, 10, 0x1234, DosDate(1988, 1, 23), DosTime(9, 5, 0), "crunched5", "0%", "1988-01-23 09:05:00",
     "1234"},
    {6, "SIX", 1, 10, 0x0F0F, DosDate(1988, 2, 30), 0, "crunched6", "90%", "", "0f0f"},
    {7, "SEVEN", 1, 100, 0x00F0, DosDate(1988, 13, 1), 0, "crunched7", "99%", "", "00f0"},
    {8, "EIGHT", 10, 40, 0x0A0A, DosDate(2000, 2, 29), DosTime(23, 59, 59), "crunched8", "75%", "2000-02-29 23:59:58",
     "0a0a"},
    {9, "NINE", 30, 40, 0xBEEF, DosDate(2100, 2, 29), 0, "squashed", "25%", "", "beef"},
    {10, "TEN", 50, 100, 0xCAFE, DosDate(2024, 6, 1), DosTime(24, 0, 0), "crushed", "50%", "", "cafe"},
    // A method of the future, stored larger than the original: the saving is negative.
    {255, "FAR", 150, 100, 0xF00D, DosDate(2024, 6, 1), DosTime(1, 60, 0), "255", "-50%", "", "f00d"},
};

std::vector<ArcMember> ListedMembers() {
  std::vector<ArcMember> members;
  for (const ListedMember& l : Listed) {
    ArcMember m;
    m.method = l.method;
    m.nameField = l.name;
    // Garbage of the right size: a listing decodes nothing.
    m.packed = Bytes(l.packedSize, '\xFF');
    m.packedSize = l.packedSize;
    m.unpackedSize = l.size;
    m.crc = l.crc;
    m.date = l.date;
    m.time = l.time;
    members.push_back(m);
  }
  return members;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Listing, ShowsEveryFieldOfEveryMemberWithoutDecoding) {
  KelpoResult r = Kelpo({"-l", "TEST.ARC"}, {{"TEST.ARC", ArchiveBytes(ListedMembers())}});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(FileNames(r), std::set<std::string>{"TEST.ARC"});
  std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Archive: TEST.ARC");
  uint64_t total = 0, packed = 0;
  for (const ListedMember& l : Listed) {
    SCOPED_TRACE(l.name);
    total += l.size;
    packed += l.packedSize;
    const std::string* line = nullptr;
    for (const std::string& candidate : lines) {
      std::vector<std::string> w = Words(candidate);
      if (!w.empty() && w.back() == l.name) line = &candidate;
    }
    ASSERT_NE(line, nullptr) << r.out;
    std::vector<std::string> w = Words(*line);
    ASSERT_GE(w.size(), 6u) << *line;
    EXPECT_EQ(w[0], std::to_string(l.size)) << *line;
    EXPECT_EQ(w[1], l.methodShown) << *line;
    EXPECT_EQ(w[2], std::to_string(l.packedSize)) << *line;
    EXPECT_EQ(w[3], l.saved) << *line;
    EXPECT_EQ(Lower(w[w.size() - 2]), l.crcShown) << *line;
    if (*l.when != '\0') {
      ASSERT_EQ(w.size(), 8u) << *line;
      EXPECT_EQ(w[4] + " " + w[5], l.when) << *line;
    } else {
      // No made-up moment stands in for one that does not exist.
      EXPECT_FALSE(Contains(*line, ":")) << *line;
    }
  }
  std::vector<std::string> totals = Words(lines.back());
  ASSERT_GE(totals.size(), 2u) << lines.back();
  EXPECT_EQ(totals[0], std::to_string(total)) << lines.back();
  EXPECT_EQ(totals[1], std::to_string(packed)) << lines.back();
  EXPECT_TRUE(Contains(lines.back(), std::to_string(std::size(Listed)) + " member")) << lines.back();
}

TEST(Listing, TotalsCountOnlyTheSelectedMembers) {
  KelpoResult r = Kelpo({"-l", "TEST.ARC", "T*"}, {{"TEST.ARC", ArchiveBytes(ListedMembers())}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    for (const char* other : {"ONE.TXT", "FOUR.TXT", "NINE"}) EXPECT_FALSE(Contains(line, other)) << line;
  }
  std::vector<std::string> totals = Words(lines.back());
  ASSERT_GE(totals.size(), 2u) << lines.back();
  EXPECT_EQ(totals[0], "200");  // TWO.TXT, THREE.TXT, TEN
  EXPECT_EQ(totals[1], "75");
  EXPECT_TRUE(Contains(lines.back(), "3 members")) << lines.back();
}

TEST(Listing, ShowsNamesAsCodePage437WithControlsAsQuestionMarks) {
  KelpoResult r = Kelpo({"-l", "TEST.ARC"},
                        {{"TEST.ARC", ArchiveBytes({Stored("\x8EPFEL.TXT", "x"), Stored("\x1B[2J\x7F\xE1", "y")})}});
  EXPECT_TRUE(Contains(r.out, "  \xC3\x84PFEL.TXT\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "  ?[2J?\xC3\x9F\n")) << r.out;
  EXPECT_FALSE(Contains(r.out, "\x1B")) << r.out;
}

// ---------------------------------------------------------------------------
// Damage: the walk goes on past a damaged member

enum class Mode { Test, Pipe, Extract };

struct DamageCase {
  std::string desc;
  Damage kind;
  Mode mode;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.desc; }

// Every kind of damage in every mode that decodes.
std::vector<DamageCase> DamageCases() {
  const std::pair<const char*, Damage> kinds[] = {{"CRC mismatch", Damage::Crc},
                                                  {"invalid decode tree", Damage::InvalidTree},
                                                  {"bad code width", Damage::BadCodeWidth},
                                                  {"stack overflow", Damage::StackOverflow}};
  const std::pair<const char*, Mode> modes[] = {
      {"tested", Mode::Test}, {"piped", Mode::Pipe}, {"extracted", Mode::Extract}};
  std::vector<DamageCase> cases;
  for (const auto& [kindName, kind] : kinds) {
    for (const auto& [modeName, mode] : modes) cases.push_back({std::string(kindName) + " " + modeName, kind, mode});
  }
  return cases;
}

class DamagedMemberTest : public ::testing::TestWithParam<DamageCase> {};

// The one problem line of the damaged member.
void ExpectMemberProblem(const Bytes& err) {
  std::vector<std::string> lines = SplitLines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_TRUE(StartsWith(lines[0], "kelpo: TEST.ARC: B.TXT: ")) << lines[0];
  EXPECT_GT(lines[0].size(), std::string("kelpo: TEST.ARC: B.TXT: ").size()) << "no reason given";
}

// Whatever the mode, the damaged member is reported on one line of its own,
// what was decoded of it is kept, and the next member gets its turn.
TEST_P(DamagedMemberTest, IsReportedAndTheWalkGoesOnToTheNextMember) {
  const DamageCase& c = GetParam();
  DamagedMember bad = Damaged(c.kind, "B.TXT");
  const char* option = c.mode == Mode::Test ? "-t" : c.mode == Mode::Pipe ? "-p" : "-o";
  Bytes archive = ArchiveBytes({Stored("A.TXT", "first"), bad.member, Stored("C.TXT", "last")});
  KelpoResult r = Kelpo({option, "TEST.ARC"}, {{"TEST.ARC", archive}});
  ExpectMemberProblem(r.err);
  EXPECT_EQ(r.status, bad.status);
  switch (c.mode) {
    case Mode::Test: {
      std::vector<std::string> lines = SplitLines(r.out);
      ASSERT_EQ(lines.size(), 5u) << r.out;
      EXPECT_EQ(lines[0], "Archive: TEST.ARC");
      EXPECT_EQ(Words(lines[1]), (std::vector<std::string>{"A.TXT", "OK"}));
      std::vector<std::string> verdict = Words(lines[2]);
      ASSERT_GE(verdict.size(), 2u) << lines[2];
      EXPECT_EQ(verdict[0], "B.TXT");
      EXPECT_NE(verdict[1], "OK") << lines[2];
      EXPECT_EQ(Words(lines[3]), (std::vector<std::string>{"C.TXT", "OK"}));
      EXPECT_FALSE(StartsWith(lines[4], "No errors")) << lines[4];
      EXPECT_EQ(FileNames(r), std::set<std::string>{"TEST.ARC"});
      break;
    }
    case Mode::Pipe:
      ASSERT_TRUE(StartsWith(r.out, "first" + bad.decoded)) << r.out;
      ASSERT_GE(r.out.size(), 9u + bad.decoded.size());
      EXPECT_EQ(r.out.substr(r.out.size() - 4), "last") << r.out;
      if (bad.exact) {
        EXPECT_EQ(r.out, "first" + bad.decoded + "last");
      }
      EXPECT_EQ(FileNames(r), std::set<std::string>{"TEST.ARC"});
      break;
    case Mode::Extract:
      EXPECT_EQ(r.files["A.TXT"], "first");
      EXPECT_EQ(r.files["C.TXT"], "last");
      ASSERT_EQ(r.files.count("B.TXT"), 1u);
      EXPECT_TRUE(StartsWith(r.files["B.TXT"], bad.decoded)) << r.files["B.TXT"];
      if (bad.exact) {
        EXPECT_EQ(r.files["B.TXT"], bad.decoded);
      }
      EXPECT_TRUE(Contains(r.out, "Extracting: C.TXT\n")) << r.out;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedMemberTest, ::testing::ValuesIn(DamageCases()), CaseName());

TEST(UnsupportedMethod, IsReportedSkippedAndMakesTheStatusTwoInEveryMode) {
  std::vector<ArcMember> members = {Stored("A.TXT", "first"), Unsupported("B.TXT"), Stored("C.TXT", "last"),
                                    Unsupported("D.TXT", 255)};
  for (const char* mode : {"-t", "-p", "-o"}) {
    SCOPED_TRACE(mode);
    KelpoResult r = Kelpo({mode, "TEST.ARC"}, {{"TEST.ARC", ArchiveBytes(members)}});
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> lines = SplitLines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_TRUE(StartsWith(lines[0], "kelpo: TEST.ARC: B.TXT: ")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "10")) << lines[0];
    EXPECT_TRUE(StartsWith(lines[1], "kelpo: TEST.ARC: D.TXT: ")) << lines[1];
    EXPECT_EQ(r.files.count("B.TXT") + r.files.count("D.TXT"), 0u);
    if (std::string(mode) == "-p") {
      EXPECT_EQ(r.out, "firstlast");
    } else if (std::string(mode) == "-o") {
      EXPECT_EQ(r.files["C.TXT"], "last");
    } else {
      EXPECT_TRUE(Contains(r.out, "\nC.TXT")) << r.out;
    }
  }
}

// ---------------------------------------------------------------------------
// Damage: how an archive ends

struct EndCase {
  const char* desc;
  Bytes archive;
  int status;
  std::string reason;               // text the one problem line must hold; "-" for none
  std::vector<std::string> tested;  // the members reported OK
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.desc; }

class ModernArchiveEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ModernArchiveEndTest, EndsTheWalkAsSoundOrAsDamage) {
  const EndCase& c = GetParam();
  KelpoResult r = Kelpo({"-t", "TEST.ARC"}, {{"TEST.ARC", c.archive}});
  EXPECT_EQ(r.status, c.status) << r.err;
  std::vector<std::string> err = SplitLines(r.err);
  if (c.reason == "-") {
    EXPECT_EQ(r.err, "");
  } else {
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(StartsWith(err[0], "kelpo: TEST.ARC: ")) << err[0];
    EXPECT_TRUE(Contains(err[0], c.reason)) << err[0];
  }
  std::vector<std::string> ok;
  for (const std::string& line : SplitLines(r.out)) {
    std::vector<std::string> w = Words(line);
    if (w.size() == 2 && w[1] == "OK") ok.push_back(w[0]);
  }
  EXPECT_EQ(ok, c.tested) << r.out;
}

const ArcMember SoundA = Stored("A", "a");
const ArcMember Half = Stored("HALF.TXT", "abcdef");

std::vector<EndCase> EndCases() {
  return {
      EndCase{"the end marker alone is a sound empty archive", Bytes("\x1A\x00", 2), 0, "-", {}},
      EndCase{"an empty file is no archive", "", 1, "not an", {}},
      EndCase{"a file of other bytes is no archive", "PK\x03\x04", 1, "not an", {}},
      EndCase{"no end marker after the last member", ArchiveBytes({SoundA}, Ending::None), 0, "-", {"A"}},
      EndCase{"a lone marker after the last member", ArchiveBytes({SoundA}, Ending::None, "\x1A"), 0, "-", {"A"}},
      EndCase{"bytes after the end marker are not read", ArchiveBytes({SoundA}, Ending::Marker, "junk"), 0, "-", {"A"}},
      // A's header is 29 bytes, its data 1: the next marker was due at 30.
      EndCase{"a header without its marker names the offset",
              ArchiveBytes({SoundA}, Ending::None, "?" + HeaderBytes(Stored("B", "b")) + "b"),
              1,
              "30",
              {"A"}},
      EndCase{"a file that ends after a method byte", ArchiveBytes({SoundA}, Ending::None, "\x1A\x02"), 1, "30", {"A"}},
      EndCase{"a file that ends inside a header",
              ArchiveBytes({SoundA}, Ending::None, HeaderBytes(Half).substr(0, 12)),
              1,
              "30",
              {"A"}},
      EndCase{"a file that ends inside a short header",
              ArchiveBytes({SoundA}, Ending::None, HeaderBytes(Member(1, "ONE", "1", "1")).substr(0, 24)),
              1,
              "30",
              {"A"}}};
}

INSTANTIATE_TEST_SUITE_P(Table, ModernArchiveEndTest, ::testing::ValuesIn(EndCases()), CaseName());

// A summary of "No errors" for an archive whose walk ended in damage would
// tell the user it is sound.
TEST(ModernTestReport, CallsNoArchiveSoundWhoseWalkEndedInDamage) {
  for (const EndCase& c : EndCases()) {
    if (c.status == 0) continue;
    KelpoResult r = Kelpo({"-t", "TEST.ARC"}, {{"TEST.ARC", c.archive}});
    EXPECT_FALSE(Contains(r.out, "No errors")) << c.desc << ":\n" << r.out;
  }
}

TEST(ArchiveEnd, AFileEndingInsideAMembersDataIsDamageKeepingWhatWasThere) {
  Bytes archive = ArchiveBytes({SoundA}, Ending::None, HeaderBytes(Half) + Half.packed.substr(0, 3));
  KelpoResult tested = Kelpo({"-t", "TEST.ARC"}, {{"TEST.ARC", archive}});
  EXPECT_EQ(tested.status, 1);
  ASSERT_FALSE(tested.err.empty());
  ExpectProblemLines(tested.err);
  EXPECT_TRUE(Contains(tested.err, "HALF.TXT")) << tested.err;
  EXPECT_TRUE(Contains(tested.out, "\nA ")) << tested.out;

  KelpoResult extracted = Kelpo({"-o", "TEST.ARC"}, {{"TEST.ARC", archive}});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.files["A"], "a");
  EXPECT_EQ(extracted.files["HALF.TXT"], "abc");
}

TEST(ArchiveEnd, AMemberWhoseHeaderIsCutShortMakesNoFile) {
  Bytes archive = ArchiveBytes({SoundA}, Ending::None, HeaderBytes(Half).substr(0, 20));
  KelpoResult modern = Kelpo({"-o", "TEST.ARC"}, {{"TEST.ARC", archive}});
  EXPECT_EQ(modern.status, 1);
  EXPECT_EQ(FileNames(modern), (std::set<std::string>{"TEST.ARC", "A"}));
  EXPECT_FALSE(Contains(modern.out, "HALF")) << modern.out;

  KelpoResult classic = Kelpo({"TEST.ARC"}, {{"TEST.ARC", archive}});
  EXPECT_EQ(classic.out, Bytes(Banner) + "Extracting: A\nMissing or invalid header in TEST.ARC\nReturning to DOS\n");
  EXPECT_EQ(classic.status, 1);
  EXPECT_EQ(FileNames(classic), (std::set<std::string>{"TEST.ARC", "A"}));
}

// ---------------------------------------------------------------------------
// Exit statuses

struct StatusCase {
  const char* desc;
  Args args;
  Bytes archive;  // as TEST.ARC
  int status;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.desc; }

class ExitStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatusTest, RanksTheWorstProblem) {
  KelpoResult r = Kelpo(GetParam().args, {{"TEST.ARC", GetParam().archive}});
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  ExpectProblemLines(r.err);
  EXPECT_EQ(r.err.empty(), GetParam().status == 0) << r.err;
}

const ArcMember CrcBad = Damaged(Damage::Crc, "CRC.TXT").member;
const ArcMember TreeBad = Damaged(Damage::InvalidTree, "TREE.TXT").member;
const ArcMember Future = Unsupported("NEW.DAT");

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatusTest,
    ::testing::Values(
        StatusCase{"every member sound", {"-t", "TEST.ARC"}, SoundArchive, 0},
        StatusCase{"a CRC failure and an unknown method", {"-t", "TEST.ARC"}, ArchiveBytes({Future, CrcBad}), 2},
        StatusCase{"a CRC failure then an invalid tree", {"-t", "TEST.ARC"}, ArchiveBytes({CrcBad, TreeBad}), 1},
        StatusCase{"an invalid tree then a CRC failure", {"-o", "TEST.ARC"}, ArchiveBytes({TreeBad, CrcBad}), 1},
        StatusCase{"an unknown method then a broken chain",
                   {"-p", "TEST.ARC"},
                   ArchiveBytes({Future}, Ending::None, "junk"),
                   1},
        StatusCase{"a damaged member left unselected",
                   {"-t", "TEST.ARC", "A*"},
                   ArchiveBytes({Stored("A", "a"), TreeBad, CrcBad}),
                   0},
        StatusCase{"a listing decodes nothing", {"-l", "TEST.ARC"}, ArchiveBytes({CrcBad, TreeBad}), 0},
        StatusCase{"a CRC failure and a member pattern that selects nothing",
                   {"-t", "TEST.ARC", "CRC*", "X"},
                   ArchiveBytes({CrcBad}),
                   1}),
    CaseName());

// ---------------------------------------------------------------------------
// Piping

TEST(Pipe, WritesOnlyTheMembersDataAndNoFile) {
  Bytes big = RandomBytes(200000, 3), text = TextBytes(70000, 4);
  std::vector<ArcMember> members = {Stored("BIG.BIN", big),
                                    Member(3, "RUNS", Bytes(1000, 'r'), PackRle90(Bytes(1000, 'r'))),
                                    Member(4, "SQ.TXT", text, Squeeze(text)),
                                    CrunchedMember(7, "CR.TXT", text),
                                    Member(9, "SQUASH", big, PackSquashed(big)),
                                    Member(1, "OLD", "", "")};
  KelpoResult r = Kelpo({"-p", "TEST.ARC"}, {{"TEST.ARC", ArchiveBytes(members)}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == big + Bytes(1000, 'r') + text + text + big) << r.out.size() << " bytes";
  EXPECT_EQ(FileNames(r), std::set<std::string>{"TEST.ARC"});
}

TEST(Pipe, ReadsAnArchiveFromAPipeSkippingWhatIsNotSelected) {
  Bytes skipped = RandomBytes(300000, 5);
  Bytes archive = ArchiveBytes({Stored("SKIP.BIN", skipped), Stored("WANT.TXT", "wanted"),
                                Member(9, "SKIP2", skipped, PackSquashed(skipped)), Stored("WANT2.TXT", "too")});
  KelpoResult r = Kelpo({"-p", "-", "WANT*"}, {}, archive);
  EXPECT_EQ(r.out, "wantedtoo");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

struct BrokenOutputCase {
  const char* desc;
  Args args;
  bool closed;  // else full
};
void PrintTo(const BrokenOutputCase& c, std::ostream* os) { *os << c.desc; }

class BrokenOutputTest : public ::testing::TestWithParam<BrokenOutputCase> {};

TEST_P(BrokenOutputTest, IsAProblemWithStatusOne) {
  const BrokenOutputCase& c = GetParam();
  KelpoRun run;
  run.args = c.args;
  run.files["TEST.ARC"] = ArchiveBytes({Stored("A.TXT", RandomBytes(100000, 6)), Stored("B.TXT", "bbb")});
  run.stdoutClosed = c.closed;
  run.stdoutToFullDevice = !c.closed;
  KelpoResult r = RunKelpo(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.signal, 0);
  ASSERT_FALSE(r.err.empty());
  ExpectProblemLines(r.err);
  EXPECT_TRUE(Contains(r.err, std::strerror(c.closed ? EBADF : ENOSPC))) << r.err;
  EXPECT_EQ(r.files.count("A.TXT") + r.files.count("B.TXT"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenOutputTest,
    ::testing::Values(BrokenOutputCase{"piped to a closed output", {"-p", "TEST.ARC"}, true},
                      BrokenOutputCase{"piped to a full device", {"-p", "TEST.ARC"}, false},
                      BrokenOutputCase{"listed to a closed output", {"-l", "TEST.ARC"}, true},
                      BrokenOutputCase{"tested to a full device", {"-t", "TEST.ARC"}, false},
                      BrokenOutputCase{"JSON to a full device", {"-t", "--json", "TEST.ARC"}, false},
                      BrokenOutputCase{"JSON to a closed output", {"-l", "--json", "TEST.ARC"}, true}),
    CaseName());

// ---------------------------------------------------------------------------
// Quiet runs and how problems name things

TEST(Quiet, DropsTheLinePerMemberButNoProblem) {
  std::vector<ArcMember> members = {Stored("A.TXT", "a"), Damaged(Damage::Crc, "B.TXT").member};
  for (const char* mode : {"-q", "-tq"}) {
    SCOPED_TRACE(mode);
    KelpoResult r = Kelpo({mode, "TEST.ARC"}, {{"TEST.ARC", ArchiveBytes(members)}});
    ExpectMemberProblem(r.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(Contains(r.out, "A.TXT")) << r.out;
    EXPECT_FALSE(Contains(r.out, "B.TXT")) << r.out;
    // -q leaves one archive its problems alone.
    EXPECT_EQ(r.out, "");
    if (std::string(mode) == "-q") {
      EXPECT_EQ(r.files["A.TXT"], "a");
    }
  }
}

TEST(ProblemLine, NamesTheArchiveAsSpeltAndTheMemberAsCodePage437) {
  KelpoResult r = Kelpo({"-t", "test"}, {{"TEST.ARC", ArchiveBytes({Damaged(Damage::Crc, "\x8E\x01.TXT").member})}});
  EXPECT_EQ(SplitLines(r.out).front(), "Archive: TEST.ARC");
  std::vector<std::string> lines = SplitLines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_TRUE(StartsWith(lines[0], "kelpo: test: \xC3\x84?.TXT: ")) << lines[0];
  EXPECT_TRUE(Contains(lines[0], "CRC")) << lines[0];
}

// ---------------------------------------------------------------------------
// JSON

class JsonReport : public NeedsPython {};

// Python reads the document with its own parser and writes one line per
// archive and per member, every value as JSON writes it and each name as the
// hex of its code page 437 bytes, so that the names round-trip exactly.
const char* const JsonDigest =
    "import base64, json, sys\n"
    "doc = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
    "assert sorted(doc) == ['archives', 'format', 'status'] + (['summary'] if len(doc['archives']) > 1 else []), sorted(doc)\n"
    "assert doc['format'] == 2\n"
    "print('status', json.dumps(doc['status']))\n"
    "for a in doc['archives']:\n"
    "    assert sorted(a) == ['archive', 'end', 'error', 'members'], sorted(a)\n"
    "    err = a['error']\n"
    "    print('archive', a['archive'], a['end'], 'null' if err is None else 'error:' + err)\n"
    "    for m in a['members']:\n"
    "        keys = ['name', 'method', 'packed_size', 'size', 'crc', 'dos_date', 'dos_time', 'date', 'offset']\n"
    "        if 'status' in m: keys.append('status')\n"
    "        if any(ord(c) >= 0x80 for c in m['name']):\n"
    "            assert base64.b64decode(m['name_bytes']) == m['name'].encode('cp437'), m\n"
    "            del m['name_bytes']\n"
    "        assert sorted(m) == sorted(keys), sorted(m)\n"
    "        for k in keys[1:]:\n"
    "            if k != 'date' and k != 'status': assert type(m[k]) is int, k\n"
    "        print(m['name'].encode('cp437').hex(), *[json.dumps(m[k]) for k in keys[1:]])\n";

std::string Hex(const Bytes& b) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) out.append(1, Digits[c >> 4]).append(1, Digits[c & 15]);
  return out;
}

// The line JsonDigest writes for a member.
std::string DigestLine(const ArcMember& m, size_t offset, const std::string& date, const char* status) {
  std::string name = m.nameField.substr(0, m.nameField.find('\0'));
  std::string line = Hex(name) + " " + std::to_string(m.method) + " " + std::to_string(m.packedSize) + " " +
                     std::to_string(m.method == 1 ? m.packedSize : m.unpackedSize) + " " + std::to_string(m.crc) + " " +
                     std::to_string(m.date) + " " + std::to_string(m.time) + " " + date + " " + std::to_string(offset);
  if (status != nullptr) line += std::string(" \"") + status + "\"";
  return line;
}

struct JsonFixture {
  std::vector<ArcMember> members;
  std::vector<std::string> dates;
  std::vector<const char*> verdicts;
};

JsonFixture NamesArchive() {
  Bytes text = TextBytes(5000, 9);
  ArcMember controls = Member(1, "\x01\x1F\x7F\t\n\"\\", "short header", "short header");
  controls.date = DosDate(1999, 12, 31);
  controls.time = DosTime(23, 59, 58);
  ArcMember high = Damaged(Damage::Crc, "\x8EPFEL\xE1\xFF.\x80").member;
  high.date = DosDate(1980, 1, 1);
  ArcMember future = Unsupported("NEW \"1\".DAT");
  future.date = DosDate(2024, 0, 1);  // month 0
  ArcMember tree = Damaged(Damage::InvalidTree, "TREE").member;
  ArcMember squashed = Member(9, "SQUASHED", text, PackSquashed(text));
  squashed.date = DosDate(2107, 12, 31);
  squashed.time = DosTime(23, 59, 58);
  return {{controls, high, future, tree, squashed},
          {"\"1999-12-31T23:59:58\"", "\"1980-01-01T00:00:00\"", "null", "null", "\"2107-12-31T23:59:58\""},
          {"ok", "crc", "unsupported", "damaged", "ok"}};
}

TEST_F(JsonReport, TestedArchivesParseAndGiveEveryFieldAsStored) {
  JsonFixture f = NamesArchive();
  std::vector<size_t> offsets = HeaderOffsets(f.members);
  const ArcMember b = Stored("B", "b"), c = Stored("C", "c"), a = Stored("A", "a"), half = Stored("HALF", "abcdef");
  std::map<std::string, Bytes> files = {
      {"A.ARC", ArchiveBytes(f.members)},
      {"B.ARC", ArchiveBytes({b}, Ending::None)},
      {"C.ARC", ArchiveBytes({c}, Ending::None, "junk")},
      {"D.ARC", ""},
      {"E.ARC", ArchiveBytes({a}, Ending::None, HeaderBytes(half) + "abc")},
  };
  KelpoResult r = Kelpo({"-t", "--json", "?.ARC"}, files);
  EXPECT_EQ(r.status, 1);
  ExpectProblemLines(r.err);
  std::vector<std::string> lines = SplitLines(RunPython(JsonDigest, r.out));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "status 1");
  // Each archive's line, then its members' lines.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> blocks;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (StartsWith(lines[i], "archive ")) order.push_back(Words(lines[i])[1]);
    if (!order.empty()) blocks[order.back()].push_back(lines[i]);
  }
  ASSERT_EQ(order, (std::vector<std::string>{"A.ARC", "B.ARC", "C.ARC", "D.ARC", "E.ARC"}));

  std::vector<std::string> wantA = {"archive A.ARC marker null"};
  for (size_t i = 0; i < f.members.size(); ++i) {
    wantA.push_back(DigestLine(f.members[i], offsets[i], f.dates[i], f.verdicts[i]));
  }
  EXPECT_EQ(blocks["A.ARC"], wantA);
  EXPECT_EQ(blocks["B.ARC"],
            (std::vector<std::string>{"archive B.ARC end-of-file null", DigestLine(b, 0, "null", "ok")}));
  // The header chain breaks where the next marker was due.
  ASSERT_EQ(blocks["C.ARC"].size(), 2u);
  EXPECT_TRUE(StartsWith(blocks["C.ARC"][0], "archive C.ARC damaged error:")) << blocks["C.ARC"][0];
  EXPECT_TRUE(Contains(blocks["C.ARC"][0], "30")) << blocks["C.ARC"][0];
  EXPECT_EQ(blocks["C.ARC"][1], DigestLine(c, 0, "null", "ok"));
  // No archive at all, though it comes after archives that had members.
  ASSERT_EQ(blocks["D.ARC"].size(), 1u);
  EXPECT_TRUE(StartsWith(blocks["D.ARC"][0], "archive D.ARC damaged error:")) << blocks["D.ARC"][0];
  // A member whose data the file cuts short is damaged, whatever its CRC
  // says.
  ASSERT_EQ(blocks["E.ARC"].size(), 3u);
  EXPECT_TRUE(StartsWith(blocks["E.ARC"][0], "archive E.ARC damaged error:")) << blocks["E.ARC"][0];
  EXPECT_EQ(blocks["E.ARC"][1], DigestLine(a, 0, "null", "ok"));
  EXPECT_EQ(blocks["E.ARC"][2], DigestLine(half, 30, "null", "damaged"));
}

TEST_F(JsonReport, ListedArchivesHaveNoVerdictAndStatusFollowsTheRun) {
  JsonFixture f = NamesArchive();
  std::vector<size_t> offsets = HeaderOffsets(f.members);
  KelpoResult r = Kelpo({"-l", "--json", "TEST.ARC"}, {{"TEST.ARC", ArchiveBytes(f.members)}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string want = "status 0\narchive TEST.ARC marker null\n";
  for (size_t i = 0; i < f.members.size(); ++i) {
    want += DigestLine(f.members[i], offsets[i], f.dates[i], nullptr) + "\n";
  }
  EXPECT_EQ(RunPython(JsonDigest, r.out), want);

  KelpoResult unmatched = Kelpo({"-l", "--json", "TEST.ARC", "NONE*"}, {{"TEST.ARC", ArchiveBytes(f.members)}});
  EXPECT_EQ(unmatched.status, 1);
  EXPECT_EQ(RunPython(JsonDigest, unmatched.out), "status 1\narchive TEST.ARC marker null\n");
}

}  // namespace
