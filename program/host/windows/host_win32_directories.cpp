// The directory handles of the program's host layer on the Win32 API:
// HostOpenDirectory and the calls that make, remove and look up names in an
// open directory, HostMakeDirectoriesAt, which makes a path below one, and
// HostMakeFolderAt and HostRemoveMadeFolders, which make an archive's folder
// and remove it again while it holds nothing.
//
// Windows has no descriptor of a directory to make names relative to. A
// HostDirectory here is a slot that holds the directory's full path, with
// every link on the way resolved, and a handle on it opened without
// FILE_SHARE_DELETE: while the slot is open the directory can be neither
// renamed nor removed, so its path keeps naming it and a name made "in" it
// is made by that path.
#include "program/host/host.h"
#include "program/host/windows/host_win32.h"
#include "library/members/win32_device_names.h"

#include "library/host/windows/windows_api.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using kelpo::HostErrnoOfWin32;

// As AT_FDCWD: no slot, a name taken as it is.
const HostDirectory HostCurrentDirectory = -100;

namespace {

int LastErrno() { return HostErrnoOfWin32(GetLastError()); }

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The longest component a Windows file system takes, in UTF-16 units.
constexpr size_t LongestComponent = 255;

// A slot: free while its handle is INVALID_HANDLE_VALUE; taken but holding
// nothing, so that no name is made in it, while its handle is null (its
// directory was let go to be removed).
struct OpenDirectory {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string path;  // full, in UTF-8
};

// The open directories of the process, as its descriptors are to POSIX: a
// HostDirectory is an index, and a closed slot is used again.
class DirectorySlots {
 public:
  HostDirectory Add(HANDLE handle, std::string path) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t slot = 0;
    while (slot < slots_.size() && slots_[slot].handle != INVALID_HANDLE_VALUE) ++slot;
    if (slot == slots_.size()) slots_.emplace_back();
    slots_[slot] = {handle, std::move(path)};
    return static_cast<HostDirectory>(slot);
  }

  void Close(HostDirectory directory) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Taken(directory)) return;
    OpenDirectory& open = slots_[static_cast<size_t>(directory)];
    if (open.handle != nullptr) CloseHandle(open.handle);
    open = OpenDirectory{};
  }

  // The full path of an open slot; false when `directory` is none.
  bool PathOf(HostDirectory directory, std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Open(directory)) return false;
    path = slots_[static_cast<size_t>(directory)].path;
    return true;
  }

  // The handle of an open slot, still the slot's; INVALID_HANDLE_VALUE when
  // `directory` is none.
  HANDLE HandleOf(HostDirectory directory) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Open(directory) ? slots_[static_cast<size_t>(directory)].handle : INVALID_HANDLE_VALUE;
  }

  // Takes the handle out of an open slot, which stays taken, holding
  // nothing, until Hold or Close; INVALID_HANDLE_VALUE when it is none.
  HANDLE LetGo(HostDirectory directory) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Open(directory)) return INVALID_HANDLE_VALUE;
    return std::exchange(slots_[static_cast<size_t>(directory)].handle, nullptr);
  }

  // Puts a handle back into a slot that LetGo emptied.
  void Hold(HostDirectory directory, HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Taken(directory) && slots_[static_cast<size_t>(directory)].handle == nullptr) {
      slots_[static_cast<size_t>(directory)].handle = handle;
    } else {
      CloseHandle(handle);
    }
  }

 private:
  bool Taken(HostDirectory directory) const {
    return directory >= 0 && static_cast<size_t>(directory) < slots_.size() &&
           slots_[static_cast<size_t>(directory)].handle != INVALID_HANDLE_VALUE;
  }
  bool Open(HostDirectory directory) const {
    return Taken(directory) && slots_[static_cast<size_t>(directory)].handle != nullptr;
  }

  std::mutex mutex_;
  std::vector<OpenDirectory> slots_;
};

DirectorySlots& Slots() {
  static DirectorySlots slots;
  return slots;
}

bool IsAbsolute(const std::string& name) {
  return (!name.empty() && (name[0] == '/' || name[0] == '\\')) || (name.size() >= 2 && name[1] == ':');
}

