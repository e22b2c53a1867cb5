// The program's part of the host layer on the Win32 API: the calls of
// host.h for Windows, beside the library's (files_win32.cpp). Every path is
// UTF-8 in the program and UTF-16 here, so no name ever passes through the
// ANSI code page.
#include "program/host/host.h"
#include "program/host/windows/host_win32.h"
#include "library/members/win32_device_names.h"

#include "library/host/windows/windows_api.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

using kelpo::HostAdoptHandle;
using kelpo::HostErrnoOfWin32;

namespace {

// 100-nanosecond steps from 1601-01-01 to 1970-01-01.
constexpr long long EpochOffset = 116444736000000000LL;

int LastErrno() { return HostErrnoOfWin32(GetLastError()); }

HANDLE HandleOf(HostFile file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file)); }


// The last component of a path, after its last separator or drive.
std::string_view LastComponent(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos && path.size() >= 2 && path[1] == ':') cut = 1;
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) {
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return ".";
  }
  if (cut == 0) return path.substr(0, 1);
  if (cut == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, cut);
}

// A name that must never be opened as a file: a device, or a stream of
// another file (NAME:STREAM).
int RefusedName(const std::string& path) {
  std::string_view last = LastComponent(path);
  if (kelpo::win32_names::IsDeviceName(last)) return EACCES;
  if (last.find(':') != std::string_view::npos) return EINVAL;
  return 0;
}


DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(HostApiPath(path).c_str()); }

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}


// Console output: UTF-8 becomes UTF-16 for the console, which then shows
// every name as it shows on Linux, whatever the console's code page.
int WriteStream(int fd, std::string_view text) {
  HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  if (IsConsole(handle)) {
    std::wstring wide = HostWideFromUtf8(text);
    size_t done = 0;
    while (done < wide.size()) {
      DWORD put = 0;
      DWORD piece = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 16384));
      if (!WriteConsoleW(handle, wide.data() + done, piece, &put, nullptr)) return LastErrno();
      if (put == 0) return EIO;
      done += put;
    }
    return 0;
  }
  return HostWriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// One byte of standard input: 1, 0 at its end, or -errno. A console is read
// in UTF-16 and handed on as UTF-8.
long ReadInputByte(HANDLE handle, char& byte) {
  static std::string pending;
  static size_t next = 0;
  if (next < pending.size()) {
    byte = pending[next++];
    return 1;
  }
  if (IsConsole(handle)) {
    wchar_t units[2];
    DWORD got = 0;
    if (!ReadConsoleW(handle, units, 1, &got, nullptr)) return -LastErrno();
    if (got == 0) return 0;
    // Ctrl+Z at the start of a read is the console's end of input.
    if (units[0] == 0x1A) return 0;
    if (units[0] >= 0xD800 && units[0] <= 0xDBFF && ReadConsoleW(handle, units + 1, 1, &got, nullptr) && got == 1) {
      pending = HostUtf8FromWide(std::wstring_view(units, 2));
    } else {
      pending = HostUtf8FromWide(std::wstring_view(units, 1));
    }
    next = 0;
    if (pending.empty()) return 0;
    byte = pending[next++];
    return 1;
  }
  DWORD got = 0;
  if (!ReadFile(handle, &byte, 1, &got, nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return -HostErrnoOfWin32(error);
  }
  return got;
}

}  // namespace



void HostGuardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) {
      _setmode(fd, _O_BINARY);
      continue;
    }
    // Read-only even for the output streams: a missing standard output
    // stays a failing one, so the program still reports it.
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) continue;
    int opened = _open_osfhandle(reinterpret_cast<intptr_t>(nul), _O_RDONLY | _O_BINARY);
    if (opened < 0) {
      CloseHandle(nul);
      continue;
    }
    if (opened != fd) {
      _dup2(opened, fd);
      _close(opened);
    }
  }
}


