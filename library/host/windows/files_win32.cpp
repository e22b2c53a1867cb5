// The library's file calls on the Win32 API: open for reading, read, write
// all of a block, seek, the size of a regular file, close; and what the
// program's part (host_win32.cpp) shares with them: the UTF-8 and UTF-16
// conversions and the errno value of a Windows error. A HostFile is a C
// runtime descriptor that only carries the handle: every read, write and
// seek goes to the handle itself, in binary, so byte 0x1A is data like any
// other.
#include "library/host/files.h"
#include "library/host/windows/files_win32.h"
#include "library/members/win32_device_names.h"

#include "library/host/windows/windows_api.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

namespace kelpo {

namespace {

int LastErrno() { return HostErrnoOfWin32(GetLastError()); }

HANDLE HandleOf(HostFile file) { return reinterpret_cast<HANDLE>(_get_osfhandle(file)); }

int WriteHandle(HANDLE handle, const uint8_t* source, size_t count) {
  size_t stored = 0;
  while (stored < count) {
    DWORD piece = static_cast<DWORD>(std::min<size_t>(count - stored, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(handle, source + stored, piece, &put, nullptr)) {
      // A pipe whose reader has gone: Windows raises no signal for it, so
      // the write reports it, however much of the block went before.
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) return EPIPE;
      if (stored > 0) return ENOSPC;
      // A handle open for reading only, as a missing standard output is
      // given: on Linux that descriptor is a bad one for writing.
      if (error == ERROR_ACCESS_DENIED) return EBADF;
      return HostErrnoOfWin32(error);
    }
    if (put == 0) return GetFileType(handle) == FILE_TYPE_PIPE ? EPIPE : ENOSPC;
    stored += put;
  }
  return 0;
}

}  // namespace

int HostErrnoOfWin32(unsigned long error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return win32_errno::NameTooLong;
    case ERROR_DIR_NOT_EMPTY:
      return win32_errno::DirectoryNotEmpty;
    case ERROR_CANT_RESOLVE_FILENAME:
      return win32_errno::TooManyLinks;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

std::wstring HostWideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string HostUtf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                      nullptr);
  return narrow;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The old limit of the API, less the 12 units that a directory must leave
// for a name of 8.3 in it.
constexpr size_t LongPath = 248;

}  // namespace

std::wstring HostApiPathWide(const std::wstring& path) {
  // Prefixed already, by the user or by this layer.
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
      IsSeparator(path[3])) {
    return path;
  }
  size_t lastStart = path.find_last_of(L"/\\");
  lastStart = lastStart != std::wstring::npos ? lastStart + 1 : path.size() >= 2 && path[1] == L':' ? 2 : 0;
  std::wstring last = path.substr(lastStart);
  // The dots and spaces that the API drops at a name's end, dropped here too.
  while (!last.empty() && (last.back() == L'.' || last.back() == L' ') && last != L"." && last != L"..") {
    last.pop_back();
  }
  const bool device = !last.empty() && last != L"." && last != L".." && win32_names::IsDeviceName(HostUtf8FromWide(last));
  std::wstring full;
  if (device) {
    // The full path of the directory, whose API would turn the device's
    // name itself into "\\.\CON".
    const std::wstring directory = path.substr(0, lastStart);
    full = HostFullPathWide(directory.empty() ? L"." : directory);
    if (full.empty() || !IsSeparator(full.back())) full += L'\\';
    full += last;
  } else {
    if (path.size() < LongPath / 2) return path;
    full = HostFullPathWide(path);
    if (full.size() < LongPath) return path;
  }
  if (full.size() >= 4 && IsSeparator(full[0]) && IsSeparator(full[1]) && (full[2] == L'?' || full[2] == L'.')) return full;
  if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring HostApiPath(std::string_view path) { return HostApiPathWide(HostWideFromUtf8(path)); }

std::wstring HostFullPathWide(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD got = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return path;
  full.resize(got);
  return full;
}

int HostAdoptHandle(void* handle, HostFile& file, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return EMFILE;
  }
  file = fd;
  return 0;
}

int HostOpenRead(const std::string& path, HostFile& file) {
  std::wstring wide = HostApiPath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrno();
  return HostAdoptHandle(handle, file, _O_RDONLY);
}

long HostRead(HostFile file, uint8_t* destination, size_t count) {
  HANDLE handle = HandleOf(file);
  if (handle == INVALID_HANDLE_VALUE) return -EBADF;
  DWORD piece = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(handle, destination, piece, &got, nullptr)) {
    DWORD error = GetLastError();
    // The writer of a pipe has gone: the end of the input.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return -HostErrnoOfWin32(error);
  }
  return static_cast<long>(got);
}

int HostWriteAll(HostFile file, const uint8_t* source, size_t count) {
  HANDLE handle = HandleOf(file);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  return WriteHandle(handle, source, count);
}

int HostSeek(HostFile file, uint64_t offset) {
  HANDLE handle = HandleOf(file);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  // A pipe or a console has no position: the reader then skips by reading.
  if (GetFileType(handle) != FILE_TYPE_DISK) return ESPIPE;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) ? 0 : LastErrno();
}

bool HostRegularFileSize(HostFile file, uint64_t& size) {
  HANDLE handle = HandleOf(file);
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

int HostClose(HostFile file) {
  HANDLE handle = HandleOf(file);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  // Closing the descriptor closes its handle; the handle's own close is what
  // reports a failure.
  return _close(file) == 0 ? 0 : EIO;
}

}  // namespace kelpo
