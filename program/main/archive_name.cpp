#include "program/main/archive_name.h"

#include <cerrno>

#include "program/host/host.h"
#include "program/main/stops.h"
#include "program/windows/windows_names.h"

ArchiveNames FormArchiveNames(std::string given) {
  // Only the last component counts: "../docs" and "old.disks/docs" name
  // DOCS.ARC there.
  size_t slash = LastPathSeparator(given);
  if (given.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) given += ".ARC";
  ArchiveNames names{given, given};
  for (char& c : names.shown) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return names;
}

std::string ArchivePath(const std::string& given) {
  if (HostNameExists(given)) return given;
  size_t slash = LastPathSeparator(given);
  std::string prefix = slash == std::string::npos ? "" : given.substr(0, slash + 1);
  std::string directory = prefix.empty() ? "." : prefix;
  std::string found;
  if (HostFindNameIgnoringCase(directory, given.substr(prefix.size()), found)) {
    return prefix + found;
  }
  return given;
}

unsigned short OpenFailureCode(const std::string& path, int error) {
  if (error == ENOENT && !HostDirectoryOfPathExists(path)) return PathNotFoundCode;
  return IoCodeOf(error);
}
