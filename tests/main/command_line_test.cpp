// Reading the command line: classic and modern runs, options, operands and
// the usage errors.
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "support/case_name.h"

namespace {

using Args = std::vector<std::string>;

// argv holds exactly argc pointers, with no null after them, so that under
// the address sanitizer a parser reading argv[argc] is caught.
CommandLine Parse(const Args& args) {
  // One more than the arguments, for the program name in argv[0].
  size_t argc = args.size() + 1;
  std::unique_ptr<const char*[]> argv(new const char*[argc]);
  argv[0] = "kelpo";
  // The pointers borrow the strings of args, which the caller keeps alive. The array itself is
  // gone once Parse returns, so a result that pointed into it could not be described afterwards.
  for (size_t i = 0; i < args.size(); ++i) argv[i + 1] = args[i].c_str();
  return ParseCommandLine(static_cast<int>(argc), argv.get());
}

// The switch has no default, so that a compiler which warns about unhandled enumerators can point
// here when a mode is added.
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
  // Reached only by a value that is none of the enumerators; the function still has to return
  // something printable.
  return "?";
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
    << (r.quiet ? " quiet" : "") << (r.json ? " json" : "") << (r.cp437 ? " cp437" : "")
    << (r.salvage ? " salvage" : "") << (r.help ? " help" : "") << (r.version ? " version" : "") << " archive=["
    << r.archive << "] members=";
  for (const std::string& m : r.members) s << "[" << m << "]";
  return s.str();
}

// Each kind of result begins with a word of its own, so a classic run, a modern run and an error
// can never compare equal, even when they name the same archive.
std::string Describe(const CommandLine& line) {
  if (const auto* classic = std::get_if<ClassicRun>(&line)) {
    // The unbracketed "asking" stands for no name at all; an archive with that very name would be
    // shown as "[asking]".
    return "classic " + (classic->archive ? "[" + *classic->archive + "]" : std::string("asking"));
  }
  if (const auto* error = std::get_if<UsageError>(&line)) return "error: " + error->message;
  // The two kinds tested above are ruled out by now. std::get throws if the line holds anything
  // else, so a further kind of result would need a branch of its own before this one.
  return "modern " + Describe(std::get<ModernRun>(line));
}

struct ClassicCase {
  const char* desc;
  Args args;
  // Without a value the run asks for the archive. An empty string is a different case: an argument
  // was given, and it was empty.
  std::optional<std::string> archive;
};
void PrintTo(const ClassicCase& c, std::ostream* os) { *os << c.desc; }

class ClassicLineTest : public ::testing::TestWithParam<ClassicCase> {};

TEST_P(ClassicLineTest, IsAClassicRun) {
  const ClassicCase& c = GetParam();
  // Describe has no overload for ClassicRun itself; the value converts to a CommandLine and takes
  // the same path as the parsed one.
  EXPECT_EQ(Describe(Parse(c.args)), Describe(ClassicRun{c.archive}));
}

// These lines have at most one argument, and it does not begin with a dash. The name " -x y"
// begins with a blank, so it is still a name. A second argument makes the run modern, as the first
// row of ModernLineCases shows, and so does a lone "-" or "--".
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
  // Rows name only the fields that differ from the defaults. Designated initializers must follow
  // the order in which ModernRun declares its fields, whatever the order of the options on the
  // line.
  ModernRun want;
};
void PrintTo(const ModernCase& c, std::ostream* os) { *os << c.desc; }

class ModernLineTest : public ::testing::TestWithParam<ModernCase> {};

