#include "program/main/command_line.h"

#include <iterator>
#include <string_view>

#include "kelpo/kelpo.h"
#include "program/windows/windows_names.h"

namespace {

// An argument as a message may quote it: control bytes would break the line
// or drive the terminal that shows it.
std::string Quoted(std::string_view argument) {
  std::string out = "'";
  for (char c : argument) {
    unsigned char u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  return out + "'";
}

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
  bool sawDates = false;  // -D
  bool sawJobs = false;
  bool sawProgress = false;
  bool sawNoProgress = false;
  bool directoryTwice = false;
  bool jobsTwice = false;
  int quietCount = 0;
  std::vector<std::string> operands;
};

void SetMode(Scan& scan, RunMode mode) {
  if (scan.run.mode == RunMode::Extract) {
    scan.run.mode = mode;
  } else if (scan.run.mode != mode && scan.clashingMode == RunMode::Extract) {
    scan.clashingMode = mode;
  }
}

void SetDirectory(Scan& scan, std::string directory) {
  if (scan.run.directory) scan.directoryTwice = true;
  scan.run.directory = std::move(directory);
}

// The value of -j: decimal digits, at most MaximumJobs.
std::optional<std::string> SetJobs(Scan& scan, const std::string& value) {
  const std::string wanted = "option '-j' needs a number of archives from 0 to " + std::to_string(MaximumJobs);
  if (value.empty()) return wanted + ", not an empty name";
  unsigned jobs = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return wanted + ", not " + Quoted(value);
    jobs = jobs * 10 + static_cast<unsigned>(c - '0');
    if (jobs > MaximumJobs) return wanted + ", not " + Quoted(value);
  }
  if (scan.sawJobs) scan.jobsTwice = true;
  scan.sawJobs = true;
  scan.run.jobs = jobs;
  return std::nullopt;
}

// A long option, without its leading "--"; an error message, or nothing.
std::optional<std::string> TakeLongOption(Scan& scan, std::string_view name) {
  std::string_view bare = name.substr(0, name.find('='));
  bool* flag = nullptr;
  if (bare == "json") flag = &scan.run.json;
  if (bare == "cp437") flag = &scan.run.sawCp437;
  if (bare == "raw-names") flag = &scan.run.rawNames;
  if (bare == "salvage") flag = &scan.run.salvage;
  if (bare == "recursive") flag = &scan.run.recursive;
  if (bare == "nested") flag = &scan.run.nested;
  if (bare == "progress") flag = &scan.sawProgress;
  if (bare == "no-progress") flag = &scan.sawNoProgress;
  if (bare == "help") flag = &scan.run.help;
  if (bare == "version") flag = &scan.run.version;
  if (flag == nullptr) return "unknown option " + Quoted("--" + std::string(bare));
  if (bare.size() != name.size()) return "option " + Quoted("--" + std::string(bare)) + " takes no value";
  *flag = true;
  return std::nullopt;
}

// The value of a letter that takes one: the rest of its group when there is
// any, else the next argument. `usedNext` says whether it took that.
std::optional<std::string> ValueOf(std::string_view group, size_t letter, const char* next, bool& usedNext) {
  if (letter + 1 < group.size()) return std::string(group.substr(letter + 1));
  if (next == nullptr) return std::nullopt;
  usedNext = true;
  return std::string(next);
}

