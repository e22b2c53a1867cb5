// The command line, read into what the run is to do. Nothing here prints or
// ends the process: a command line that cannot be run comes back as a
// UsageError, whose message the caller shows.
//
//   kelpo                                  classic run, asking for the archive
//   kelpo ARCHIVE                          classic run on ARCHIVE
//   kelpo [OPTION]... [--] ARCHIVE [MEMBER]...
//
// A command line is classic when it has no argument, or exactly one that does
// not begin with "-"; every other one is modern. In a modern one the options
// come first, in any order: the first argument that is not an option (a lone
// "-" included) and everything after it are operands, so a MEMBER pattern
// may begin with "-" without a "--" in front of it.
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

struct ModernRun {
  RunMode mode = RunMode::Extract;                   // -l, -t, -p; Extract without any of them
  std::optional<std::string> directory{};            // -d DIR, never empty when present
  OverwritePolicy overwrite = OverwritePolicy::Ask;  // -o Always, -n Never
  bool restoreDates = true;                          // false with -D
  bool quiet = false;                                // -q
  bool json = false;                                 // --json; with neither help nor version, only
                                                     // ever true with List or Test
  bool cp437 = false;                                // --cp437
  bool salvage = false;                              // -s, --salvage
  bool help = false;                                 // -h, --help
  bool version = false;                              // -V, --version
  // The first operand; empty when there is none, which only help and version
  // allow.
  std::string archive{};
  std::vector<std::string> members{};  // the operands after the archive
};

struct UsageError {
  // One line, without "kelpo: " in front or a line end; control bytes of the
  // arguments quoted in it are shown as "?", so it stays one line.
  std::string message;
};

using CommandLine = std::variant<ClassicRun, ModernRun, UsageError>;

// argv[0] is the program's name and is not looked at; argv[argc] is not read.
// With help or version asked for, a command line is not checked for a missing
// archive or for options that exclude each other, so `kelpo --help` always
// helps; an unknown option or a missing DIR is an error all the same.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The text of --help, ending in a line end.
std::string UsageText();
// The text of --version: "kelpo 4.0\n".
std::string VersionText();
