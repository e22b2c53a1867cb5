// What the library's Windows host layer adds to files.h, for itself and the
// program's Windows host layer: the conversions between UTF-8 strings and
// the UTF-16 of the Windows API, the errno value of a Windows error, the
// wrapping of a handle in a descriptor, the paths the wide API takes, and
// the errno values that the C runtime of Windows lacks or numbers otherwise,
// numbered here as Linux numbers them so that reports read the same on both.
#pragma once

#include <string>
#include <string_view>

#include "library/host/files.h"

#ifndef EDQUOT
#define EDQUOT 122
#endif

namespace kelpo {

namespace win32_errno {
inline constexpr int NameTooLong = 36;
inline constexpr int DirectoryNotEmpty = 39;
inline constexpr int TooManyLinks = 40;
}  // namespace win32_errno

// UTF-8 to UTF-16 and back; a malformed sequence becomes U+FFFD.
std::wstring HostWideFromUtf8(std::string_view text);
std::string HostUtf8FromWide(std::wstring_view text);
// The errno value, as Linux numbers it, of a Windows error (GetLastError).
int HostErrnoOfWin32(unsigned long error);
// Wraps a Windows handle in a binary descriptor with the C runtime's
// `flags`; the handle is closed when that fails (EMFILE).
int HostAdoptHandle(void* handle, HostFile& file, int flags);

// The path to hand the wide API for `path`: as it is, unless the API would
// not take it so. An absolute path too long for the old limit of 260 units
// (248 for a directory), or one whose last component is a device's name
// (CON.ARC, which Windows would open as the console), is made full and given
// the "\\?\" prefix, under which every name is a file's and no length
// limit but the file system's applies.
std::wstring HostApiPath(std::string_view path);
// The same for a path already in UTF-16.
std::wstring HostApiPathWide(const std::wstring& path);
// The full path of `path` as Windows resolves it from the current
// directory (GetFullPathNameW), or `path` itself when that fails.
std::wstring HostFullPathWide(const std::wstring& path);

}  // namespace kelpo
