// The tree walk's calls on Windows: each directory of the walk is held by a
// handle and every name in it is opened relative to that handle (the
// RootDirectory of an NT open), never by a path, with the reparse-point
// flag, so that a link met at any step is the link itself, refused, never
// followed. What is opened is checked to be what the walk saw there by its
// identity: the volume's serial number and the file's index on it.
//
// A layer that opens the target of a link all the same (wine, for a Unix
// link, reparse-point flag or not) is told by the path Windows gives for the
// handle, which is then the target's, not the held directory's path and the
// name asked for.
#include "program/host/host.h"
#include "program/host/windows/host_win32.h"

#include <fcntl.h>
#include "library/host/windows/windows_api.h"
#include <winternl.h>

#include <cerrno>
#include <cstring>
#include <vector>

using kelpo::HostErrnoOfWin32;

namespace {

// The NT open and the translation of its status, which kernel32 has no
// call for with a directory handle as the root of a name. Looked up once in
// ntdll, which every Windows process has loaded.
using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                          PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);

struct NtCalls {
  NtCreateFileCall create = nullptr;
  StatusToErrorCall toError = nullptr;
};

const NtCalls& Nt() {
  static const NtCalls calls = [] {
    NtCalls found;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
      found.create = reinterpret_cast<NtCreateFileCall>(
          reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtCreateFile")));
      found.toError = reinterpret_cast<StatusToErrorCall>(
          reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    return found;
  }();
  return calls;
}

// The statuses that tell a name's entry is of the other kind than asked for.
constexpr NTSTATUS NotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS FileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);

constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK DirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Opens `name` in the directory `root`, not following a reparse point:
// 0, or the errno value; `status` the NT status.
int OpenRelative(HANDLE root, const std::string& name, ACCESS_MASK access, ULONG options, HANDLE& handle,
                 NTSTATUS& status) {
  handle = INVALID_HANDLE_VALUE;
  status = 0;
  // One component, never a path: a separator or a stream's colon would
  // name something else than the entry listed.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:") != std::string::npos) {
    return ENOENT;
  }
  const NtCalls& nt = Nt();
  if (nt.create == nullptr) return ENOSYS;
  std::wstring wide = HostWideFromUtf8(name);
  if (wide.size() > 32767) return kelpo::win32_errno::NameTooLong;
  UNICODE_STRING text;
  text.Buffer = wide.data();
  text.Length = text.MaximumLength = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE opened = nullptr;
  status = nt.create(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, ShareAll, FILE_OPEN,
                     options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) {
    return HostErrnoOfWin32(nt.toError != nullptr ? nt.toError(status) : ERROR_ACCESS_DENIED);
  }
  handle = opened;
  return 0;
}

// The path on its volume that Windows gives for a handle, every link on the
// way resolved (\GAMES\PAC.ARC); empty when it cannot be had. (The full
// path of GetFinalPathNameByHandleW fails past 260 characters under wine.)
std::wstring OnVolumeOf(HANDLE handle) {
  // Most paths fit the first size; the longest a path can be, the second.
  for (size_t units : {size_t{1024}, size_t{32768}}) {
    std::vector<LONGLONG> buffer((sizeof(FILE_NAME_INFO) + units * sizeof(wchar_t)) / sizeof(LONGLONG) + 1);
    if (GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                     static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
      const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
      std::wstring path(info->FileName, info->FileNameLength / sizeof(wchar_t));
      while (path.size() > 1 && path.back() == L'\\') path.pop_back();
      return path;
    }
    if (GetLastError() != ERROR_MORE_DATA) break;
  }
  return {};
}

// `path` made full, with the prefix under which no length limit applies.
std::wstring FullPrefixed(const std::wstring& path) {
  std::wstring full = HostFullPathWide(path);
  if (full.compare(0, 4, L"\\\\?\\") != 0) {
    full = full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  }
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  return full;
}

// A path to open: a volume's root keeps its separator (\\?\C:\).
std::wstring ToOpen(const std::wstring& path) { return !path.empty() && path.back() == L':' ? path + L'\\' : path; }

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

HostIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// What an opened handle is, as the walk sees an entry: a reparse point, or
// a handle whose path is not `expected` (the held directory's and the
// name), is a link; a handle of no disk file is Other.
HostEntry KindOf(HANDLE handle, const std::wstring& expected, HostIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK) return HostEntry::Other;
  if (!GetFileInformationByHandle(handle, &info)) return HostEntry::Missing;
  identity = IdentityOf(info);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return HostEntry::SymbolicLink;
  if (!SameIgnoringCase(OnVolumeOf(handle), expected)) return HostEntry::SymbolicLink;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? HostEntry::Directory : HostEntry::RegularFile;
}

std::wstring Below(const std::wstring& path, const std::string& name) {
  return (path.empty() || path.back() != L'\\' ? path + L'\\' : path) + HostWideFromUtf8(name);
}

// Where `name` in `directory` lies on its volume, when it is no link.
std::wstring OnVolumeIn(const HostWalkDirectory& directory, const std::string& name) {
  return Below(directory.onVolume, name);
}