// A group of single-letter options, without its leading "-". `next` is the
// argument after it, which a letter that takes a value (-d, -i, -x, -j) takes
// when nothing follows the letter; `usedNext` says whether it did.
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
        scan.sawDates = true;
        scan.run.restoreDates = false;
        break;
      case 'q':
        ++scan.quietCount;
        break;
      case 's':
        scan.run.salvage = true;
        break;
      case 'r':
        scan.run.recursive = true;
        break;
      case 'h':
        scan.run.help = true;
        break;
      case 'V':
        scan.run.version = true;
        break;
      case 'd': {
        std::optional<std::string> directory = ValueOf(group, i, next, usedNext);
        if (!directory) return std::string("option '-d' needs a directory");
        if (directory->empty()) return std::string("option '-d' needs a directory, not an empty name");
        SetDirectory(scan, std::move(*directory));
        return std::nullopt;
      }
      case 'i':
      case 'x': {
        const std::string option = std::string("option '-") + letter + "'";
        std::optional<std::string> pattern = ValueOf(group, i, next, usedNext);
        if (!pattern) return option + " needs a member pattern";
        if (pattern->empty()) return option + " needs a member pattern, not an empty name";
        (letter == 'i' ? scan.run.include : scan.run.exclude).push_back(std::move(*pattern));
        return std::nullopt;
      }
      case 'j': {
        std::optional<std::string> jobs = ValueOf(group, i, next, usedNext);
        if (!jobs) return "option '-j' needs a number of archives from 0 to " + std::to_string(MaximumJobs);
        return SetJobs(scan, *jobs);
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

// The first option given that does nothing in the run's mode, or nothing.
// The options of extraction do nothing in the other modes, and -j nothing
// when members are piped, which only ever goes one archive after another.
const char* IdleOption(const Scan& scan) {
  if (scan.run.mode != RunMode::Extract) {
    if (scan.run.directory) return "-d";
    if (scan.sawOverwrite) return "-o";
    if (scan.sawNever) return "-n";
    if (scan.sawDates) return "-D";
    if (scan.run.sawCp437) return "--cp437";
    if (scan.run.rawNames) return "--raw-names";
  }
  if (scan.run.mode == RunMode::Pipe && scan.sawJobs) return "-j";
  if (scan.run.mode == RunMode::Pipe && scan.run.nested) return "--nested";
  return nullptr;
}

// The checks that help and version skip: options that exclude each other or
// do nothing in the mode, and the operands.
std::optional<std::string> CheckCombinations(const Scan& scan) {
  if (scan.clashingMode != RunMode::Extract) {
    return std::string("options ") + ModeOption(scan.run.mode) + " and " + ModeOption(scan.clashingMode) +
           " cannot be used together";
  }
  if (scan.sawOverwrite && scan.sawNever) return std::string("options -o and -n cannot be used together");
  if (scan.run.sawCp437 && scan.run.rawNames) {
    return std::string("options --cp437 and --raw-names cannot be used together");
  }
  if (scan.sawProgress && scan.sawNoProgress) {
    return std::string("options --progress and --no-progress cannot be used together");
  }
  if (scan.directoryTwice) return std::string("option -d given more than once");
  if (scan.jobsTwice) return std::string("option -j given more than once");
  if (scan.run.json && scan.run.mode != RunMode::List && scan.run.mode != RunMode::Test) {
    return std::string("option --json needs -l or -t");
  }
  if (const char* idle = IdleOption(scan)) {
    const char* mode = ModeOption(scan.run.mode);
    return std::string("option ") + idle + " does nothing with " + mode;
  }
  if (scan.operands.empty()) return std::string("missing archive name");
  for (size_t i = 0; i < scan.operands.size(); ++i) {
    if (!scan.operands[i].empty()) continue;
    if (i == 0 || scan.run.recursive) return std::string("an archive name is empty");
    return std::string("a MEMBER pattern is empty");
  }
  return std::nullopt;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return ClassicRun{};
  if (argc == 2 && argv[1][0] != '-') return ClassicRun{std::string(argv[1])};

  // No Windows name holds a '"': one in an argument is the closing quote of
  // "C:\Out Dir\", which the backslash before it kept, and which swallowed
  // what came after it.
  for (int i = 1; NamesForWindows && i < argc; ++i) {
    if (std::string_view(argv[i]).find('"') != std::string_view::npos) {
      return UsageError{Quoted(argv[i]) +
                        ": a backslash before a closing quote keeps the quote; leave that backslash out, "
                        "as in \"C:\\Out Dir\""};
    }
  }
  Scan scan;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      scan.operands.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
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

  if (scan.sawOverwrite && !scan.sawNever) scan.run.overwrite = OverwritePolicy::Always;
  if (scan.sawNever && !scan.sawOverwrite) scan.run.overwrite = OverwritePolicy::Never;
  if (scan.sawProgress && !scan.sawNoProgress) scan.run.progress = ProgressPolicy::Always;
  if (scan.sawNoProgress && !scan.sawProgress) scan.run.progress = ProgressPolicy::Never;
  scan.run.quiet = scan.quietCount > 0;
  scan.run.silent = scan.quietCount > 1;
  if (!scan.run.help && !scan.run.version) {
    if (std::optional<std::string> error = CheckCombinations(scan)) return UsageError{*error};
  }
  if (!scan.operands.empty()) {
    scan.run.archive = scan.operands.front();
    if (scan.run.recursive) {
      scan.run.archives = std::move(scan.operands);
    } else {
      scan.run.archives.push_back(scan.operands.front());
      scan.run.members.assign(std::make_move_iterator(scan.operands.begin() + 1),
                              std::make_move_iterator(scan.operands.end()));
    }
  }
  return scan.run;
}

std::string UsageText() {
  return "Usage: kelpo [OPTION]... [--] ARCHIVE [MEMBER]...\n"
         "  or:  kelpo -r [OPTION]... [--] ARCHIVE|DIRECTORY...\n"
         "  or:  kelpo [ARCHIVE]\n"
         "Extract, list or test the members of the ARC archive ARCHIVE: all of\n"
         "them, or those whose names match a MEMBER pattern, where * stands for\n"
         "any run of characters and ? for any one, ignoring the case of a to z.\n"
         "Without any option, kelpo extracts every member into the current\n"
         "directory, and asks for ARCHIVE when it is not given. ARCHIVE may be\n"
         "a quoted pattern such as " +
         std::string(NamesForWindows ? "\"*.arc\"" : "'*.arc'") +
         ", or - for standard input. Options may\n"
         "come before or after the operands.\n" +
         std::string(NamesForWindows ? "Paths take \\ or /, as in -d C:\\Out or -d \"C:\\Out Dir\".\n" : "") +
         "\n"
         "  -l             list the members\n"
         "  -t             test the members against their CRCs, writing no file\n"
         "  -p             write the members' data to standard output\n"
         "  -d DIR         extract into DIR instead of the current directory\n"
         "  -o             overwrite existing files without asking\n"
         "  -n             never overwrite existing files\n"
         "  -D             do not give the files the members' dates\n"
         "  -r, --recursive  take every operand as an archive, a pattern or a\n"
         "                   directory, whose files are walked and taken when\n"
         "                   their content is an archive's or their names end in\n"
         "                   .ARC, .ARK or .SDN\n"
         "  -i PATTERN     select the members that match PATTERN (repeatable)\n"
         "  -x PATTERN     leave out the members that match PATTERN (repeatable);\n"
         "                   it wins over -i and MEMBER\n"
         "  -j N           work on up to N archives at once (0: one per core);\n"
         "                   the output is that of one at a time; extraction\n"
         "                   without -o or -n into folders that are there\n"
         "                   already goes one at a time\n"
         "  -q             quiet: no line per member, but the summary\n"
         "  -qq            nothing on standard output but the data of -p and the\n"
         "                   JSON of --json; problems still go to standard error\n"
         "      --progress     show a progress line on standard error even when\n"
         "                       it is no terminal or -q is given\n"
         "      --no-progress  never show the progress line\n"
         "      --json     with -l or -t, report in JSON\n"
         "      --cp437    name each file as its member is shown, each byte\n"
         "                   read as code page 437, in UTF-8 (the default)\n"
         "      --raw-names  name the files with the member names' own bytes\n"
         "  -s, --salvage  find the members after damage, or behind a\n"
         "                   self-extracting program\n"
         "      --nested   walk a member that is itself an archive too (8 deep\n"
         "                   at most): test or list its members, and in\n"
         "                   extraction unpack it into a folder beside its file\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n"
         "\n"
         "Single letters may be grouped, as in -tq; -- ends the options, so a\n"
         "MEMBER pattern that begins with - comes after it. -d, -o, -n, -D,\n"
         "--cp437 and --raw-names go with extraction only.\n"
         "\n"
         "Exit status: 0 when every selected member came out sound; 2 when a\n"
         "member failed its CRC check or uses a method this version cannot\n"
         "unpack, and nothing worse happened; 1 for anything worse: a usage\n"
         "error, a missing or damaged archive, a damaged member, a failed file\n"
         "operation, a MEMBER that selected nothing.\n";
}

std::string VersionText() { return std::string("kelpo ") + kelpo::Version() + "\n"; }
