// The host layer: the few file and console services that the program needs,
// on POSIX calls. Nothing else in the program calls the operating system.
//
// Every operation that can fail returns false (or -1) and leaves the failure's
// code in LastIoError; the caller decides which stop routine reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Error codes, numbered as the original file services numbered them.
enum : uint16_t {
  FileNotFoundCode = 2,
  PathNotFoundCode = 3,
  AccessDeniedCode = 5,
  DiskFullCode = 101,
  WriteProtectedCode = 150,
  // Any other host error is reported as HostErrorBase + errno, so it can never
  // collide with the codes above.
  HostErrorBase = 1000,
};

using HostFile = int;

// Makes sure descriptors 0 to 2 are open, so that a file the program opens
// can never take the place of standard input or output.
void HostGuardStandardStreams();

bool HostOpenRead(const std::string& path, HostFile& file);
// Creates or truncates a regular file. Whatever else stands in the way but a
// directory (a symbolic link, a device, a pipe) is replaced, never followed
// or written into.
bool HostCreate(const std::string& path, HostFile& file);
// Returns the number of bytes read, 0 at the end of the file, -1 on failure.
long HostRead(HostFile file, uint8_t* destination, size_t count);
// Writes all of it; a write that stores fewer bytes than asked is DiskFullCode.
bool HostWriteAll(HostFile file, const uint8_t* source, size_t count);
bool HostSeek(HostFile file, uint64_t offset);
bool HostFileSize(HostFile file, uint64_t& size);
bool HostClose(HostFile file);

// True when anything at all carries this name: a file, a directory, a link.
bool HostNameExists(const std::string& path);
// Looks in `directory` for an entry whose name equals `name` ignoring the case
// of a to z. Prefers the all-capitals spelling, then the lowest in byte order.
bool HostFindNameIgnoringCase(const std::string& directory, const std::string& name,
                              std::string& found);

bool HostConsoleWrite(std::string_view text);
// Standard error, for the one report that cannot reach standard output.
void HostErrorStreamWrite(std::string_view text);
// Reads one line of standard input, without its line end, keeping at most
// `limit` bytes of it. Returns false when standard input had already ended.
bool HostConsoleReadLine(std::string& line, size_t limit);

[[noreturn]] void HostExit(int status);