int HostCreateNew(const std::string& path, HostFile& file) {
  // Exclusive, so nothing that carries the name is ever opened, a link or a
  // device included: what the call hands back is a regular file it made.
  if (int refused = RefusedName(path)) return refused;
  HANDLE handle = CreateFileW(HostApiPath(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    int error = LastErrno();
    // A directory of the name refuses with "access denied": it is a name in use.
    if (error == EACCES && AttributesOf(path) != INVALID_FILE_ATTRIBUTES) return EEXIST;
    return error;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return EACCES;
  }
  return HostAdoptHandle(handle, file, _O_WRONLY);
}

namespace {

// What stands under a name, the name itself looked at, never what a link
// makes of it.
struct NameInUse {
  bool there = false;      // something carries the name, if only a dangling link
  bool link = false;       // a link: a reparse point, or a name whose file is elsewhere
  bool linkItself = false; // a link that Windows opened as itself, a directory's
  bool directory = false;  // a directory that is no link
  bool readOnly = false;   // a file marked read-only that is no link
};

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The path a handle's file has, every link on the way resolved, without the
// "\\?\" prefix.
std::wstring ResolvedPath(HANDLE handle) {
  DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (size == 0) return {};
  std::wstring path(size, L'\0');
  DWORD got = GetFinalPathNameByHandleW(handle, path.data(), size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got == 0 || got >= size) return {};
  path.resize(got);
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + path.substr(7);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// Whether the file open on `handle` is the one that the name `path` carries
// in its directory, or a link's target: Windows opens a link itself when
// asked (FILE_FLAG_OPEN_REPARSE_POINT) and marks it a reparse point; a layer
// that cannot (wine shows a Unix link only as its target) still tells
// another path for it.
bool OpensElsewhere(HANDLE handle, const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const std::string_view last = LastComponent(path);
  HANDLE parent = CreateFileW(HostApiPath(directory).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (parent == INVALID_HANDLE_VALUE) return true;
  std::wstring expected = ResolvedPath(parent);
  CloseHandle(parent);
  const std::wstring resolved = ResolvedPath(handle);
  if (expected.empty() || resolved.empty()) return true;
  if (expected.back() != L'\\') expected += L'\\';
  expected += HostWideFromUtf8(last);
  return !SameIgnoringCase(expected, resolved);
}

NameInUse LookAtName(const std::string& path) {
  NameInUse name;
  const std::wstring wide = HostApiPath(path);
  HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Nothing to open, yet the directory may list it: a link to nothing.
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      name.there = true;
      name.link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    return name;
  }
  name.there = true;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info);
  const DWORD listed = GetFileAttributesW(wide.c_str());
  name.link = !known || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
              (listed != INVALID_FILE_ATTRIBUTES && (listed & FILE_ATTRIBUTE_REPARSE_POINT) != 0) ||
              OpensElsewhere(handle, path);
  CloseHandle(handle);
  name.linkItself = known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!name.link) {
    name.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    name.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  }
  return name;
}

std::atomic<unsigned> serial{0};

// A name of its own in the directory of `path`, short, so that it fits
// wherever the name it stands in for fits.
std::string SpareNameBeside(const std::string& path, const char* kind) {
  std::string directory = DirectoryOf(path);
  if (directory.back() != '\\' && directory.back() != '/' && directory.back() != ':') directory += '\\';
  return directory + "~kelpo-" + kind + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(serial.fetch_add(1)) + ".tmp";
}

// Puts a new file in the place of whatever carries the name, a link above
// all: it is made under a name of its own and renamed over the name, which
// replaces the directory's entry itself, whatever it points to.
int ReplaceByRenaming(const std::string& path, bool directoryLink, HostFile& file) {
  // A directory's link (a junction, a symbolic link to a directory) is no
  // entry a file may be renamed over: it is removed first, as itself, which
  // leaves what it points to as it is.
  if (directoryLink && !RemoveDirectoryW(HostApiPath(path).c_str())) return LastErrno();
  const std::string spare = SpareNameBeside(path, "new");
  HANDLE handle = CreateFileW(HostApiPath(spare).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrno();
  if (!MoveFileExW(HostApiPath(spare).c_str(), HostApiPath(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    int error = LastErrno();
    // The file made is this call's own, a regular file: removed by its handle.
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(handle);
    // A directory's link that Windows will not replace by a file.
    return error == EACCES ? EISDIR : error;
  }
  return HostAdoptHandle(handle, file, _O_WRONLY);
}

}  // namespace

int HostCreate(const std::string& path, HostFile& file) {
  // Whatever stands under the name is replaced, never written through: a
  // hard link to a file elsewhere, or the very archive being read, keeps its
  // bytes, and a link (a reparse point) is replaced itself, never followed:
  // what it points to is neither opened, moved nor removed. A file marked
  // read-only stays protected.
  if (int refused = RefusedName(path)) return refused;
  const NameInUse name = LookAtName(path);
  if (!name.there) {
    int error = HostCreateNew(path, file);
    // Something the directory carries that can be neither opened nor
    // listed, as wine shows a Unix link to nothing: replaced like a link.
    return error == EEXIST ? ReplaceByRenaming(path, false, file) : error;
  }
  if (name.directory) return EISDIR;
  if (name.readOnly) return EACCES;
  if (name.link) return ReplaceByRenaming(path, name.linkItself, file);
  // A regular file: first moved aside under a name of its own and then
  // removed. A file still open elsewhere (the archive itself) keeps its name
  // until it is closed, and would block both a new one and a rename over it.
  const std::wstring wide = HostApiPath(path);
  const std::wstring aside = HostApiPath(SpareNameBeside(path, "old"));
  if (!MoveFileExW(wide.c_str(), aside.c_str(), 0)) return LastErrno();
  HANDLE old = CreateFileW(aside.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  FILE_DISPOSITION_INFO remove{TRUE};
  if (old == INVALID_HANDLE_VALUE || !SetFileInformationByHandle(old, FileDispositionInfo, &remove, sizeof remove)) {
    int error = LastErrno();
    if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
    MoveFileExW(aside.c_str(), wide.c_str(), 0);
    return error;
  }
  CloseHandle(old);
  return HostCreateNew(path, file);
}


int HostRemoveFile(const std::string& path) {
  // A file this run made, taken back: if a link has come to carry its name,
  // the link goes, never what it points to.
  const NameInUse name = LookAtName(path);
  if (!name.there) return ENOENT;
  if (name.directory) return EISDIR;
  if (name.link) {
    HANDLE handle = CreateFileW(HostApiPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrno();
    BY_HANDLE_FILE_INFORMATION info;
    // Only a handle on the link itself may remove it; one that reaches its
    // target instead is left alone.
    const bool itself = GetFileInformationByHandle(handle, &info) &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    FILE_DISPOSITION_INFO remove{TRUE};
    const bool removed = itself && SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    const int error = itself ? LastErrno() : kelpo::win32_errno::TooManyLinks;
    CloseHandle(handle);
    return removed ? 0 : error;
  }
  return DeleteFileW(HostApiPath(path).c_str()) ? 0 : LastErrno();
}

bool HostNameExists(const std::string& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool HostIsRegularFile(const std::string& path, uint64_t* size) {
  // A stream of another file is none; a file named like a device is one,
  // looked at through the prefix that makes its name a file's.
  if (LastComponent(path).find(':') != std::string_view::npos) return false;
  // Opened for no access at all, following links, to learn what it is.
  HANDLE handle = CreateFileW(HostApiPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(handle);
  if (regular && size != nullptr) *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return regular;
}

bool HostDirectoryOfPathExists(const std::string& path) {
  DWORD attributes = AttributesOf(DirectoryOf(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HostFindNameIgnoringCase(const std::string& directory, const std::string& name, std::string& found) {
  std::vector<std::string> names;
  if (HostListDirectory(directory, names) != 0) return false;
  std::string capitals = name;
  for (char& c : capitals) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  bool any = false;
  bool foundCapitals = false;
  for (const std::string& candidate : names) {
    if (!kelpo::win32_names::SameIgnoringCase(candidate, capitals)) continue;
    if (candidate == capitals) foundCapitals = true;
    if (!any || candidate < found) found = candidate;
    any = true;
  }
  if (foundCapitals) found = capitals;
  return any;
}

int HostOpenSpool(HostFile& file) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return LastErrno();
  if (GetTempFileNameW(folder, L"klp", 0, name) == 0) return LastErrno();
  // Removed by Windows once its handle is closed, however the run ends.
  HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    int error = LastErrno();
    DeleteFileW(name);
    return error;
  }
  return HostAdoptHandle(handle, file, _O_RDWR);
}

int HostListDirectory(const std::string& directory, std::vector<std::string>& names) {
  std::wstring pattern = HostWideFromUtf8(directory);
  if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\' && pattern.back() != L':') {
    pattern += L'\\';
  }
  pattern += L'*';
  pattern = HostApiPathWide(pattern);
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return 0;  // an empty root has not even "."
    return HostErrnoOfWin32(error);
  }
  do {
    if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0) {
      names.push_back(HostUtf8FromWide(entry.cFileName));
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return 0;
}

int HostSetFileTime(HostFile file, time_t when) {
  HANDLE handle = HandleOf(file);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  long long steps = static_cast<long long>(when) * 10000000LL + EpochOffset;
  if (steps < 0) return EINVAL;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFF);
  time.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  return SetFileTime(handle, nullptr, &time, &time) ? 0 : LastErrno();
}

std::string HostErrorText(int error) {
  // The words Linux uses, so that a report reads the same on both.
  switch (error) {
    case 0: return "Success";
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case EINTR: return "Interrupted system call";
    case EIO: return "Input/output error";
    case EBADF: return "Bad file descriptor";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EBUSY: return "Device or resource busy";
    case EEXIST: return "File exists";
    case EXDEV: return "Invalid cross-device link";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case EMFILE: return "Too many open files";
    case EFBIG: return "File too large";
    case ENOSPC: return "No space left on device";
    case ESPIPE: return "Illegal seek";
    case EROFS: return "Read-only file system";
    case EPIPE: return "Broken pipe";
    case kelpo::win32_errno::NameTooLong: return "File name too long";
    case kelpo::win32_errno::DirectoryNotEmpty: return "Directory not empty";
    case kelpo::win32_errno::TooManyLinks: return "Too many levels of symbolic links";
    case EDQUOT: return "Disk quota exceeded";
    default: return "Unknown error " + std::to_string(error);
  }
}

int HostConsoleWrite(std::string_view text) { return WriteStream(1, text); }

void HostErrorStreamWrite(std::string_view text) { (void)WriteStream(2, text); }

int HostConsoleReadLine(std::string& line, size_t limit, bool& ended) {
  line.clear();
  ended = false;
  HANDLE handle = HandleOf(0);
  if (handle == INVALID_HANDLE_VALUE) {
    ended = true;
    return 0;
  }
  bool readAny = false;
  // A carriage return is kept back until the next byte shows whether it
  // ends the line (CR LF) or is part of it.
  bool carriageReturn = false;
  for (;;) {
    char c;
    long got = ReadInputByte(handle, c);
    if (got <= 0) {
      if (carriageReturn && line.size() < limit) line += '\r';
      ended = !readAny;
      // A closed standard input is one that has ended, not a failure.
      return got < 0 && -got != EBADF ? static_cast<int>(-got) : 0;
    }
    readAny = true;
    if (c == '\n') return 0;
    if (carriageReturn && line.size() < limit) line += '\r';
    carriageReturn = c == '\r';
    if (!carriageReturn && line.size() < limit) line += c;
  }
}

// A console, as a terminal is on Linux; NUL, also a character device, is not.
bool HostIsTerminal(HostFile file) { return IsConsole(HandleOf(file)); }

bool HostHasIdleCore() {
  static const bool idle = [] {
    // Windows keeps no load average: two cores for the process will do.
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return false;
    int count = 0;
    for (DWORD_PTR bits = process; bits != 0; bits &= bits - 1) ++count;
    return count >= 2;
  }();
  return idle;
}

// Windows raises neither SIGPIPE nor SIGXFSZ: a closed pipe or a file too
// large fails the write itself. There is nothing to hold back, so nothing is
// ever pending, and neither signal is blocked or does what it does on POSIX.
HostSignalMask HostHoldOutputSignals() { return {}; }

namespace {

// The stops of a run from outside are the console's events: Ctrl+C,
// Ctrl+Break, and the console closed, the user logged off or the system shut
// down. Each reaches the handlers of the process on a thread of its own, the
// last one of which, the system's, ends the process. While the run holds
// them, a handler of the program's takes them first and records the first
// one; the run ends at its next look, as a held signal ends it on POSIX.
constexpr DWORD NoStop = 0xFFFFFFFF;
std::atomic<bool> stopsHeld{false};
std::atomic<DWORD> heldStop{NoStop};

BOOL WINAPI HoldStop(DWORD event) {
  DWORD none = NoStop;
  heldStop.compare_exchange_strong(none, event);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // For the others the system ends the process once the handlers return, or
  // after a few seconds: the run is given that time to take its files back
  // and end itself first.
  for (int i = 0; i < 40 && stopsHeld; ++i) Sleep(100);
  return FALSE;
}

}  // namespace

HostSignalMask HostHoldRunSignals() {
  HostSignalMask before;
  if (stopsHeld) return before;
  heldStop = NoStop;
  if (SetConsoleCtrlHandler(HoldStop, TRUE)) {
    stopsHeld = true;
    before.holdsStops = true;
  }
  return before;
}

bool HostStopSignalPending(const HostSignalMask& before) { return before.holdsStops && heldStop != NoStop; }

void HostRestoreSignals(const HostSignalMask& before) {
  if (!before.holdsStops || !stopsHeld) return;
  SetConsoleCtrlHandler(HoldStop, FALSE);
  stopsHeld = false;
  // A stop held back meanwhile does now what it would have done: the
  // program has no handler of its own, so the system's ends the process, as
  // it ends it for Ctrl+C.
  if (heldStop != NoStop) ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool HostMaskBlocks(const HostSignalMask&, int) { return false; }

bool HostOutputSignalPending() { return false; }

bool HostSignalTakesItsDefault(int) { return false; }

// The C runtime of Windows knows six signals; raising another would be an
// invalid parameter, which ends the process. Only the POSIX ones are missing,
// and there is nothing to raise for them.
void HostRaise(int signal) {
  switch (signal) {
    case SIGINT:
    case SIGILL:
    case SIGFPE:
    case SIGSEGV:
    case SIGTERM:
    case SIGABRT:
      std::raise(signal);
      break;
    default:
      break;
  }
}

// The console's stops reach a handler of the program's on a thread of their
// own (HoldStop, above, while a run holds them): the run's take-back is
// called there before the process ends as the system would end it.
namespace {

std::atomic<void*> stopContext{nullptr};
std::atomic<void (*)(void*)> stopCallback{nullptr};

BOOL WINAPI WatchStop(DWORD) {
  void (*callback)(void*) = stopCallback.load();
  if (callback == nullptr) return FALSE;
  callback(stopContext.load());
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void HostWatchStops(void (*onStop)(void* context), void* context) {
  if (onStop != nullptr) stopContext = context;
  stopCallback = onStop;
  static bool started = false;
  if (started) return;
  started = true;
  SetConsoleCtrlHandler(WatchStop, TRUE);
}

// Windows raises no SIGPIPE: a write to a closed pipe fails by itself.
void HostEndAtHeldPipeSignal(void (*)(void*), void*) {}


namespace {

std::atomic<bool> waitAtTheEnd{false};

}  // namespace

bool kelpo::HostOwnsItsConsole() {
  // Its standard streams that very console too: a program started with
  // pipes (by another program that reads what it says) is given a console
  // all the same when its parent has none, and no one is there to press a key.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1 && IsConsole(HandleOf(0)) && IsConsole(HandleOf(1));
}

void kelpo::HostWaitForAKeyAtTheEnd() { waitAtTheEnd = true; }

void kelpo::HostWaitForAKeyNow() {
  if (!waitAtTheEnd.exchange(false)) return;
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (input != INVALID_HANDLE_VALUE && output != INVALID_HANDLE_VALUE) {
    static const wchar_t prompt[] = L"\r\nPress any key to close this window.";
    DWORD put = 0;
    WriteConsoleW(output, prompt, static_cast<DWORD>(std::size(prompt) - 1), &put, nullptr);
    FlushConsoleInputBuffer(input);
    // The first key pressed, not released; a closed window ends the wait too.
    for (;;) {
      INPUT_RECORD record;
      DWORD got = 0;
      if (!ReadConsoleInputW(input, &record, 1, &got) || got == 0) break;
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
    }
  }
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
}

int kelpo::HostEnterDirectory(const std::string& path) {
  return SetCurrentDirectoryW(HostWideFromUtf8(path).c_str()) ? 0 : LastErrno();
}

void HostExit(int status) {
  kelpo::HostWaitForAKeyNow();
  _exit(status);
}

unsigned long HostProcessId() { return GetCurrentProcessId(); }

std::string HostNameKey(std::string_view name) {
  // Each UTF-16 unit in capitals by the table Windows compares names by
  // (that of CompareStringOrdinal ignoring case), looked up once in ntdll,
  // which every process has loaded; a to z alone without it.
  using UpcaseCall = WCHAR(NTAPI*)(WCHAR);
  static const UpcaseCall upcase = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<UpcaseCall>(
                                  reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlUpcaseUnicodeChar")));
  }();
  std::wstring wide = HostWideFromUtf8(name);
  for (wchar_t& c : wide) {
    if (upcase != nullptr) {
      c = upcase(c);
    } else if (c >= L'a' && c <= L'z') {
      c = static_cast<wchar_t>(c - L'a' + L'A');
    }
  }
  return HostUtf8FromWide(wide);
}

namespace {

HostEntry EntryOfAttributes(const std::string& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return HostEntry::SymbolicLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return HostEntry::Directory;
  // A stream of another file is no file of a directory's own. A device's
  // name is looked at with the prefix that makes it a file's: the attributes
  // are those of a file of that name, there only if the directory has one.
  if (LastComponent(path).find(':') != std::string_view::npos) return HostEntry::Other;
  return HostEntry::RegularFile;
}

}  // namespace

HostEntry HostEntryKind(const std::string& path) {
  // The attributes of the name itself: a link (a reparse point, a junction
  // too) is not followed.
  DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return HostEntry::Missing;
  return EntryOfAttributes(path, attributes);
}

HostEntry HostFollowedEntryKind(const std::string& path) {
  if (LastComponent(path).find(':') != std::string_view::npos) return HostEntryKind(path);
  HANDLE handle = CreateFileW(HostApiPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A dangling link is still a link.
  if (handle == INVALID_HANDLE_VALUE) return HostEntryKind(path);
  BY_HANDLE_FILE_INFORMATION info;
  HostEntry kind = HostEntry::Other;
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)) {
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? HostEntry::Directory : HostEntry::RegularFile;
  }
  CloseHandle(handle);
  return kind;
}

unsigned HostUsableCores() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  unsigned count = 0;
  for (DWORD_PTR bits = process; bits != 0; bits &= bits - 1) ++count;
  return count < 1 ? 1u : count;
}

bool HostErrorStreamIsTerminal() { return IsConsole(HandleOf(2)); }

double HostMonotonicSeconds() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

bool kelpo::HostUtcOfLocalTime(int year, int month, int day, int hour, int minute, int second, long long& when) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(year);
  local.wMonth = static_cast<WORD>(month);
  local.wDay = static_cast<WORD>(day);
  local.wHour = static_cast<WORD>(hour);
  local.wMinute = static_cast<WORD>(minute);
  local.wSecond = static_cast<WORD>(second);
  // The zone's rules for that very year, as Windows keeps them (a zone's
  // summer time has moved over the years); the current rules where it has
  // none. The C runtime's TZ plays no part.
  TIME_ZONE_INFORMATION zone;
  const bool ofYear = GetTimeZoneInformationForYear(static_cast<USHORT>(year), nullptr, &zone);
  SYSTEMTIME utc;
  if (!TzSpecificLocalTimeToSystemTime(ofYear ? &zone : nullptr, &local, &utc)) return false;
  FILETIME time;
  if (!SystemTimeToFileTime(&utc, &time)) return false;
  const long long steps = static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                                 time.dwLowDateTime);
  when = (steps - EpochOffset) / 10000000LL;
  return true;
}
