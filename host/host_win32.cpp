// The program's part of the host layer on the Win32 API: the calls of
// host.h for Windows, beside the library's (files_win32.cpp). Every path is
// UTF-8 in the program and UTF-16 here, so no name ever passes through the
// ANSI code page.
#include "host/host.h"
#include "host/host_win32.h"
#include "host/win32_device_names.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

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
  if (win32_names::IsDeviceName(last)) return EACCES;
  if (last.find(':') != std::string_view::npos) return EINVAL;
  return 0;
}


DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(HostWideFromUtf8(path).c_str()); }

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
  HANDLE handle = CreateFileW(HostWideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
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

int HostCreate(const std::string& path, HostFile& file) {
  // Whatever stands under the name is replaced, never written through: a
  // hard link to a file elsewhere, or the very archive being read, keeps its
  // bytes, and a link (a reparse point) is removed, not followed. A file
  // marked read-only stays protected.
  if (int refused = RefusedName(path)) return refused;
  std::wstring wide = HostWideFromUtf8(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) return EISDIR;
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !link) return EACCES;
    // The old file is first moved aside under a name of its own and then
    // removed: a file still open elsewhere (the archive itself) keeps its
    // name until it is closed, and would block the new one.
    static std::atomic<unsigned> serial{0};
    std::wstring aside = wide + L".kelpo-old-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         std::to_wstring(serial.fetch_add(1));
    if (!MoveFileExW(wide.c_str(), aside.c_str(), 0)) return LastErrno();
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(aside.c_str())
                                                                 : DeleteFileW(aside.c_str());
    if (!removed) {
      int error = LastErrno();
      MoveFileExW(aside.c_str(), wide.c_str(), 0);
      return error;
    }
  }
  return HostCreateNew(path, file);
}


int HostRemoveFile(const std::string& path) {
  return DeleteFileW(HostWideFromUtf8(path).c_str()) ? 0 : LastErrno();
}

bool HostNameExists(const std::string& path) { return AttributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool HostIsRegularFile(const std::string& path) {
  if (RefusedName(path) != 0) return false;
  // Opened for no access at all, following links, to learn what it is.
  HANDLE handle = CreateFileW(HostWideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(handle);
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
    if (!win32_names::SameIgnoringCase(candidate, capitals)) continue;
    if (candidate == capitals) foundCapitals = true;
    if (!any || candidate < found) found = candidate;
    any = true;
  }
  if (foundCapitals) found = capitals;
  return any;
}

int HostListDirectory(const std::string& directory, std::vector<std::string>& names) {
  std::wstring pattern = HostWideFromUtf8(directory);
  if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\' && pattern.back() != L':') {
    pattern += L'\\';
  }
  pattern += L'*';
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

void HostExit(int status) { _exit(status); }

unsigned long HostProcessId() { return GetCurrentProcessId(); }

namespace {

HostEntry EntryOfAttributes(const std::string& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return HostEntry::SymbolicLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return HostEntry::Directory;
  // A device's name is found in every folder, and is no file there.
  if (RefusedName(path) != 0) return HostEntry::Other;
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
  if (RefusedName(path) != 0) return HostEntryKind(path);
  HANDLE handle = CreateFileW(HostWideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
