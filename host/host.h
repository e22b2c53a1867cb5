// The host layer: the few file and console services that KELPO needs, on
// POSIX calls. Nothing else calls the operating system for files or the
// console.
//
// Every operation that can fail returns 0 on success or the errno value of
// its failure (a read returns -errno), so callers decide how to report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <ctime>

using HostFile = int;

// Makes sure descriptors 0 to 2 are open, so that a file the program opens
// can never take the place of standard input or output.
void HostGuardStandardStreams();

// Opens a file for reading; a directory is EISDIR.
int HostOpenRead(const std::string& path, HostFile& file);
// Creates a new regular file under `path`, where nothing carries the name:
// EEXIST when anything does, a file, a directory or a link, even a dangling
// one. So one call both asks whether the name is free and takes it.
int HostCreateNew(const std::string& path, HostFile& file);
// Creates a new regular file under `path`. Whatever stands in the way but a
// directory is removed first, never followed or written into; a regular file
// that may not be written is left alone (EACCES). Anything that appears under
// the name in the meantime makes the create fail.
int HostCreate(const std::string& path, HostFile& file);
// The number of bytes read, 0 at the end of the file, or -errno.
long HostRead(HostFile file, uint8_t* destination, size_t count);
// Writes all of it. A write that stores only part of a block, whatever the
// reason, is ENOSPC: the user knows it as a full disk.
int HostWriteAll(HostFile file, const uint8_t* source, size_t count);
int HostSeek(HostFile file, uint64_t offset);
// True with the size when `file` is a regular file, whose size can be
// trusted; a pipe or a device has none.
bool HostRegularFileSize(HostFile file, uint64_t& size);
int HostClose(HostFile file);

// True when anything at all carries this name: a file, a directory, a link.
bool HostNameExists(const std::string& path);
// True when `path` is a regular file, following links.
bool HostIsRegularFile(const std::string& path);
// True when the directory part of `path` (or "." when it has none) is an
// existing directory.
bool HostDirectoryOfPathExists(const std::string& path);
// Looks in `directory` for an entry whose name equals `name` ignoring the case
// of a to z. Prefers the all-capitals spelling, then the lowest in byte order.
bool HostFindNameIgnoringCase(const std::string& directory, const std::string& name,
                              std::string& found);

// The whole of an open file in memory: mapped when it is a regular file,
// else read to its end (a pipe). Released by HostReleaseWhole.
struct HostWholeFile {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool mapped = false;
  std::string read;  // the bytes, when they were read
};
int HostLoadWhole(HostFile file, HostWholeFile& whole);
void HostReleaseWhole(HostWholeFile& whole);

// Creates the directory and any missing parents, as mkdir -p does; an
// existing directory is fine.
int HostMakeDirectories(const std::string& path);
// The names in a directory, "." and ".." left out, in no particular order.
int HostListDirectory(const std::string& directory, std::vector<std::string>& names);
// Sets a file's access and modification times.
int HostSetFileTime(HostFile file, time_t when);
// The host's own words for an errno value, such as "Permission denied".
std::string HostErrorText(int error);

int HostConsoleWrite(std::string_view text);
// Standard error, for the one report that cannot reach standard output.
void HostErrorStreamWrite(std::string_view text);
// Reads one line of standard input, without its line end, keeping at most
// `limit` bytes of it. Returns 0 with `ended` set when standard input had
// already ended (or is closed), else 0 or the errno of a failed read.
int HostConsoleReadLine(std::string& line, size_t limit, bool& ended);

// True when this process may run on more than one core and the machine's
// load leaves one of them idle, so that a second thread runs beside the
// first rather than waiting its turn. Looked up once. KELPO_THREADS=0 in the
// environment makes it false and KELPO_THREADS=1 true, whatever the cores,
// so that a test can have either way run on any machine.
bool HostHasIdleCore();

// For a thread that blocks `signal`: true when one came for it and was held
// back, and is now taken, so that it counts once.
bool HostTakeHeldSignal(int signal);
// True when `signal` does what it does by default: it is neither ignored
// nor caught.
bool HostSignalTakesItsDefault(int signal);
// Raises `signal` on this thread.
void HostRaise(int signal);

[[noreturn]] void HostExit(int status);
