// The archives a modern run walks: each ARCHIVE operand expanded (a name,
// a pattern of names, a directory walked under -r, standard input), and the
// folder of its own that each archive's members go into when the run
// extracts several.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "program/main/command_line.h"
#include "program/main/voice.h"

// One archive of the run, and what names its folder when the run extracts
// several: its path below the directory operand, or else its last component.
struct Planned {
  ArchiveToOpen archive;
  std::string folderKey;
  // Under -j, the folder the engine made for it, held until it is shown.
  int folderHandle = -1;
};

// What the expansion meets besides archives, told as it is met.
struct OperandReport {
  // A file of a walk that is not an archive: passed over, but counted.
  std::function<void(const std::string& path)> notArchive;
  // A problem line about `what`, which fails the run.
  std::function<void(const std::string& what, const std::string& reason)> problem;
  // Files of a walk that were never read (one that could not be opened):
  // counted once, as unfinished.
  std::function<void(uint64_t files)> notRead;
};

// The archives an ARCHIVE operand names, in the order they are walked,
// appended to `into`; false, with the problem told, when it names none.
// Under -r a directory is walked, and its files that are not archives are
// passed over and told.
bool ExpandArchive(const ModernRun& command, const std::string& operand, std::vector<Planned>& into,
                   const OperandReport& report);

// Gives each archive but standard input a folder of its own below the
// target directory (ArchiveFolders); `suffixed(folder, archive)` is told of
// each folder that took a number because its name was taken.
void GiveFolders(const ModernRun& command, std::vector<Planned>& archives,
                 const std::function<void(const std::string& folder, const std::string& wanted,
                                          const std::string& spelt)>& suffixed);
