// Member names as file names on a Windows file system. A Windows name is
// UTF-16, so a member's bytes always go through code page 437 (as --cp437
// does elsewhere); a few characters can never be in a name, and some names
// open a device instead of a file. Pure functions, the same on every host,
// so that the rules are tested everywhere; the program takes them only on
// Windows (NamesForWindows).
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

struct WindowsFileName {
  std::string name;      // in UTF-8
  bool renamed = false;  // given a safe name: a device's, or one Windows would cut
};

// The file name for `name`, a member's name already cut to its last
// component. Each byte is its code page 437 character; the controls and
// < > : " | ? * / \ become "_". A device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, with any extension, in any case) gets a "_" in front, and each dot
// or space at the end becomes "_", since Windows would drop it. "", "." and
// ".." stay as they are: they name no file.
WindowsFileName ToWindowsFileName(std::string_view name);

// A folder name made from one component of an archive's path (UTF-8
// already, as the host gave it): a ":" (of a drive, "C:DOCS") becomes "_", a
// device name gets a "_" in front and a dot or space at the end becomes "_",
// as in ToWindowsFileName, so that the folder is a directory of its own.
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
