// The files and folders that one run made, in every archive's folder: one
// registry for the whole run, shared by every walker of -j, so that no two
// archives of the run ever write the same file or the same folder, however
// many are walked at once.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "program/host/host.h"

class RunFiles {
 public:
  // Takes `path` for a file this run made; true when it was not yet.
  bool Add(const std::string& path);
  // True when this run made a file under `path`: the same file where the
  // file system takes the names for one (README.TXT and readme.txt on
  // Windows).
  bool Has(const std::string& path) const;
  // Gives `path` back: the file taken for it was not made after all.
  void Remove(const std::string& path);
  // Takes the folder of identity `folder` for the archive `owner`: false
  // when another archive of this run took it first, under whatever name
  // (names that differ in case, or a short name of a long one, on Windows).
  bool ClaimFolder(const HostIdentity& folder, const void* owner);
  // Lets go of a folder claimed, once removed: its identity may be given
  // to a directory made after.
  void ReleaseFolder(const HostIdentity& folder);

 private:
  mutable std::mutex mutex_;
  // The keys (HostNameKey) of the paths of the files made.
  std::unordered_set<std::string> files_;
  // The folders taken, by identity, and the archive of each.
  std::map<std::pair<uint64_t, uint64_t>, const void*> folders_;
};