TEST_P(ModernLineTest, ReadsTheRun) {
  const ModernCase& c = GetParam();
  EXPECT_EQ(Describe(Parse(c.args)), "modern " + Describe(c.want));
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
     {"-oDqsp", "A"},
     {.mode = RunMode::Pipe,
      .overwrite = OverwritePolicy::Always,
      .restoreDates = false,
      .quiet = true,
      .salvage = true,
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
    {"a letter given twice", {"-qq", "-l", "-l", "A"}, {.mode = RunMode::List, .quiet = true, .archive = "A"}},
    {"long options",
     {"--json", "-l", "--cp437", "--salvage", "A"},
     {.mode = RunMode::List, .json = true, .cp437 = true, .salvage = true, .archive = "A"}},
    {"json with test", {"-t", "--json", "A"}, {.mode = RunMode::Test, .json = true, .archive = "A"}},
    {"a double dash before the archive is a modern run", {"--", "A"}, {.archive = "A"}},
    {"after a double dash an option is an operand", {"--", "-l"}, {.archive = "-l"}},
    {"a second double dash is a member",
     {"-q", "--", "A", "--", "-x"},
     {.quiet = true, .archive = "A", .members = {"--", "-x"}}},
    {"options end at the first operand",
     {"-l", "A", "-t", "B"},
     {.mode = RunMode::List, .archive = "A", .members = {"-t", "B"}}},
    {"a lone dash alone is an archive", {"-"}, {.archive = "-"}},
    {"a lone dash ends the options", {"-q", "-", "-l"}, {.quiet = true, .archive = "-", .members = {"-l"}}},
    {"an empty archive operand", {"-q", ""}, {.quiet = true, .archive = ""}},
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
  // Without the "error: " that Describe puts before it.
  std::string message;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.desc; }

class UsageErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(UsageErrorTest, NamesTheProblem) {
  const ErrorCase& c = GetParam();
  CommandLine line = Parse(c.args);
  // When a line is wrongly accepted, the failure shows the run that was read from it, since
  // Describe takes all kinds of result.
  EXPECT_EQ(Describe(line), "error: " + c.message);
}

const ErrorCase UsageErrorCases[] = {
    {"unknown letter", {"-x", "A"}, "unknown option '-x'"},
    {"unknown letter in a group", {"-tqx", "A"}, "unknown option '-x'"},
    {"letters are case sensitive", {"-L", "A"}, "unknown option '-L'"},
    {"unknown letter alone", {"-x"}, "unknown option '-x'"},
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
    {"an unknown option before help", {"-x", "-h"}, "unknown option '-x'"},
    {"an unknown option after help", {"--help", "--nope"}, "unknown option '--nope'"},
};

INSTANTIATE_TEST_SUITE_P(Table, UsageErrorTest, ::testing::ValuesIn(UsageErrorCases), CaseName());

// A message quotes what the user typed, so an argument with a newline or an escape byte in it
// could otherwise break the line or reach the terminal as a control code.
TEST(UsageErrors, EveryMessageIsOneLine) {
  // The first four carry control bytes in a letter group or a long name; the last two are ordinary
  // mistakes with fixed messages.
  const Args lines[] = {{"-\n"}, {"--\r\n=1"}, {"-\x01\x02"}, {"--x\ty\n"}, {"-d"}, {"-lt", "A"}};
  for (const Args& args : lines) {
    CommandLine line = Parse(args);
    const auto* error = std::get_if<UsageError>(&line);
    // Fatal, because the pointer is used right below; Describe then tells what the line was read
    // as.
    ASSERT_NE(error, nullptr) << Describe(line);
    EXPECT_FALSE(error->message.empty());
    for (char c : error->message) {
      // Plain char may be signed, and a byte such as C3 would then be negative and fail the test
      // against 0x20.
      unsigned char u = static_cast<unsigned char>(c);
      // Bytes from 0x80 up are allowed, since a message may quote a multibyte letter. The cast to
      // int prints the number of the byte and not the byte itself.
      EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "control byte " << int(u) << " in: " << error->message;
    }
  }
}

// Each line of the help that documents an option, with the arguments that
// use it: the help and the parser must agree on every option.
struct HelpOption {
  // The blank at the end is part of the search: "-q " does not match the line of "-qq ", so each
  // of the two needs its own line in the help.
  const char* spelling;  // as the help shows it
  // It must be a line the parser accepts, so it carries whatever the option depends on: --json
  // comes with -l, and most options come with an archive, which help and version do without.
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
    {"-s, --salvage ", {"-s", "--salvage", "A"}},
    {"-h, --help ", {"-h", "--help"}},
    {"-V, --version ", {"-V", "--version"}},
};

TEST(HelpText, ShowsEveryOptionTheParserTakes) {
  std::string help = UsageText();
  for (const HelpOption& o : HelpOptions) {
    // The two blanks in front tie the match to the way the help sets out its options, so the same
    // letters inside a sentence do not count after a single blank.
    EXPECT_NE(help.find(std::string("  ") + o.spelling), std::string::npos) << o.spelling;
    CommandLine line = Parse(o.use);
    // Only acceptance is checked here; what each option sets in the run is the matter of
    // ModernLineCases.
    EXPECT_TRUE(std::holds_alternative<ModernRun>(line)) << o.spelling << ": " << Describe(line);
  }
}

TEST(HelpText, IsASynopsisAndShortLines) {
  std::string help = UsageText();
  // With 0 as the last position to try, rfind looks at the very start alone, so this tests for a
  // prefix without searching the rest of the text.
  EXPECT_EQ(help.rfind("Usage: kelpo [OPTION]... [--] ARCHIVE [MEMBER]...\n", 0), 0u) << help;
  // Fatal, as back() on an empty string is undefined.
  ASSERT_FALSE(help.empty());
  // With the newline at the end, the last line is closed like the others and a shell prompt after
  // the help starts on a line of its own.
  EXPECT_EQ(help.back(), '\n');
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    // A line of 79 characters still leaves one column free on a terminal of 80. The length is in
    // bytes, which equals columns because the next check admits nothing but printable ASCII.
    EXPECT_LE(line.size(), 79u) << line;
    // Tabs and carriage returns fail as well. Bytes from 0x80 up fail on either kind of char: as
    // signed values they lie below 0x20, as unsigned ones above 0x7E.
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
  }
  // The help must explain the exit statuses 0, 1 and 2. These are fragments of its wording, so
  // rephrasing that part of the help means changing them here.
  for (const char* status : {"0 when", "2 when", "1 for"}) EXPECT_NE(help.find(status), std::string::npos) << status;
}

TEST(VersionText, IsNameAndVersion) { EXPECT_EQ(VersionText(), "kelpo 4.0\n"); }

}  // namespace
