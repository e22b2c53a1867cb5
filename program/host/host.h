// The program's part of the host layer: the file, directory, console,
// signal and process services of the program, on POSIX calls, beside the
// library's part (library/host/files.h, library/host/host_thread.h), whose names it takes
// in. Nothing else calls the operating system. None of this is linked into
// the library.
//
// Every operation that can fail returns 0 on success or the errno value of
// its failure (a read returns -errno), so callers decide how to report it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "library/host/files.h"
#include "library/host/host_thread.h"
#ifdef _WIN32
#include "program/host/windows/host_win32.h"
#endif

using kelpo::HostClose;
using kelpo::HostCondition;
using kelpo::HostFile;
using kelpo::HostOpenRead;
using kelpo::HostRead;
using kelpo::HostRegularFileSize;
using kelpo::HostSeek;
using kelpo::HostTakeHeldSignal;
using kelpo::HostThread;
using kelpo::HostWriteAll;

// Makes sure descriptors 0 to 2 are open, so that a file the program opens
// can never take the place of standard input or output.
void HostGuardStandardStreams();

// A directory held open, so that files are made in it, whatever becomes of
// its path meanwhile. HostCurrentDirectory stands for the current directory
// by path, for when it could not be opened.
using HostDirectory = int;
extern const HostDirectory HostCurrentDirectory;
// Opens the directory at `path` (following links, as the user named it).
int HostOpenDirectory(const std::string& path, HostDirectory& directory);
void HostCloseDirectory(HostDirectory directory);
// HostCreateNew, HostCreate and HostRemoveFile for a name in `directory`.
int HostCreateNewAt(HostDirectory directory, const std::string& name, HostFile& file);
int HostCreateAt(HostDirectory directory, const std::string& name, HostFile& file);
int HostRemoveFileAt(HostDirectory directory, const std::string& name);
// True when anything at all carries `name` in `directory`.
bool HostNameExistsAt(HostDirectory directory, const std::string& name);
// Whether HostCreateAt could replace what carries `name` in `directory`: 0
// when nothing does or it may be replaced, else the errno the create would
// give (EISDIR for a directory, EACCES for a file that may not be written).
int HostReplaceableAt(HostDirectory directory, const std::string& name);
// Gives the file `from` in `directory` the name `to` there. What carries
// `to` is replaced when `replace` says so, a directory never; else the
// rename fails with EEXIST when anything carries it, even a dangling link.
int HostRenameAt(HostDirectory directory, const std::string& from, const std::string& to, bool replace);

// Creates a new regular file under `path`, where nothing carries the name:
// EEXIST when anything does, a file, a directory or a link, even a dangling
// one. So one call both asks whether the name is free and takes it.
int HostCreateNew(const std::string& path, HostFile& file);
// Creates a new regular file under `path`. Whatever stands in the way but a
// directory is removed first, never followed or written into; a regular file
// that may not be written is left alone (EACCES). Anything that appears under
// the name in the meantime makes the create fail.
int HostCreate(const std::string& path, HostFile& file);
// Removes the name of a file.
int HostRemoveFile(const std::string& path);

// True when anything at all carries this name: a file, a directory, a link.
bool HostNameExists(const std::string& path);
// True when `path` is a regular file, following links; its size then goes
// to `size` when given.
bool HostIsRegularFile(const std::string& path, uint64_t* size = nullptr);
// True when the directory part of `path` (or "." when it has none) is an
// existing directory.
bool HostDirectoryOfPathExists(const std::string& path);
// Looks in `directory` for an entry whose name equals `name` ignoring the case
// of a to z. Prefers the all-capitals spelling, then the lowest in byte order.
bool HostFindNameIgnoringCase(const std::string& directory, const std::string& name,
                              std::string& found);