// Takes `handle` as the directory `expected` at `path`, on its volume at
// `onVolume`: 0, or HostNotAsWalked, the handle closed, when it is another
// or no directory.
int TakeDirectory(HANDLE handle, const std::wstring& path, const std::wstring& onVolume, const HostIdentity& expected,
                  HostWalkDirectory& directory) {
  HostIdentity found;
  if (KindOf(handle, onVolume, found) != HostEntry::Directory || !(found == expected)) {
    CloseHandle(handle);
    return HostNotAsWalked;
  }
  directory.handle = handle;
  directory.path = path;
  directory.onVolume = onVolume;
  return 0;
}

}  // namespace

int HostWalkOpenRoot(const std::string& path, HostWalkDirectory& directory, HostIdentity& identity) {
  // Following links, as the user named it.
  const std::wstring full = FullPrefixed(HostWideFromUtf8(path.empty() ? "." : path));
  HANDLE handle = CreateFileW(ToOpen(full).c_str(), DirectoryAccess, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return HostErrnoOfWin32(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  const std::wstring onVolume = OnVolumeOf(handle);
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || onVolume.empty()) {
    CloseHandle(handle);
    return ENOTDIR;
  }
  identity = IdentityOf(info);
  directory.handle = handle;
  directory.path = full;
  directory.onVolume = onVolume;
  return 0;
}

int HostWalkOpenChild(const HostWalkDirectory& parent, const std::string& name, const HostIdentity& expected,
                      HostWalkDirectory& child) {
  HANDLE handle;
  NTSTATUS status;
  if (int error = OpenRelative(parent.handle, name, DirectoryAccess,
                               FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, handle, status)) {
    // A file where the walk saw a directory.
    return status == NotADirectory ? HostNotAsWalked : error;
  }
  return TakeDirectory(handle, Below(parent.path, name), OnVolumeIn(parent, name), expected, child);
}

int HostWalkOpenParent(const HostWalkDirectory& child, const HostIdentity& expected, HostWalkDirectory& parent) {
  // NT takes no ".." relative to a handle: the parent is opened by the
  // child's path less its last name, and then it must be the directory the
  // walk left, else nothing below it is walked again.
  const size_t cut = child.path.find_last_of(L'\\');
  const size_t cutOnVolume = child.onVolume.find_last_of(L'\\');
  if (cut == std::wstring::npos || cutOnVolume == std::wstring::npos) return ENOENT;
  const std::wstring path = child.path.substr(0, cut);
  const std::wstring onVolume = cutOnVolume == 0 ? L"\\" : child.onVolume.substr(0, cutOnVolume);
  HANDLE handle = CreateFileW(ToOpen(path).c_str(), DirectoryAccess, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return HostErrnoOfWin32(GetLastError());
  return TakeDirectory(handle, path, onVolume, expected, parent);
}

void HostWalkClose(HostWalkDirectory& directory) {
  if (directory.handle != nullptr) CloseHandle(directory.handle);
  directory.handle = nullptr;
  directory.path.clear();
  directory.onVolume.clear();
}

bool HostWalkIsOpen(const HostWalkDirectory& directory) { return directory.handle != nullptr; }

int HostWalkList(const HostWalkDirectory& directory, std::vector<std::string>& names) {
  // Read by the handle, from the start whatever was read of it before.
  std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
  FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(directory.handle, next, buffer.data(), size)) {
      const DWORD error = GetLastError();
      return error == ERROR_NO_MORE_FILES ? 0 : HostErrnoOfWin32(error);
    }
    next = FileIdBothDirectoryInfo;
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(HostUtf8FromWide(name));
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

HostEntry HostWalkEntryKind(const HostWalkDirectory& directory, const std::string& name, HostIdentity& identity) {
  HANDLE handle;
  NTSTATUS status;
  // A link to nothing under wine cannot be opened at all: it is passed over
  // as a link would be.
  if (OpenRelative(directory.handle, name, FILE_READ_ATTRIBUTES, 0, handle, status) != 0) return HostEntry::Missing;
  const HostEntry kind = KindOf(handle, OnVolumeIn(directory, name), identity);
  CloseHandle(handle);
  return kind;
}

int HostWalkOpenFile(const HostWalkDirectory& directory, const std::string& name, const HostIdentity& expected,
                     HostFile& file) {
  HANDLE handle;
  NTSTATUS status;
  if (int error = OpenRelative(directory.handle, name, GENERIC_READ, FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY,
                               handle, status)) {
    // A directory where the walk saw a regular file.
    return status == FileIsADirectory ? HostNotAsWalked : error;
  }
  HostIdentity found;
  if (KindOf(handle, OnVolumeIn(directory, name), found) != HostEntry::RegularFile || !(found == expected)) {
    CloseHandle(handle);
    return HostNotAsWalked;
  }
  return kelpo::HostAdoptHandle(handle, file, _O_RDONLY);
}
