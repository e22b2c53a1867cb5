// The Win32 side of the calls that branch runfaults adds to host/host.h,
// kept apart until that branch's host.h is merged: this branch's host.h does
// not declare them yet, so this file is in no build here. Once the merge
// brings the declarations, add it to the Windows program's sources (the
// `if(WIN32)` list of KELPO_PROGRAM_SOURCES in CMakeLists.txt) and remove the
// one-argument HostMakeDirectories from host_win32.cpp, which the new
// HostMakeDirectories below replaces. The declarations it implements, as that
// branch has them:
//
//   using HostDirectory = int;
//   extern const HostDirectory HostCurrentDirectory;
//   int HostOpenDirectory(const std::string& path, HostDirectory& directory);
//   void HostCloseDirectory(HostDirectory directory);
//   int HostCreateNewAt(HostDirectory directory, const std::string& name, HostFile& file);
//   int HostCreateAt(HostDirectory directory, const std::string& name, HostFile& file);
//   int HostRemoveFileAt(HostDirectory directory, const std::string& name);
//   bool HostNameExistsAt(HostDirectory directory, const std::string& name);
//   int HostMakeDirectories(const std::string& path, HostDirectory& directory);
//   HostSignalMask HostHoldRunSignals();
//   bool HostStopSignalPending(const HostSignalMask& before);
//
// Windows has no descriptor of a directory to make names relative to. A
// HostDirectory here is a slot that holds the directory's full path and a
// handle on it opened without FILE_SHARE_DELETE: while the slot is open the
// directory can be neither renamed nor removed, so its path keeps naming it
// and a name made "in" it is made by that path.
#include "host/host.h"
#include "host/host_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

using kelpo::HostErrnoOfWin32;

const HostDirectory HostCurrentDirectory = -100;

namespace {

struct OpenDirectory {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string path;  // full, in UTF-8
};

std::mutex directoriesMutex;
std::vector<OpenDirectory> directories;  // a HostDirectory is an index

int LastErrno() { return HostErrnoOfWin32(GetLastError()); }

// The path of `name` in `directory`; empty when `directory` is no open slot.
std::string PathIn(HostDirectory directory, const std::string& name) {
  if (directory == HostCurrentDirectory) return name;
  std::lock_guard<std::mutex> lock(directoriesMutex);
  if (directory < 0 || static_cast<size_t>(directory) >= directories.size()) return {};
  const OpenDirectory& open = directories[static_cast<size_t>(directory)];
  if (open.handle == INVALID_HANDLE_VALUE) return {};
  return open.path + "\\" + name;
}

std::wstring FullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD got = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return path;
  full.resize(got);
  return full;
}

}  // namespace

int HostOpenDirectory(const std::string& path, HostDirectory& directory) {
  const std::wstring full = FullPath(HostWideFromUtf8(path.empty() ? "." : path));
  // Following links, as the user named it; shared for reading and writing,
  // so files are made in it, but not for deleting: it stays where it is.
  HANDLE handle = CreateFileW(full.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrno();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    return ENOTDIR;
  }
  std::string utf8 = HostUtf8FromWide(full);
  while (utf8.size() > 3 && (utf8.back() == '\\' || utf8.back() == '/')) utf8.pop_back();
  std::lock_guard<std::mutex> lock(directoriesMutex);
  size_t slot = 0;
  while (slot < directories.size() && directories[slot].handle != INVALID_HANDLE_VALUE) ++slot;
  if (slot == directories.size()) directories.emplace_back();
  directories[slot] = {handle, std::move(utf8)};
  directory = static_cast<HostDirectory>(slot);
  return 0;
}

void HostCloseDirectory(HostDirectory directory) {
  if (directory == HostCurrentDirectory) return;
  std::lock_guard<std::mutex> lock(directoriesMutex);
  if (directory < 0 || static_cast<size_t>(directory) >= directories.size()) return;
  OpenDirectory& open = directories[static_cast<size_t>(directory)];
  if (open.handle != INVALID_HANDLE_VALUE) CloseHandle(open.handle);
  open = OpenDirectory{};
}

int HostCreateNewAt(HostDirectory directory, const std::string& name, HostFile& file) {
  const std::string path = PathIn(directory, name);
  return path.empty() ? EBADF : HostCreateNew(path, file);
}

int HostCreateAt(HostDirectory directory, const std::string& name, HostFile& file) {
  const std::string path = PathIn(directory, name);
  return path.empty() ? EBADF : HostCreate(path, file);
}

int HostRemoveFileAt(HostDirectory directory, const std::string& name) {
  const std::string path = PathIn(directory, name);
  return path.empty() ? EBADF : HostRemoveFile(path);
}

bool HostNameExistsAt(HostDirectory directory, const std::string& name) {
  const std::string path = PathIn(directory, name);
  return !path.empty() && HostNameExists(path);
}

int HostMakeDirectories(const std::string& path, HostDirectory& directory) {
  // One component at a time; those this call made are removed again, the
  // last first, when a later one cannot be made.
  std::vector<std::wstring> made;
  auto takeBack = [&made] {
    for (size_t i = made.size(); i-- > 0;) RemoveDirectoryW(made[i].c_str());
  };
  const std::wstring wide = HostWideFromUtf8(path);
  size_t start = 0;
  // A drive ("C:"), a root ("\\") or a UNC share ("\\\\server\\share") is
  // where making starts, never made itself.
  if (wide.size() >= 2 && wide[1] == L':') start = 2;
  if (start < wide.size() && (wide[start] == L'\\' || wide[start] == L'/')) ++start;
  for (size_t end = start; end <= wide.size(); ++end) {
    if (end < wide.size() && wide[end] != L'\\' && wide[end] != L'/') continue;
    if (end == start) {
      start = end + 1;
      continue;
    }
    const std::wstring prefix = wide.substr(0, end);
    start = end + 1;
    DWORD attributes = GetFileAttributesW(prefix.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      takeBack();
      return ENOTDIR;
    }
    if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
      int error = LastErrno();
      if (error == EEXIST) continue;
      takeBack();
      return error;
    }
    made.push_back(prefix);
  }
  if (int error = HostOpenDirectory(path, directory)) {
    takeBack();
    return error;
  }
  return 0;
}

// Windows raises none of SIGINT's kin as a signal a mask could hold: a
// Ctrl+C reaches the console's handler on a thread of its own. Nothing is
// held back, and nothing is ever pending.
HostSignalMask HostHoldRunSignals() { return {}; }

bool HostStopSignalPending(const HostSignalMask&) { return false; }