// Creates the directory and any missing parents, as mkdir -p does, one
// component at a time, each relative to the one before, for a path relative
// to `from` (an absolute one is taken as it is); an existing directory is
// fine. When a component cannot be made, the directories that the call made
// are removed again, so a failed call leaves nothing new. The directory made
// is opened: `directory`, to close. A link that
// stands in the path is followed, as the user's own path names it; what the
// call makes is opened as made.
int HostMakeDirectoriesAt(HostDirectory from, const std::string& path, HostDirectory& directory);
// The directories that HostMakeFolderAt made, the deepest last, so that
// they can be removed again while they are still empty.
struct HostMadeFolders {
  struct One {
    std::string name;
    uint64_t device = 0, inode = 0;              // the directory made
    uint64_t parentDevice = 0, parentInode = 0;  // the one it was made in
  };
  std::vector<One> made;
};
// HostMakeDirectoriesAt for the folder of an archive, below the run's
// target: each component is opened without following a link, and what the
// call made is recorded in `made` (appended), for HostRemoveMadeFolders.
int HostMakeFolderAt(HostDirectory from, const std::string& path, HostDirectory& directory, HostMadeFolders& made);
// Removes the directories of `made` that are still empty and still the ones
// made, the deepest first, going up from `folder` (the deepest, held open):
// an archive that wrote no file leaves no folder behind. `made` is emptied.
// True when `folder` itself was removed.
bool HostRemoveMadeFolders(HostDirectory folder, HostMadeFolders& made);

// The key under which names that the file system takes for one name
// compare equal: on Windows, whose file systems ignore case, the name in
// capitals as Windows compares names (README.TXT and readme.txt, Ä and ä);
// elsewhere the name itself.
std::string HostNameKey(std::string_view name);

// A temporary file open for reading and writing that no name carries (it
// goes when it is closed), for bytes too many to hold in memory: in TMPDIR,
// or /tmp (the user's temporary folder on Windows).
int HostOpenSpool(HostFile& file);

// The names in a directory, "." and ".." left out, in no particular order.
int HostListDirectory(const std::string& directory, std::vector<std::string>& names);
// Sets a file's access and modification times.
int HostSetFileTime(HostFile file, time_t when);
// The host's own words for an errno value, such as "Permission denied".
std::string HostErrorText(int error);

// True when `file` is a terminal.
bool HostIsTerminal(HostFile file);

int HostConsoleWrite(std::string_view text);
// Standard error, for the one report that cannot reach standard output.
void HostErrorStreamWrite(std::string_view text);
// Reads one line of standard input, without its line end, keeping at most
// `limit` bytes of it. Returns 0 with `ended` set when standard input had
// already ended (or is closed), else 0 or the errno of a failed read.
int HostConsoleReadLine(std::string& line, size_t limit, bool& ended);

// True when this process may run on more than one core and the machine's
// load leaves one of them idle, so that a second thread runs beside the
// first rather than waiting its turn. Looked up once.
bool HostHasIdleCore();

// A thread's signal mask, as it was before HostHoldOutputSignals.
struct HostSignalMask {
#ifndef _WIN32
  sigset_t mask;
#else
  // Whether this hold took the console's stop events, which the one before
  // let through; HostRestoreSignals then gives them back.
  bool holdsStops = false;
#endif
};
// Holds back, on this thread, the signals that a write can raise: SIGPIPE
// at a pipe whose reader is gone, SIGXFSZ past the file-size limit. One
// raised meanwhile stays pending until the mask is put back.
HostSignalMask HostHoldOutputSignals();
// The same, and the signals that stop a run from outside as well: SIGINT,
// SIGTERM and SIGHUP.
HostSignalMask HostHoldRunSignals();
// True when SIGINT, SIGTERM or SIGHUP is pending, held back, though `before`
// (the mask before it was held back) lets it through.
bool HostStopSignalPending(const HostSignalMask& before);
// Puts the mask back: a signal held back meanwhile is delivered now, unless
// the mask blocks it too.
void HostRestoreSignals(const HostSignalMask& before);
// True when `mask` blocks `signal`.
bool HostMaskBlocks(const HostSignalMask& mask, int signal);
// True when one of the signals that HostHoldOutputSignals holds back is
// pending.
bool HostOutputSignalPending();
// True when `signal` does what it does by default: it is neither ignored
// nor caught.
bool HostSignalTakesItsDefault(int signal);
// Raises `signal` on this thread.
void HostRaise(int signal);
// From now on the signals that stop a run from outside (SIGINT, SIGTERM,
// SIGHUP), those of them that do what they do by default, are taken by a
// thread of the host's own: it calls `onStop(context)`, which must not
// return before the run may end, and then ends the process by the signal,
// as the signal would have. SIGPIPE, when it does what it does by default,
// is held back on the calling thread and the threads it starts after, so
// that a write to a pipe whose reader is gone fails with EPIPE instead:
// HostEndAtHeldPipeSignal then ends the process by it. Call on the run's
// thread before any other thread that takes signals is started; a later
// call only changes the callback, and a null one leaves the signals to do
// what they would.
void HostWatchStops(void (*onStop)(void* context), void* context);
// After a failed write: when a SIGPIPE that HostWatchStops holds back is
// pending, calls `beforeEnd(context)` and ends the process by that signal,
// as the write would have; else returns.
void HostEndAtHeldPipeSignal(void (*beforeEnd)(void* context), void* context);

