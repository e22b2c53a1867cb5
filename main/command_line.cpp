#include "main/command_line.h"

#include <iterator>
#include <string_view>

namespace {

// An argument as a message may quote it: control bytes would break the line
// or drive the terminal that shows it.
std::string Quoted(std::string_view argument) {
  std::string out = "'";
  for (char c : argument) {
    // Plain char may be signed, and a byte from 0x80 up would then be negative and pass for a
    // control. Unsigned, the bytes of a UTF-8 name go through unchanged.
    unsigned char u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  return out + "'";
}

// Extract has no option of its own and gives "". The messages in CheckCombinations never show
// that: they name a mode only after a clash or an idle option, and both need a mode other than
// Extract.
const char* ModeOption(RunMode mode) {
  switch (mode) {
    case RunMode::List:
      return "-l";
    case RunMode::Test:
      return "-t";
    case RunMode::Pipe:
      return "-p";
    case RunMode::Extract:
      break;
  }
  return "";
}

// The options as they were seen, before their combinations are checked.
struct Scan {
  ModernRun run;
  // The first mode option after run.mode's that names another mode; Extract
  // when there is none.
  RunMode clashingMode = RunMode::Extract;
  bool sawOverwrite = false;
  bool sawNever = false;
  bool directoryTwice = false;
  std::vector<std::string> operands;
};

// The first mode stays and the first different one is noted as the clash: `-l -t -p` leaves List
// in run.mode and Test in clashingMode, and -p changes nothing. Repeating the same mode is no
// clash.
void SetMode(Scan& scan, RunMode mode) {
  if (scan.run.mode == RunMode::Extract) {
    scan.run.mode = mode;
  } else if (scan.run.mode != mode && scan.clashingMode == RunMode::Extract) {
    scan.clashingMode = mode;
  }
}

void SetDirectory(Scan& scan, std::string directory) {
  // Tested before the assignment below, which would make every first -d look like a second one.
  if (scan.run.directory) scan.directoryTwice = true;
  scan.run.directory = std::move(directory);
}

// A long option, without its leading "--"; an error message, or nothing.
std::optional<std::string> TakeLongOption(Scan& scan, std::string_view name) {
  std::string_view bare = name.substr(0, name.find('='));
  bool* flag = nullptr;
  if (bare == "json") flag = &scan.run.json;
  if (bare == "cp437") flag = &scan.run.cp437;
  if (bare == "salvage") flag = &scan.run.salvage;
  if (bare == "help") flag = &scan.run.help;
  if (bare == "version") flag = &scan.run.version;
  if (flag == nullptr) return "unknown option " + Quoted("--" + std::string(bare));
  if (bare.size() != name.size()) return "option " + Quoted("--" + std::string(bare)) + " takes no value";
  *flag = true;
  return std::nullopt;
}

// A group of single-letter options, without its leading "-". `next` is the
// argument after it, which -d takes as DIR when nothing follows the letter;
// `usedNext` says whether it did.
std::optional<std::string> TakeLetters(Scan& scan, std::string_view group, const char* next, bool& usedNext) {
  usedNext = false;
  for (size_t i = 0; i < group.size(); ++i) {
    char letter = group[i];
    switch (letter) {
      case 'l':
        SetMode(scan, RunMode::List);
        break;
      case 't':
        SetMode(scan, RunMode::Test);
        break;
      case 'p':
        SetMode(scan, RunMode::Pipe);
        break;
      case 'o':
        scan.sawOverwrite = true;
        break;
      case 'n':
        scan.sawNever = true;
        break;
      case 'D':
        scan.run.restoreDates = false;
        break;
      case 'q':
        scan.run.quiet = true;
        break;
      case 's':
        scan.run.salvage = true;
        break;
      case 'h':
        scan.run.help = true;
        break;
      case 'V':
        scan.run.version = true;
        break;
      case 'd': {
        std::string directory;
        if (i + 1 < group.size()) {
          directory = group.substr(i + 1);
        } else if (next != nullptr) {
          directory = next;
          usedNext = true;
        } else {
          return std::string("option '-d' needs a directory");
        }
        if (directory.empty()) return std::string("option '-d' needs a directory, not an empty name");
        SetDirectory(scan, std::move(directory));
        return std::nullopt;
      }
      default: {
        unsigned char u = static_cast<unsigned char>(letter);
        // A byte of a multibyte character, or a control, means nothing alone:
        // the whole argument is named instead.
        if (u > 0x20 && u < 0x7F && letter != '-') return "unknown option " + Quoted(std::string("-") + letter);
        return "unknown option in " + Quoted("-" + std::string(group));
      }
    }
  }
  return std::nullopt;
}

// The checks that help and version skip: options that exclude each other,
// and the archive operand.
std::optional<std::string> CheckCombinations(const Scan& scan) {
  if (scan.clashingMode != RunMode::Extract) {
    return std::string("options ") + ModeOption(scan.run.mode) + " and " + ModeOption(scan.clashingMode) +
           " cannot be used together";
  }
  if (scan.sawOverwrite && scan.sawNever) return std::string("options -o and -n cannot be used together");
  if (scan.directoryTwice) return std::string("option -d given more than once");
  if (scan.run.json && scan.run.mode != RunMode::List && scan.run.mode != RunMode::Test) {
    return std::string("option --json needs -l or -t");
  }
  if (scan.operands.empty()) return std::string("missing archive name");
  return std::nullopt;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return ClassicRun{};
  if (argc == 2 && argv[1][0] != '-') return ClassicRun{std::string(argv[1])};

  Scan scan;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') break;
    std::optional<std::string> error;
    if (argument[1] == '-') {
      error = TakeLongOption(scan, argument.substr(2));
    } else {
      bool usedNext = false;
      error = TakeLetters(scan, argument.substr(1), i + 1 < argc ? argv[i + 1] : nullptr, usedNext);
      if (usedNext) ++i;
    }
    if (error) return UsageError{*error};
  }
  for (; i < argc; ++i) scan.operands.emplace_back(argv[i]);

  if (scan.sawOverwrite && !scan.sawNever) scan.run.overwrite = OverwritePolicy::Always;
  if (scan.sawNever && !scan.sawOverwrite) scan.run.overwrite = OverwritePolicy::Never;
  if (!scan.run.help && !scan.run.version) {
    if (std::optional<std::string> error = CheckCombinations(scan)) return UsageError{*error};
  }
  if (!scan.operands.empty()) {
    scan.run.archive = std::move(scan.operands.front());
    scan.run.members.assign(std::make_move_iterator(scan.operands.begin() + 1),
                            std::make_move_iterator(scan.operands.end()));
  }
  return scan.run;
}

std::string UsageText() {
  return "Usage: kelpo [OPTION]... [--] ARCHIVE [MEMBER]...\n"
         "  or:  kelpo [ARCHIVE]\n"
         "Extract, list or test the members of the ARC archive ARCHIVE: all of\n"
         "them, or those whose names match a MEMBER pattern, where * stands for\n"
         "any run of characters and ? for any one, ignoring the case of a to z.\n"
         "Without any option, kelpo extracts every member into the current\n"
         "directory, and asks for ARCHIVE when it is not given. ARCHIVE may be\n"
         "a quoted pattern such as '*.arc', or - for standard input.\n"
         "\n"
         "  -l             list the members\n"
         "  -t             test the members against their CRCs, writing no file\n"
         "  -p             write the members' data to standard output\n"
         "  -d DIR         extract into DIR instead of the current directory\n"
         "  -o             overwrite existing files without asking\n"
         "  -n             never overwrite existing files\n"
         "  -D             do not give the files the members' dates\n"
         "  -q             quiet: report only problems\n"
         "      --json     with -l or -t, report in JSON\n"
         "      --cp437    read member names as code page 437, and name files\n"
         "                   in UTF-8\n"
         "  -s, --salvage  find the members after damage, or behind a\n"
         "                   self-extracting program\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n"
         "\n"
         "Single letters may be grouped, as in -tq; -- ends the options.\n"
         "\n"
         "Exit status: 0 when every selected member came out sound; 2 when a\n"
         "member failed its CRC check or uses a method this version cannot\n"
         "unpack, and nothing worse happened; 1 for anything worse: a usage\n"
         "error, a missing or damaged archive, a damaged member, a failed file\n"
         "operation, a MEMBER that selected nothing.\n";
}

std::string VersionText() { return "kelpo 4.0\n"; }