// The path of `name` in `directory`, as openat takes it: an absolute name,
// or any name in HostCurrentDirectory, as it is. False when `directory` is
// no open slot.
bool PathIn(HostDirectory directory, const std::string& name, std::string& path) {
  if (directory == HostCurrentDirectory || IsAbsolute(name)) {
    path = name;
    return true;
  }
  if (!Slots().PathOf(directory, path)) return false;
  path += '\\';
  path += name;
  return true;
}

// The path a handle's directory has, every link on the way resolved, in the
// plain form that takes "/" in names too ("C:\dir", "\\server\share\dir");
// `fallback` where it cannot be had.
std::wstring FinalPath(HANDLE handle, const std::wstring& fallback) {
  DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (size == 0) return fallback;
  std::wstring path(size, L'\0');
  DWORD got = GetFinalPathNameByHandleW(handle, path.data(), size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got == 0 || got >= size) return fallback;
  path.resize(got);
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + path.substr(7);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// A directory opened to hold it: shared for reading and writing, so that
// files are made in it, but not for deleting, so it stays where it is.
// `flags` may add not following a link. ENOTDIR when it is no directory.
int OpenHeld(const std::wstring& path, DWORD flags, HANDLE& handle) {
  handle = CreateFileW(HostApiPathWide(path).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrno();
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    return ENOTDIR;
  }
  return 0;
}

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Opens one step of a walk, `path` the held directory's resolved path and
// the component's name. With `noLinks`, a link in its place (a symbolic
// link, a junction, any reparse point) is refused as O_NOFOLLOW refuses one
// on POSIX: Windows opens the link itself when asked and marks it; a layer
// that opens the target all the same (wine, for a Unix link) is told by the
// target's path, which is not the one asked for.
int OpenStep(const std::wstring& path, bool noLinks, HANDLE& handle) {
  if (!noLinks) return OpenHeld(path, 0, handle);
  if (int error = OpenHeld(path, FILE_FLAG_OPEN_REPARSE_POINT, handle)) return error;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD listed = GetFileAttributesW(HostApiPathWide(path).c_str());
  const bool link = !GetFileInformationByHandle(handle, &info) ||
                    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                    (listed != INVALID_FILE_ATTRIBUTES && (listed & FILE_ATTRIBUTE_REPARSE_POINT) != 0) ||
                    !SameIgnoringCase(FinalPath(handle, std::wstring()), path);
  if (!link) return 0;
  CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  return kelpo::win32_errno::TooManyLinks;
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

HostDirectory AddSlot(HANDLE handle, const std::wstring& path) {
  return Slots().Add(handle, WithoutTrailingSeparators(HostUtf8FromWide(FinalPath(handle, path))));
}

// Opens the directory at `full` into a slot, its path the one resolved.
int OpenSlot(const std::wstring& full, HostDirectory& directory) {
  HANDLE handle;
  if (int error = OpenHeld(full, 0, handle)) return error;
  directory = AddSlot(handle, full);
  return 0;
}

// Where an absolute path's components begin: after "C:\", "\", "C:" or
// "\\server\share\" (and "\\?\C:\"); 0 for a relative path.
size_t RootLength(const std::wstring& path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  if (!path.empty() && IsSeparator(path[0])) return 1;
  return 0;
}

// A component that must never be opened or made: a device, or a stream of
// another file (NAME:STREAM).
int RefusedComponent(const std::wstring& component) {
  const std::string name = HostUtf8FromWide(component);
  if (kelpo::win32_names::IsDeviceName(name)) return EACCES;
  if (name.find(':') != std::string::npos) return EINVAL;
  return 0;
}

// Takes back the directories that a failed HostMakeDirectoriesAt made, the
// last first. Each was held open since it was made; its handle tells its
// path and its identity, and a directory is removed only if what carries
// that path is still the one made, and empty. One path at a time is kept.
void TakeBack(std::vector<HANDLE>& made) {
  for (size_t i = made.size(); i-- > 0;) {
    BY_HANDLE_FILE_INFORMATION was;
    const bool known = GetFileInformationByHandle(made[i], &was);
    const std::wstring path = FinalPath(made[i], std::wstring());
    // The right to delete is asked for by a handle of its own, which the
    // one that held it would refuse.
    CloseHandle(made[i]);
    if (!known || path.empty()) continue;
    HANDLE handle = CreateFileW(HostApiPathWide(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION now;
    if (GetFileInformationByHandle(handle, &now) && now.dwVolumeSerialNumber == was.dwVolumeSerialNumber &&
        now.nFileIndexHigh == was.nFileIndexHigh && now.nFileIndexLow == was.nFileIndexLow) {
      FILE_DISPOSITION_INFO remove{TRUE};
      SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    }
    CloseHandle(handle);
  }
  made.clear();
}

}  // namespace

int HostOpenDirectory(const std::string& path, HostDirectory& directory) {
  // Following links, as the user named it; the slot keeps the path resolved.
  return OpenSlot(HostFullPathWide(HostWideFromUtf8(path.empty() ? "." : path)), directory);
}

int HostDirectoryIdentity(HostDirectory directory, HostIdentity& identity) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (directory == HostCurrentDirectory) {
    if (int error = OpenHeld(HostFullPathWide(L"."), 0, handle)) return error;
  } else if ((handle = Slots().HandleOf(directory)) == INVALID_HANDLE_VALUE) {
    return EBADF;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info);
  const int error = known ? 0 : LastErrno();
  if (directory == HostCurrentDirectory) CloseHandle(handle);
  if (known) {
    identity = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }
  return error;
}

void HostCloseDirectory(HostDirectory directory) {
  if (directory != HostCurrentDirectory) Slots().Close(directory);
}

int HostCreateNewAt(HostDirectory directory, const std::string& name, HostFile& file) {
  std::string path;
  return PathIn(directory, name, path) ? HostCreateNew(path, file) : EBADF;
}

int HostCreateAt(HostDirectory directory, const std::string& name, HostFile& file) {
  std::string path;
  return PathIn(directory, name, path) ? HostCreate(path, file) : EBADF;
}

int HostRemoveFileAt(HostDirectory directory, const std::string& name) {
  std::string path;
  return PathIn(directory, name, path) ? HostRemoveFile(path) : EBADF;
}

int HostReplaceableAt(HostDirectory directory, const std::string& name) {
  std::string path;
  if (!PathIn(directory, name, path)) return EBADF;
  DWORD attributes = GetFileAttributesW(HostWideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  if (attributes & FILE_ATTRIBUTE_READONLY) return EACCES;
  return 0;
}

int HostRenameAt(HostDirectory directory, const std::string& from, const std::string& to, bool replace) {
  std::string source, target;
  if (!PathIn(directory, from, source) || !PathIn(directory, to, target)) return EBADF;
  if (MoveFileExW(HostWideFromUtf8(source).c_str(), HostWideFromUtf8(target).c_str(),
                  replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    return 0;
  }
  return LastErrno();
}

bool HostNameExistsAt(HostDirectory directory, const std::string& name) {
  std::string path;
  return PathIn(directory, name, path) && HostNameExists(path);
}

namespace {

bool IdentityOf(HANDLE handle, uint64_t& device, uint64_t& inode) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  device = info.dwVolumeSerialNumber;
  inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// `record`, when given, takes each directory the call made (for
// HostMakeFolderAt), and then no component below `from` or the current
// directory is a link followed; else a path named from the current
// directory is taken as the user named it.
int MakeDirectories(HostDirectory from, const std::string& path, HostDirectory& directory,
                    std::vector<HostMadeFolders::One>* record) {
  const std::wstring wide = HostWideFromUtf8(path);
  const size_t root = RootLength(wide);
  // A component that no file system takes fails before anything is made.
  for (size_t start = root; start <= wide.size();) {
    size_t end = start;
    while (end < wide.size() && !IsSeparator(wide[end])) ++end;
    if (end - start > LongestComponent) return kelpo::win32_errno::NameTooLong;
    start = end + 1;
  }
  // Where the walk starts: the root of an absolute path, else `from`.
  std::wstring at;
  if (root > 0) {
    at = HostFullPathWide(wide.substr(0, root));
  } else if (from == HostCurrentDirectory) {
    at = HostFullPathWide(L".");
  } else {
    std::string base;
    if (!Slots().PathOf(from, base)) return EBADF;
    at = HostWideFromUtf8(base);
  }
  while (at.size() > RootLength(at) && IsSeparator(at.back())) at.pop_back();
  // Below a directory the run holds, no component is a link: one planted
  // there, whenever, redirects nothing. A path the user names from the
  // current directory or a root is taken as named, links and all.
  const bool noLinks = root == 0 && (from != HostCurrentDirectory || record != nullptr);
  std::vector<HostMadeFolders::One> recorded;
  // The directory the walk stands in is held, so that it stays where its
  // path says until the next one is held; those the call made stay held to
  // the end, to be taken back if a later one fails.
  HANDLE held;
  if (int error = OpenHeld(at, 0, held)) return error;
  std::vector<HANDLE> made;
  bool lastMade = false;
  int error = 0;
  // One component at a time, each by the path of the one held before it:
  // what the call keeps is that path, the handles of the directories it
  // made and one more, so memory grows with the path, not faster.
  for (size_t start = root; start < wide.size() && error == 0;) {
    size_t end = start;
    while (end < wide.size() && !IsSeparator(wide[end])) ++end;
    const std::wstring name = wide.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == L".") continue;
    std::wstring next;
    if (name == L"..") {
      // Up from the directory held, which its path names exactly: its
      // parent, or the root itself at the root.
      size_t cut = at.size();
      while (cut > RootLength(at) && !IsSeparator(at[cut - 1])) --cut;
      next = at.substr(0, cut);
      while (next.size() > RootLength(next) && IsSeparator(next.back())) next.pop_back();
    } else {
      if ((error = RefusedComponent(name)) != 0) break;
      next = at;
      if (!IsSeparator(next.back())) next += L'\\';
      next += name;
    }
    HANDLE opened;
    int failed = OpenStep(next, noLinks && name != L"..", opened);
    if (failed == ENOENT && name != L"..") {
      if (CreateDirectoryW(HostApiPathWide(next).c_str(), nullptr)) {
        // Opened as made, never through a link put in its place.
        failed = OpenHeld(next, FILE_FLAG_OPEN_REPARSE_POINT, opened);
        if (failed == 0) {
          // The directory it was made in is the one held, or the one made
          // before it.
          HostMadeFolders::One one{HostUtf8FromWide(name)};
          if (record != nullptr && IdentityOf(opened, one.device, one.inode) &&
              IdentityOf(held != INVALID_HANDLE_VALUE ? held : made.back(), one.parentDevice, one.parentInode)) {
            recorded.push_back(std::move(one));
          }
          made.push_back(opened);
          opened = INVALID_HANDLE_VALUE;
        } else {
          // Not to be held, it is removed again by its name: that takes only
          // an empty directory, or a link itself, never what it points to.
          RemoveDirectoryW(HostApiPathWide(next).c_str());
        }
      } else {
        failed = LastErrno();
        // Made meanwhile by someone else: it is taken as it is, if no link.
        if (failed == EEXIST) failed = OpenStep(next, noLinks, opened);
      }
    }
    if (failed != 0) {
      error = failed;
      break;
    }
    lastMade = opened == INVALID_HANDLE_VALUE;
    // A link on the way is resolved, so that the path held names the
    // directory itself, not whatever a link comes to point to.
    at = lastMade ? next : FinalPath(opened, next);
    while (at.size() > RootLength(at) && IsSeparator(at.back())) at.pop_back();
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    held = opened;
  }
  if (error == 0 && lastMade) {
    // The slot takes the handle the directory was held by since it was made.
    directory = AddSlot(made.back(), at);
    made.pop_back();
  } else if (error == 0) {
    error = OpenSlot(at, directory);
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  if (error != 0) {
    TakeBack(made);
    return error;
  }
  for (HANDLE handle : made) CloseHandle(handle);
  if (record != nullptr) record->insert(record->end(), recorded.begin(), recorded.end());
  return 0;
}

// True when the directory of `handle` holds no entry but "." and "..".
bool EmptyDirectory(HANDLE handle) {
  std::vector<LONGLONG> buffer(4096 / sizeof(LONGLONG));
  if (!GetFileInformationByHandleEx(handle, FileIdBothDirectoryRestartInfo, buffer.data(),
                                    static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
    return GetLastError() == ERROR_NO_MORE_FILES;
  }
  for (const char* at = reinterpret_cast<const char*>(buffer.data());;) {
    const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
    const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
    if (name != L"." && name != L"..") return false;
    if (entry->NextEntryOffset == 0) break;
    at += entry->NextEntryOffset;
  }
  // More than the first read holds is more than "." and "..".
  return !GetFileInformationByHandleEx(handle, FileIdBothDirectoryInfo, buffer.data(),
                                       static_cast<DWORD>(buffer.size() * sizeof(LONGLONG))) &&
         GetLastError() == ERROR_NO_MORE_FILES;
}

// Opens the directory at `path` to remove it, not following a link, and
// only when it is still the one `one` made: else INVALID_HANDLE_VALUE.
HANDLE OpenToRemove(const std::wstring& path, const HostMadeFolders::One& one) {
  HANDLE handle = CreateFileW(HostApiPathWide(path).c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  uint64_t device = 0, inode = 0;
  if (!IdentityOf(handle, device, inode) || device != one.device || inode != one.inode) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

std::wstring ParentPath(const std::wstring& path) {
  size_t cut = path.size();
  while (cut > RootLength(path) && !IsSeparator(path[cut - 1])) --cut;
  std::wstring parent = path.substr(0, cut);
  while (parent.size() > RootLength(parent) && IsSeparator(parent.back())) parent.pop_back();
  return parent;
}

}  // namespace

int HostMakeDirectoriesAt(HostDirectory from, const std::string& path, HostDirectory& directory) {
  return MakeDirectories(from, path, directory, nullptr);
}

int HostMakeFolderAt(HostDirectory from, const std::string& path, HostDirectory& directory, HostMadeFolders& made) {
  // A directory on the way that another archive of the run made, wrote
  // nothing into and removed again just then (several archives at once)
  // leaves ENOENT: the path is then made afresh.
  int error = ENOENT;
  for (int attempt = 0; attempt < 3 && error == ENOENT; ++attempt) {
    error = MakeDirectories(from, path, directory, &made.made);
  }
  return error;
}

bool HostRemoveMadeFolders(HostDirectory folder, HostMadeFolders& made) {
  std::vector<HostMadeFolders::One> ones = std::move(made.made);
  made.made.clear();
  std::string held;
  const HANDLE handle = Slots().HandleOf(folder);
  if (ones.empty() || handle == INVALID_HANDLE_VALUE || !Slots().PathOf(folder, held)) return false;
  // Only the folder the call made, and only when empty: looked at through
  // the slot's own handle, so that a folder that keeps its files is never
  // let go of.
  uint64_t device = 0, inode = 0;
  if (!IdentityOf(handle, device, inode) || device != ones.back().device || inode != ones.back().inode ||
      !EmptyDirectory(handle)) {
    return false;
  }
  // The slot's handle refuses the right to delete to every other, so it is
  // let go for the removal; a folder that stays is held again if it is still
  // the one made, and else its slot holds nothing to make a name in.
  CloseHandle(Slots().LetGo(folder));
  std::wstring path = HostWideFromUtf8(held);
  bool removed = false;
  for (size_t i = ones.size(); i-- > 0;) {
    HANDLE removing = OpenToRemove(path, ones[i]);
    if (removing == INVALID_HANDLE_VALUE) break;
    FILE_DISPOSITION_INFO remove{TRUE};
    const bool gone = EmptyDirectory(removing) &&
                      SetFileInformationByHandle(removing, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(removing);
    if (!gone) {
      if (i + 1 == ones.size()) {
        HANDLE again;
        if (OpenHeld(path, FILE_FLAG_OPEN_REPARSE_POINT, again) == 0) {
          if (IdentityOf(again, device, inode) && device == ones[i].device && inode == ones[i].inode) {
            Slots().Hold(folder, again);
          } else {
            CloseHandle(again);
          }
        }
      }
      break;
    }
    removed = true;
    // The one above next, if the call made it and it is empty now.
    path = ParentPath(path);
  }
  return removed;
}
