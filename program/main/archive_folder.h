// The folder of its own that each archive's members go into when a run
// extracts more than one archive.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "program/host/host.h"

// An archive's name without its last extension: "PAC.ARC" -> "PAC",
// "A.B.ARC" -> "A.B", "GAMES/PAC.ARC" -> "GAMES/PAC"; directory parts are
// kept as they are. Only a real extension is dropped, one to three letters
// or digits after the last "." ("V1.0 final293" and "A.LONGER" are kept
// whole). A last component without any "." after its first byte
// (".profile", "README") is kept whole, and so is one that would be left
// empty, "." or "..", so the result always names a folder of its own.
std::string FolderNameOf(std::string_view archive);

// Hands out the folders of one run, below its target directory (-d DIR, or
// the current directory).
class ArchiveFolders {
 public:
  // `kindOf` tells what stands under a path without following links;
  // HostEntryKind in the program.
  explicit ArchiveFolders(std::string target, std::function<HostEntry(const std::string&)> kindOf = HostEntryKind);

  struct Folder {
    std::string path;    // where the archive's members go: below the target
    std::string below;   // the same path, relative to the target
    std::string wanted;  // the path it would have had without a suffix
    bool suffixed = false;  // path != wanted; the run says so in a line
  };

  // The folder of an archive: `archive` is its path below the directory
  // operand for one found in a walk (CD/GAMES/PAC.ARC walked from CD:
  // "GAMES/PAC.ARC" -> target/GAMES/PAC), else the last component of its
  // path. Each component of the folder's path below the target that is
  // taken by something that is not a directory (a file, a link, even one to
  // a directory) is given the first free number, "NAME (2)", "NAME (3)",
  // ... (NumberedName); so is the
  // folder itself when an earlier archive of the run has it, or when it is a
  // directory that an earlier folder of the run lies in, and a component
  // above it when it is an earlier archive's folder: no two archives of a run
  // ever share a folder, or nest in one another. Empty, "." and ".." steps
  // are dropped, so a folder never lies outside the target. Nothing is
  // created here.
  Folder For(std::string_view archive);

 private:
  // The first of `base`, "base (2)", "base (3)", ... (below `parent`) that is
  // free: nothing or a directory stands there, and it is not in `avoid`.
  std::string FreeName(const std::string& parent, const std::string& base, const std::set<std::string>& avoid,
                       const std::set<std::string>& avoidToo) const;

  // What stands under `path`, looked up once: the plan is made before any
  // folder is, and below a path where nothing stands nothing is looked up.
  HostEntry KindOf(const std::string& path) const;

  // The key under which a path is kept in the sets below: on Windows, where
  // names that differ in case are one, the path in capitals.
  static std::string Key(const std::string& path);

  std::string target_;
  std::function<HostEntry(const std::string&)> kindOf_;
  // The paths KindOf has answered, and what it said.
  mutable std::map<std::string, HostEntry> kinds_;
  // The folders handed out so far, as full paths (their keys).
  std::set<std::string> given_;
  // Every directory that a folder handed out lies in, below the target
  // (their keys).
  std::set<std::string> parents_;
};