[[noreturn]] void HostExit(int status);
// This process's number.
unsigned long HostProcessId();

// What stands under a name, as a directory walk sees it: a link is a link,
// never what it points to.
enum class HostEntry { Missing, RegularFile, Directory, SymbolicLink, Other };
// The kind of the entry at `path`, not following a link there. Missing when
// nothing carries the name, or when it cannot be looked at (a directory part
// that is no directory, or one that may not be searched).
HostEntry HostEntryKind(const std::string& path);
// The kind of the entry at `path`, following links, for an operand the user
// named: a link to a directory counts as the directory.
HostEntry HostFollowedEntryKind(const std::string& path);
// The number of cores this process may run on; at least 1.
unsigned HostUsableCores();
// True when standard error is a terminal.
bool HostErrorStreamIsTerminal();
// Seconds on a clock that only moves forward, from an arbitrary start.
double HostMonotonicSeconds();

// A tree walk's view of the file system: each directory is held open and
// everything in it is looked at and opened relative to it, never by a path,
// and never through a link; what is opened is checked to be what the walk
// saw there, by its identity.
struct HostIdentity {
  uint64_t device = 0, inode = 0;
  bool operator==(const HostIdentity&) const = default;
};
struct HostWalkDirectory {
#ifdef _WIN32
  void* handle = nullptr;  // the directory's handle, when open
  // Its full path by the names the walk went down ("\\?\" and all), to
  // open the one above again by, which is then checked to be the one left.
  std::wstring path;
  // Its path on its volume as Windows gives it for the handle, every link
  // resolved: what a name opened relative to it must resolve to when it is
  // no link.
  std::wstring onVolume;
#else
  int fd = -1;
#endif
};
// The identity of the directory held: 0, or an errno value.
int HostDirectoryIdentity(HostDirectory directory, HostIdentity& identity);

// The error of a name that no longer carries what the walk saw there: a
// link, a pipe or another file or directory put in its place.
inline constexpr int HostNotAsWalked = -1;
// The directory at `path`, following links (the user named it).
int HostWalkOpenRoot(const std::string& path, HostWalkDirectory& directory, HostIdentity& identity);
// The directory `name` in `parent`, not following a link, that must be
// `expected`; HostNotAsWalked when something else stands there now.
int HostWalkOpenChild(const HostWalkDirectory& parent, const std::string& name, const HostIdentity& expected,
                      HostWalkDirectory& child);
// The directory that `child` lies in, which must be `expected`.
int HostWalkOpenParent(const HostWalkDirectory& child, const HostIdentity& expected, HostWalkDirectory& parent);
void HostWalkClose(HostWalkDirectory& directory);
bool HostWalkIsOpen(const HostWalkDirectory& directory);
// The names in the directory, "." and ".." left out, in no particular order.
int HostWalkList(const HostWalkDirectory& directory, std::vector<std::string>& names);
// What stands under `name`, not following a link, and its identity.
HostEntry HostWalkEntryKind(const HostWalkDirectory& directory, const std::string& name, HostIdentity& identity);
// Opens the regular file `name` for reading, without following a link and
// without waiting (a pipe put there never holds the run), and checks it is
// the regular file `expected`: else HostNotAsWalked, and nothing is open.
int HostWalkOpenFile(const HostWalkDirectory& directory, const std::string& name, const HostIdentity& expected,
                     HostFile& file);
