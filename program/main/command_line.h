// The command line, read into what the run is to do. Nothing here prints or
// ends the process: a command line that cannot be run comes back as a
// UsageError, whose message the caller shows.
//
//   kelpo                                  classic run, asking for the archive
//   kelpo ARCHIVE                          classic run on ARCHIVE
//   kelpo [OPTION]... [--] ARCHIVE [MEMBER]...
//
//   kelpo -r [OPTION]... [--] ARCHIVE|DIRECTORY...
//
// A command line is classic when it has no argument, or exactly one that does
// not begin with "-"; every other one is modern. In a modern one, options and
// operands mix in any order, as unzip takes them (`kelpo X.ARC -d out`): an
// argument that begins with "-" and has more than that one byte is an option,
// anything else (a lone "-" included) an operand, and after "--" every
// argument is an operand, so a MEMBER pattern that begins with "-" follows a
// "--". An option that takes a value (-d, -i, -x, -j) takes the rest of its
// group, or else the next argument whatever it looks like.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

struct ClassicRun {
  // The one argument, as given; absent when the program is to ask for it.
  std::optional<std::string> archive;
};

enum class RunMode { Extract, List, Test, Pipe };

// What is done when a member's file already exists.
enum class OverwritePolicy { Ask, Always, Never };

// Whether the progress line is drawn: Auto when standard error is a terminal
// and the run is not quiet, or as --progress and --no-progress force it.
enum class ProgressPolicy { Auto, Always, Never };

// The most archives -j may ask to be worked on at once.
constexpr unsigned MaximumJobs = 9999;

struct ModernRun {
  RunMode mode = RunMode::Extract;                   // -l, -t, -p; Extract without any of them
  std::optional<std::string> directory{};            // -d DIR, never empty when present
  OverwritePolicy overwrite = OverwritePolicy::Ask;  // -o Always, -n Never
  bool restoreDates = true;                          // false with -D
  bool quiet = false;                                // -q, and true with silent too
  bool silent = false;                               // -qq: nothing on standard output but the
                                                     // data of -p and the JSON of --json
  bool json = false;                                 // --json; with neither help nor version, only
                                                     // ever true with List or Test
  bool rawNames = false;                             // --raw-names: files get the member names'
                                                     // own bytes; else (and with --cp437) the
                                                     // names read as code page 437, in UTF-8
  bool sawCp437 = false;                             // --cp437, which names the default
  bool salvage = false;                              // -s, --salvage
  bool recursive = false;                            // -r, --recursive
  bool nested = false;                               // --nested: members that are archives are
                                                     // walked too; never with Pipe
  unsigned jobs = 1;                                 // -j N: archives worked on at once, at most
                                                     // MaximumJobs; 0 for as many as the cores
                                                     // the process may use; always 1 with Pipe
  ProgressPolicy progress = ProgressPolicy::Auto;    // --progress Always, --no-progress Never
  bool help = false;                                 // -h, --help
  bool version = false;                              // -V, --version
  // The first operand; empty when there is none, which only help and version
  // allow. Always archives.front() when there is an operand.
  std::string archive{};
  // The archive operands, in the order given: with recursive every operand
  // (an archive, an archive pattern or a directory to walk), else the first
  // operand alone. None of them is empty unless help or version is asked.
  std::vector<std::string> archives{};
  // Without recursive, the operands after the archive: MEMBER patterns; with
  // it always empty.
  std::vector<std::string> members{};
  // -i PATTERN and -x PATTERN, each in the order given, none of them empty. A
  // member is selected when it matches a MEMBER or -i pattern, or when there
  // is none of either, and it matches no -x pattern: exclusion wins.
  std::vector<std::string> include{};
  std::vector<std::string> exclude{};
};

struct UsageError {
  // One line, without "kelpo: " in front or a line end; control bytes of the
  // arguments quoted in it are shown as "?", so it stays one line.
  std::string message;
};

using CommandLine = std::variant<ClassicRun, ModernRun, UsageError>;

// argv[0] is the program's name and is not looked at; argv[argc] is not read.
// With help or version asked for, a command line is not checked for a missing
// archive, for options that exclude each other or do nothing in its mode, or
// for empty operands, so `kelpo --help` always helps; an unknown option or a
// missing or malformed value of an option is an error all the same.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The text of --help, ending in a line end.
std::string UsageText();
// The text of --version: "kelpo " and the library's version, "kelpo 4.0\n".
std::string VersionText();
