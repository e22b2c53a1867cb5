// Reading the command line: classic and modern runs, options, operands and
// the usage errors.
#include "program/main/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "kelpo/version.h"
#include "support/case_name.h"

namespace {

using Args = std::vector<std::string>;

// argv holds exactly argc pointers, with no null after them, so that under
// the address sanitizer a parser reading argv[argc] is caught.
CommandLine Parse(const Args& args) {
  size_t argc = args.size() + 1;
  std::unique_ptr<const char*[]> argv(new const char*[argc]);
  argv[0] = "kelpo";
  for (size_t i = 0; i < args.size(); ++i) argv[i + 1] = args[i].c_str();
  return ParseCommandLine(static_cast<int>(argc), argv.get());
}

const char* ModeName(RunMode mode) {
  switch (mode) {
    case RunMode::Extract:
      return "extract";
    case RunMode::List:
      return "list";
    case RunMode::Test:
      return "test";
    case RunMode::Pipe:
      return "pipe";
  }
  return "?";
}

const char* ProgressName(ProgressPolicy policy) {
  switch (policy) {
    case ProgressPolicy::Auto:
      return "auto";
    case ProgressPolicy::Always:
      return "always";
    case ProgressPolicy::Never:
      return "never";
  }
  return "?";
}

std::string Bracketed(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += "[" + t + "]";
  return out;
}

const char* PolicyName(OverwritePolicy policy) {
  switch (policy) {
    case OverwritePolicy::Ask:
      return "ask";
    case OverwritePolicy::Always:
      return "always";
    case OverwritePolicy::Never:
      return "never";
  }
  return "?";
}

// Every field, so that a case compares all of them and a failure shows which.
std::string Describe(const ModernRun& r) {
  std::ostringstream s;
  s << ModeName(r.mode) << " dir=" << (r.directory ? "[" + *r.directory + "]" : "none")
    << " overwrite=" << PolicyName(r.overwrite) << (r.restoreDates ? " dates" : " no-dates")
    << (r.quiet ? " quiet" : "") << (r.silent ? " silent" : "") << (r.json ? " json" : "")
    << (r.sawCp437 ? " cp437" : "") << (r.rawNames ? " raw-names" : "") << (r.salvage ? " salvage" : "") << (r.recursive ? " recursive" : "")
    << " jobs=" << r.jobs << " progress=" << ProgressName(r.progress) << (r.help ? " help" : "")
    << (r.version ? " version" : "") << " archive=[" << r.archive << "] archives=" << Bracketed(r.archives)
    << " members=" << Bracketed(r.members) << " include=" << Bracketed(r.include)
    << " exclude=" << Bracketed(r.exclude);
  return s.str();
}

std::string Describe(const CommandLine& line) {
  if (const auto* classic = std::get_if<ClassicRun>(&line)) {
    return "classic " + (classic->archive ? "[" + *classic->archive + "]" : std::string("asking"));
  }
  if (const auto* error = std::get_if<UsageError>(&line)) return "error: " + error->message;
  return "modern " + Describe(std::get<ModernRun>(line));
}

struct ClassicCase {
  const char* desc;
  Args args;
  std::optional<std::string> archive;
};
void PrintTo(const ClassicCase& c, std::ostream* os) { *os << c.desc; }

class ClassicLineTest : public ::testing::TestWithParam<ClassicCase> {};

TEST_P(ClassicLineTest, IsAClassicRun) {
  const ClassicCase& c = GetParam();
  EXPECT_EQ(Describe(Parse(c.args)), Describe(ClassicRun{c.archive}));
}

const ClassicCase ClassicLineCases[] = {
    {"no argument asks for the archive", {}, std::nullopt},
    {"one name", {"DOCS.ARC"}, "DOCS.ARC"},
    {"a name spelt like an option letter", {"l"}, "l"},
    {"a name with a dash inside", {"a-b"}, "a-b"},
    {"a name with blanks", {" -x y"}, " -x y"},
    {"an empty argument", {""}, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ClassicLineTest, ::testing::ValuesIn(ClassicLineCases), CaseName());

struct ModernCase {
  const char* desc;
  Args args;
  ModernRun want;
};
void PrintTo(const ModernCase& c, std::ostream* os) { *os << c.desc; }

class ModernLineTest : public ::testing::TestWithParam<ModernCase> {};

// A case that names only the first archive means that one alone, the usual
// run; the tables then need not spell it twice.
ModernRun Expected(ModernRun want) {
  if (want.archives.empty() && !want.archive.empty()) want.archives = {want.archive};
  return want;
}

TEST_P(ModernLineTest, ReadsTheRun) {
  const ModernCase& c = GetParam();
  EXPECT_EQ(Describe(Parse(c.args)), "modern " + Describe(Expected(c.want)));
}

const ModernCase ModernLineCases[] = {
    {"an archive and a member", {"A.ARC", "X"}, {.archive = "A.ARC", .members = {"X"}}},
    {"list", {"-l", "A"}, {.mode = RunMode::List, .archive = "A"}},
    {"test", {"-t", "A"}, {.mode = RunMode::Test, .archive = "A"}},
    {"pipe", {"-p", "A"}, {.mode = RunMode::Pipe, .archive = "A"}},
    {"overwrite", {"-o", "A"}, {.overwrite = OverwritePolicy::Always, .archive = "A"}},
    {"never overwrite", {"-n", "A"}, {.overwrite = OverwritePolicy::Never, .archive = "A"}},
    {"grouped letters", {"-tq", "A"}, {.mode = RunMode::Test, .quiet = true, .archive = "A"}},
    {"every flag grouped",
     {"-oDqsr", "A"},
     {.overwrite = OverwritePolicy::Always,
      .restoreDates = false,
      .quiet = true,
      .salvage = true,
      .recursive = true,
      .archive = "A"}},
    {"options in another order",
     {"-q", "-D", "-n", "A"},
     {.overwrite = OverwritePolicy::Never, .restoreDates = false, .quiet = true, .archive = "A"}},
    {"DIR as the next argument", {"-d", "out", "A"}, {.directory = "out", .archive = "A"}},
    {"DIR joined to the letter", {"-dout", "A"}, {.directory = "out", .archive = "A"}},
    {"DIR after a group ending in d",
     {"-od", "out", "A"},
     {.directory = "out", .overwrite = OverwritePolicy::Always, .archive = "A"}},
    {"DIR joined to a group",
     {"-odout", "A"},
     {.directory = "out", .overwrite = OverwritePolicy::Always, .archive = "A"}},
    {"the rest of the group is DIR, not letters", {"-dq", "A"}, {.directory = "q", .archive = "A"}},
    {"DIR may begin with a dash", {"-d", "-l", "A"}, {.directory = "-l", .archive = "A"}},
    {"DIR keeps its slashes and blanks", {"-d", "/tmp/a b/", "A"}, {.directory = "/tmp/a b/", .archive = "A"}},
    {"a letter given twice", {"-l", "-l", "A"}, {.mode = RunMode::List, .archive = "A"}},
    {"long options",
     {"--json", "-l", "--recursive", "--salvage", "A"},
     {.mode = RunMode::List, .json = true, .salvage = true, .recursive = true, .archive = "A"}},
    {"cp437 with extraction", {"--cp437", "A"}, {.sawCp437 = true, .archive = "A"}},
    {"raw names with extraction", {"A", "--raw-names"}, {.rawNames = true, .archive = "A"}},
    {"json with test", {"-t", "--json", "A"}, {.mode = RunMode::Test, .json = true, .archive = "A"}},
    {"a double dash before the archive is a modern run", {"--", "A"}, {.archive = "A"}},
    {"after a double dash an option is an operand", {"--", "-l"}, {.archive = "-l"}},
    {"a second double dash is a member",
     {"-q", "--", "A", "--", "-x"},
     {.quiet = true, .archive = "A", .members = {"--", "-x"}}},
    {"an option after the archive", {"A", "-d", "out"}, {.directory = "out", .archive = "A"}},
    {"an exclusion after the archive", {"X.ARC", "-x", "README.TXT"}, {.archive = "X.ARC", .exclude = {"README.TXT"}}},
    {"a directory before and an exclusion after",
     {"-d", "out", "X.ARC", "-x", "README.TXT"},
     {.directory = "out", .archive = "X.ARC", .exclude = {"README.TXT"}}},
    {"options between members",
     {"A", "M1", "-t", "M2", "-q"},
     {.mode = RunMode::Test, .quiet = true, .archive = "A", .members = {"M1", "M2"}}},
    {"a double dash after the archive makes the rest members",
     {"-p", "A", "--", "-t", "-q"},
     {.mode = RunMode::Pipe, .archive = "A", .members = {"-t", "-q"}}},
    {"options after a double dash are operands, and options before it count",
     {"A", "-q", "--", "-q"},
     {.quiet = true, .archive = "A", .members = {"-q"}}},
    {"a lone dash alone is an archive", {"-"}, {.archive = "-"}},
    {"a lone dash is an operand and options go on after it",
     {"-q", "-", "-l"},
     {.mode = RunMode::List, .quiet = true, .archive = "-"}},
    {"a lone dash after the archive is a member", {"-p", "A", "-"}, {.mode = RunMode::Pipe, .archive = "A", .members = {"-"}}},
    {"recursive takes every operand as an archive",
     {"-r", "CD", "X.ARC", "*.arc"},
     {.recursive = true, .archive = "CD", .archives = {"CD", "X.ARC", "*.arc"}}},
    {"recursive given after the operands",
     {"-t", "CD", "D2", "-r"},
     {.mode = RunMode::Test, .recursive = true, .archive = "CD", .archives = {"CD", "D2"}}},
    {"recursive long and grouped with test and quiet",
     {"--recursive", "-rtq", "CD"},
     {.mode = RunMode::Test, .quiet = true, .recursive = true, .archive = "CD"}},
    {"includes and excludes repeat, in order",
     {"-i", "*.TXT", "-i*.DOC", "-x", "READ*", "A", "-xB*"},
     {.archive = "A", .include = {"*.TXT", "*.DOC"}, .exclude = {"READ*", "B*"}}},
    {"include and exclude beside member operands",
     {"-t", "A", "M*", "-x", "MX", "-i", "Z"},
     {.mode = RunMode::Test, .archive = "A", .members = {"M*"}, .include = {"Z"}, .exclude = {"MX"}}},
    {"include and exclude under recursive",
     {"-rt", "-i", "*.DIZ", "CD", "-x", "FILE_ID.*"},
     {.mode = RunMode::Test,
      .recursive = true,
      .archive = "CD",
      .include = {"*.DIZ"},
      .exclude = {"FILE_ID.*"}}},
    {"a pattern may begin with a dash", {"-x", "-l", "A"}, {.archive = "A", .exclude = {"-l"}}},
    {"a pattern ends a group", {"-tx", "README", "A"}, {.mode = RunMode::Test, .archive = "A", .exclude = {"README"}}},
    {"the rest of a group is the pattern", {"-iqt", "A"}, {.archive = "A", .include = {"qt"}}},
    {"jobs as the next argument", {"-j", "4", "-t", "A"}, {.mode = RunMode::Test, .jobs = 4, .archive = "A"}},
    {"jobs joined", {"-j16", "-l", "A"}, {.mode = RunMode::List, .jobs = 16, .archive = "A"}},
    {"jobs ending a group", {"-tj", "3", "A"}, {.mode = RunMode::Test, .jobs = 3, .archive = "A"}},
    {"jobs zero is one per core", {"-j0", "-t", "A"}, {.mode = RunMode::Test, .jobs = 0, .archive = "A"}},
    {"jobs with leading zeros", {"-j", "007", "-t", "A"}, {.mode = RunMode::Test, .jobs = 7, .archive = "A"}},
    {"the most jobs", {"-j9999", "-o", "A"}, {.overwrite = OverwritePolicy::Always, .jobs = 9999, .archive = "A"}},
    {"jobs with extraction", {"-r", "-j", "2", "CD"}, {.recursive = true, .jobs = 2, .archive = "CD"}},
    {"q twice is silent", {"-qq", "-t", "A"}, {.mode = RunMode::Test, .quiet = true, .silent = true, .archive = "A"}},
    {"q in two arguments is silent", {"-q", "-l", "-q", "A"}, {.mode = RunMode::List, .quiet = true, .silent = true, .archive = "A"}},
    {"q three times is silent", {"-qqq", "A"}, {.quiet = true, .silent = true, .archive = "A"}},
    {"silent with json", {"-qq", "-t", "--json", "A"}, {.mode = RunMode::Test, .quiet = true, .silent = true, .json = true, .archive = "A"}},
    {"quiet with pipe", {"-qp", "A"}, {.mode = RunMode::Pipe, .quiet = true, .archive = "A"}},
    {"progress forced", {"--progress", "-tq", "A"}, {.mode = RunMode::Test, .quiet = true, .progress = ProgressPolicy::Always, .archive = "A"}},
    {"progress forced off", {"A", "--no-progress"}, {.progress = ProgressPolicy::Never, .archive = "A"}},
    {"progress with pipe", {"-p", "--progress", "A"}, {.mode = RunMode::Pipe, .progress = ProgressPolicy::Always, .archive = "A"}},
    {"help skips the check of an empty archive", {"-h", ""}, {.help = true, .archive = "", .archives = {""}}},
    {"help skips the check of an option idle in the mode", {"-l", "-d", "x", "-h"}, {.mode = RunMode::List, .directory = "x", .help = true}},
    {"member patterns",
     {"-l", "A", "*.TXT", "READ?.ME", "x y"},
     {.mode = RunMode::List, .archive = "A", .members = {"*.TXT", "READ?.ME", "x y"}}},
    {"help alone", {"--help"}, {.help = true}},
    {"help letter", {"-h"}, {.help = true}},
    {"version alone", {"--version"}, {.version = true}},
    {"version letter", {"-V"}, {.version = true}},
    {"help and version", {"-hV"}, {.help = true, .version = true}},
    {"help with an archive", {"-h", "A", "B"}, {.help = true, .archive = "A", .members = {"B"}}},
    {"help skips the check of excluding modes", {"-lt", "-h"}, {.mode = RunMode::List, .help = true}},
    {"help skips the check of json without a mode", {"--json", "--help"}, {.json = true, .help = true}},
    {"version skips the check of o with n", {"-on", "-V"}, {.version = true}},
    {"help skips the check of a second DIR", {"-d", "x", "-dy", "-h"}, {.directory = "y", .help = true}},
};

INSTANTIATE_TEST_SUITE_P(Table, ModernLineTest, ::testing::ValuesIn(ModernLineCases), CaseName());

struct ErrorCase {
  const char* desc;
  Args args;
  std::string message;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.desc; }

class UsageErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(UsageErrorTest, NamesTheProblem) {
  const ErrorCase& c = GetParam();
  CommandLine line = Parse(c.args);
  EXPECT_EQ(Describe(line), "error: " + c.message);
}

const ErrorCase UsageErrorCases[] = {
    {"unknown letter", {"-k", "A"}, "unknown option '-k'"},
    {"unknown letter in a group", {"-tqk", "A"}, "unknown option '-k'"},
    {"letters are case sensitive", {"-L", "A"}, "unknown option '-L'"},
    {"unknown letter alone", {"-k"}, "unknown option '-k'"},
    {"an unknown option after the archive", {"A", "-k"}, "unknown option '-k'"},
    {"an unknown long option after a member", {"A", "M", "--list"}, "unknown option '--list'"},
    {"a value for recursive", {"--recursive=yes", "A"}, "option '--recursive' takes no value"},
    {"unknown long option", {"--list", "A"}, "unknown option '--list'"},
    {"a long option needs its whole name", {"--hel", "A"}, "unknown option '--hel'"},
    {"a letter does not stand for a long option", {"--l", "A"}, "unknown option '--l'"},
    {"unknown long option with a value names the option", {"--dir=x", "A"}, "unknown option '--dir'"},
    {"a value for a long flag", {"--json=yes", "-l", "A"}, "option '--json' takes no value"},
    {"an empty value for a long flag", {"--help="}, "option '--help' takes no value"},
    {"three dashes", {"---json", "A"}, "unknown option '---json'"},
    {"a dash inside a group", {"-t-", "A"}, "unknown option in '-t-'"},
    {"a byte of a multibyte letter names its group", {"-t\xC3\xA4", "A"}, "unknown option in '-t\xC3\xA4'"},
    {"a control byte is shown as a question mark", {"--a\nb\x7F", "A"}, "unknown option '--a?b?'"},
    {"a control letter is shown as a question mark", {"-\x1B", "A"}, "unknown option in '-?'"},
    {"DIR missing", {"-d"}, "option '-d' needs a directory"},
    {"DIR missing after a group", {"-l", "-od"}, "option '-d' needs a directory"},
    {"DIR missing with help", {"-h", "-d"}, "option '-d' needs a directory"},
    {"DIR empty", {"-d", "", "A"}, "option '-d' needs a directory, not an empty name"},
    {"include pattern missing", {"A", "-i"}, "option '-i' needs a member pattern"},
    {"exclude pattern missing", {"-x"}, "option '-x' needs a member pattern"},
    {"include pattern empty", {"-i", "", "A"}, "option '-i' needs a member pattern, not an empty name"},
    {"exclude pattern empty", {"A", "-x", ""}, "option '-x' needs a member pattern, not an empty name"},
    {"jobs missing", {"-t", "A", "-j"}, "option '-j' needs a number of archives from 0 to 9999"},
    {"jobs takes the next argument, which is no number",
     {"-t", "-j", "A"},
     "option '-j' needs a number of archives from 0 to 9999, not 'A'"},
    {"jobs empty", {"-t", "-j", "", "A"}, "option '-j' needs a number of archives from 0 to 9999, not an empty name"},
    {"jobs negative", {"-t", "-j", "-1", "A"}, "option '-j' needs a number of archives from 0 to 9999, not '-1'"},
    {"jobs with a sign", {"-t", "-j+2", "A"}, "option '-j' needs a number of archives from 0 to 9999, not '+2'"},
    {"jobs too many", {"-t", "-j10000", "A"}, "option '-j' needs a number of archives from 0 to 9999, not '10000'"},
    {"jobs far too many",
     {"-t", "-j", "99999999999999999999999", "A"},
     "option '-j' needs a number of archives from 0 to 9999, not '99999999999999999999999'"},
    {"jobs with a unit", {"-t", "-j4x", "A"}, "option '-j' needs a number of archives from 0 to 9999, not '4x'"},
    {"jobs twice", {"-t", "-j2", "-j", "3", "A"}, "option -j given more than once"},
    {"progress and no progress", {"--progress", "A", "--no-progress"}, "options --progress and --no-progress cannot be used together"},
    {"a mode after the archive clashes", {"-l", "A", "-t"}, "options -l and -t cannot be used together"},
    {"DIR with list", {"-l", "-d", "out", "A"}, "option -d does nothing with -l"},
    {"DIR after the archive with list", {"A", "-l", "-dout"}, "option -d does nothing with -l"},
    {"DIR with test", {"-t", "A", "-d", "out"}, "option -d does nothing with -t"},
    {"DIR with pipe", {"-pd", "out", "A"}, "option -d does nothing with -p"},
    {"overwrite with test", {"-t", "-o", "A"}, "option -o does nothing with -t"},
    {"never with pipe", {"-p", "-n", "A"}, "option -n does nothing with -p"},
    {"no dates with list", {"-lD", "A"}, "option -D does nothing with -l"},
    {"cp437 with test", {"-t", "--cp437", "A"}, "option --cp437 does nothing with -t"},
    {"cp437 with list", {"--cp437", "-l", "A"}, "option --cp437 does nothing with -l"},
    {"raw names with test", {"-t", "--raw-names", "A"}, "option --raw-names does nothing with -t"},
    {"raw names with pipe", {"--raw-names", "-p", "A"}, "option --raw-names does nothing with -p"},
    {"raw names and cp437", {"--raw-names", "--cp437", "A"}, "options --cp437 and --raw-names cannot be used together"},
    {"jobs with pipe", {"-p", "-j", "2", "A"}, "option -j does nothing with -p"},
    {"jobs of one with pipe", {"-pj1", "A"}, "option -j does nothing with -p"},
    {"nested with pipe", {"-p", "--nested", "A"}, "option --nested does nothing with -p"},
    {"an empty archive", {"-q", ""}, "an archive name is empty"},
    {"an empty archive after a double dash", {"-t", "--", ""}, "an archive name is empty"},
    {"an empty archive listed", {"-l", ""}, "an archive name is empty"},
    {"an empty second archive under recursive", {"-r", "A", ""}, "an archive name is empty"},
    {"an empty member", {"-t", "A", ""}, "a MEMBER pattern is empty"},
    {"list and test", {"-l", "-t", "A"}, "options -l and -t cannot be used together"},
    {"test and pipe grouped", {"-tp", "A"}, "options -t and -p cannot be used together"},
    {"pipe and list", {"-p", "-q", "-l", "A"}, "options -p and -l cannot be used together"},
    {"a mode repeated then another", {"-ll", "-p", "A"}, "options -l and -p cannot be used together"},
    {"overwrite and never", {"-on", "A"}, "options -o and -n cannot be used together"},
    {"never and overwrite in separate arguments", {"-n", "-q", "-o", "A"}, "options -o and -n cannot be used together"},
    {"DIR twice", {"-d", "x", "-dy", "A"}, "option -d given more than once"},
    {"the same DIR twice", {"-dx", "-dx", "A"}, "option -d given more than once"},
    {"json alone", {"--json", "A"}, "option --json needs -l or -t"},
    {"json with pipe", {"--json", "-p", "A"}, "option --json needs -l or -t"},
    {"no archive", {"-l"}, "missing archive name"},
    {"no archive after a double dash", {"-q", "--"}, "missing archive name"},
    {"only a double dash", {"--"}, "missing archive name"},
    {"no archive after DIR", {"-d", "out"}, "missing archive name"},
    {"an unknown option before help", {"-k", "-h"}, "unknown option '-k'"},
    {"a pattern option takes help as its pattern", {"-x", "-h"}, "missing archive name"},
    {"an unknown option after help", {"--help", "--nope"}, "unknown option '--nope'"},
};

INSTANTIATE_TEST_SUITE_P(Table, UsageErrorTest, ::testing::ValuesIn(UsageErrorCases), CaseName());

TEST(UsageErrors, EveryMessageIsOneLine) {
  const Args lines[] = {{"-\n"}, {"--\r\n=1"}, {"-\x01\x02"}, {"--x\ty\n"}, {"-d"}, {"-lt", "A"}};
  for (const Args& args : lines) {
    CommandLine line = Parse(args);
    const auto* error = std::get_if<UsageError>(&line);
    ASSERT_NE(error, nullptr) << Describe(line);
    EXPECT_FALSE(error->message.empty());
    for (char c : error->message) {
      unsigned char u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "control byte " << int(u) << " in: " << error->message;
    }
  }
}

// Each line of the help that documents an option, with the arguments that
// use it: the help and the parser must agree on every option.
struct HelpOption {
  const char* spelling;  // as the help shows it
  Args use;
};

const HelpOption HelpOptions[] = {
    {"-l ", {"-l", "A"}},
    {"-t ", {"-t", "A"}},
    {"-p ", {"-p", "A"}},
    {"-d DIR ", {"-d", "out", "A"}},
    {"-o ", {"-o", "A"}},
    {"-n ", {"-n", "A"}},
    {"-D ", {"-D", "A"}},
    {"-q ", {"-q", "A"}},
    {"--json ", {"-l", "--json", "A"}},
    {"--cp437 ", {"--cp437", "A"}},
    {"--raw-names ", {"--raw-names", "A"}},
    {"-s, --salvage ", {"-s", "--salvage", "A"}},
    {"-r, --recursive ", {"-r", "--recursive", "A"}},
    {"-i PATTERN ", {"-i", "*.TXT", "A"}},
    {"-x PATTERN ", {"-x", "*.TXT", "A"}},
    {"-j N ", {"-j", "4", "A"}},
    {"-qq ", {"-qq", "A"}},
    {"--progress ", {"--progress", "A"}},
    {"--no-progress ", {"--no-progress", "A"}},
    {"-h, --help ", {"-h", "--help"}},
    {"-V, --version ", {"-V", "--version"}},
};

TEST(HelpText, ShowsEveryOptionTheParserTakes) {
  std::string help = UsageText();
  for (const HelpOption& o : HelpOptions) {
    EXPECT_NE(help.find(std::string("  ") + o.spelling), std::string::npos) << o.spelling;
    CommandLine line = Parse(o.use);
    EXPECT_TRUE(std::holds_alternative<ModernRun>(line)) << o.spelling << ": " << Describe(line);
  }
}

// Every option of the help is documented in the manual page (where a "-" is
// written "\-") and in the README's table (in backquotes).
TEST(HelpText, EveryOptionIsInTheManualAndTheReadme) {
  std::ifstream manualFile(std::string(KELPO_SOURCE_DIR) + "/man/kelpo.1");
  std::ifstream readmeFile(std::string(KELPO_SOURCE_DIR) + "/README.md");
  std::stringstream manual, readme;
  manual << manualFile.rdbuf();
  readme << readmeFile.rdbuf();
  ASSERT_FALSE(manual.str().empty());
  ASSERT_FALSE(readme.str().empty());
  for (const HelpOption& o : HelpOptions) {
    // "-s, --salvage " is two options, "-d DIR " one with its value.
    std::istringstream words(o.spelling);
    std::string word;
    while (words >> word) {
      if (word.back() == ',') word.pop_back();
      if (word[0] != '-') continue;
      std::string escaped;
      for (char c : word) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(manual.str().find(escaped), std::string::npos) << word << " is not in the manual";
      EXPECT_NE(readme.str().find("`" + word), std::string::npos) << word << " is not in the README";
    }
  }
}

// The version is set once, by the build (kelpo/version.h); the texts that
// tell it to a reader are checked against it, so that moving it leaves none
// behind. The classic run's banner keeps its own text and is not one.
TEST(VersionText, EveryTextThatTellsItGivesTheBuildsVersion) {
  const std::string version = KELPO_VERSION_STRING;
  EXPECT_EQ(VersionText(), "kelpo " + version + "\n");
  const struct {
    const char* file;
    std::string text;
  } cases[] = {
      {"man/kelpo.1", ".TH KELPO 1 2026 \"KELPO " + version + "\""},
      {"man/kelpo.1", ".B kelpo " + version + "\n"},
      {"README.md", "usage, or `kelpo " + version + "`"},
      {"man/README-windows.txt", "KELPO " + version + " for Windows"},
      {"program/windows/kelpo_win32.manifest", "version=\"" + version + ".0.0\""},
  };
  for (const auto& c : cases) {
    std::ifstream file(std::string(KELPO_SOURCE_DIR) + "/" + c.file);
    std::stringstream text;
    text << file.rdbuf();
    ASSERT_FALSE(text.str().empty()) << c.file;
    EXPECT_NE(text.str().find(c.text), std::string::npos) << c.file << " lacks: " << c.text;
  }
}

TEST(HelpText, IsASynopsisAndShortLines) {
  std::string help = UsageText();
  EXPECT_EQ(help.rfind("Usage: kelpo [OPTION]... [--] ARCHIVE [MEMBER]...\n", 0), 0u) << help;
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), '\n');
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 79u) << line;
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
  }
  for (const char* status : {"0 when", "2 when", "1 for"}) EXPECT_NE(help.find(status), std::string::npos) << status;
}

}  // namespace
