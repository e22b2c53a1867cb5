// The tree walk's calls and the archive folders' on Windows, for now by
// path, as the walk went before directories were held there: a directory is
// its path, every identity is the same, and a folder made stays. What the
// walk opens is still looked at without following a reparse point only as
// far as HostEntryKind does.
#include "host/host.h"

#include <cerrno>

namespace {

std::string Join(const std::string& directory, const std::string& name) {
  if (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) return directory + name;
  return directory + "/" + name;
}

}  // namespace

int HostMakeFolderAt(HostDirectory from, const std::string& path, HostDirectory& directory, HostMadeFolders&) {
  return HostMakeDirectoriesAt(from, path, directory);
}

void HostRemoveMadeFolders(HostDirectory, HostMadeFolders& made) { made.made.clear(); }

int HostWalkOpenRoot(const std::string& path, HostWalkDirectory& directory, HostIdentity& identity) {
  if (HostFollowedEntryKind(path) != HostEntry::Directory) {
    return HostEntryKind(path) == HostEntry::Missing ? ENOENT : ENOTDIR;
  }
  directory.path = path;
  identity = {};
  return 0;
}

int HostWalkOpenChild(const HostWalkDirectory& parent, const std::string& name, const HostIdentity&,
                      HostWalkDirectory& child) {
  const std::string path = Join(parent.path, name);
  switch (HostEntryKind(path)) {
    case HostEntry::Directory:
      child.path = path;
      return 0;
    case HostEntry::Missing:
      return ENOENT;
    default:
      return HostNotAsWalked;
  }
}

int HostWalkOpenParent(const HostWalkDirectory& child, const HostIdentity&, HostWalkDirectory& parent) {
  size_t slash = child.path.find_last_of("/\\");
  if (slash == std::string::npos) return ENOENT;
  parent.path = child.path.substr(0, slash);
  return 0;
}

void HostWalkClose(HostWalkDirectory& directory) { directory.path.clear(); }

bool HostWalkIsOpen(const HostWalkDirectory& directory) { return !directory.path.empty(); }

int HostWalkList(const HostWalkDirectory& directory, std::vector<std::string>& names) {
  return HostListDirectory(directory.path, names);
}

HostEntry HostWalkEntryKind(const HostWalkDirectory& directory, const std::string& name, HostIdentity& identity) {
  identity = {};
  return HostEntryKind(Join(directory.path, name));
}

int HostWalkOpenFile(const HostWalkDirectory& directory, const std::string& name, const HostIdentity&,
                     HostFile& file) {
  const std::string path = Join(directory.path, name);
  if (HostEntryKind(path) != HostEntry::RegularFile) return HostNotAsWalked;
  return HostOpenRead(path, file);
}
