// What the Windows build of the host layer adds to host.h and files.h: the
// conversions between the program's UTF-8 strings and the UTF-16 of the
// Windows API, the errno value of a Windows error, the wrapping of a handle
// in a descriptor, and the errno values that the C runtime of Windows lacks
// or numbers otherwise, numbered here as Linux numbers them so that the
// program's reports read the same on both.
#pragma once

#include <string>
#include <string_view>

#include "host/files.h"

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

// A file system's moment, in seconds since 1970 UTC, for the local date and
// time given, by the time zone rules of Windows itself for that year (its
// summer time included); false when Windows has no such moment.
bool HostUtcOfLocalTime(int year, int month, int day, int hour, int minute, int second, long long& when);

// True when the console is this process's alone and its standard input and
// output are that console: Explorer started it (a double-click, or files
// dragged onto it), and its window closes as the program ends.
bool HostOwnsItsConsole();
// From now on, the end of the program (its return from wmain or any exit
// through HostExit) first shows "Press any key to close this window." and
// waits for a key, so that what the run said can be read.
void HostWaitForAKeyAtTheEnd();
void HostWaitForAKeyNow();
// Enters a folder given in UTF-8; an errno value.
int HostEnterDirectory(const std::string& path);

}  // namespace kelpo

using kelpo::HostUtf8FromWide;
using kelpo::HostWideFromUtf8;
using kelpo::HostApiPath;
using kelpo::HostApiPathWide;
using kelpo::HostFullPathWide;
