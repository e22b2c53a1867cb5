// What the program's Windows host layer adds to host.h: local time by
// Windows' own rules, the console that Explorer opened, entering a folder by
// its UTF-8 name; and, for the program's Windows files, the library's
// Windows calls (files_win32.h) by their plain names.
#pragma once

#include <string>

#include "library/host/windows/files_win32.h"

namespace kelpo {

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
