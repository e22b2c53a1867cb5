// The program's names on a Windows file system: its folders, the words
// that say a member was renamed, and a run of files dropped in Explorer. A
// member's own file name is the library's (kelpo::MemberFileName with the
// Windows rules). Pure functions, the same on every host, so that the rules
// are tested everywhere; the program takes them only on Windows
// (NamesForWindows).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
inline constexpr bool NamesForWindows = true;
#else
inline constexpr bool NamesForWindows = false;
#endif

// Where the directory part of a path ends: its last "/", and on Windows its
// last "\\" too; npos when it has none.
inline size_t LastPathSeparator(std::string_view path) {
  return NamesForWindows ? path.find_last_of("/\\") : path.rfind('/');
}

// A folder name made from one component of an archive's path (UTF-8
// already, as the host gave it): a ":" (of a drive, "C:DOCS") becomes "_", a
// device name gets a "_" in front and a dot or space at the end becomes "_",
// as in kelpo::WindowsSafeName, so that the folder is a directory of its own.
std::string ToWindowsFolderName(std::string_view part);

// What tells under which name a member was written: the line of the classic
// run, and the reason of the modern run's report.
std::string RenamedLine(std::string_view shownName, std::string_view fileName);
std::string RenamedReason(std::string_view fileName);

// What a run of files dragged onto the program in Explorer is: Explorer
// starts it with each file's full path, in a console of its own and in a
// folder of no concern (the program's, or the system's). Each archive is
// unpacked beside itself, into a folder named after it: the run enters the
// first file's folder and walks the files from there (-r), one folder per
// archive. Nothing when an operand is no full path (an option, a name typed
// in a console).
struct DroppedFilesRun {
  std::string directory;               // the folder to run in
  std::vector<std::string> arguments;  // after the program's name
};
std::optional<DroppedFilesRun> RunOfDroppedFiles(const std::vector<std::string>& operands);
