// The program's host services on POSIX: creating members' files, names
// and directories, the console, threads' worth, signals and the end of the
// process.
#include "program/host/host.h"
#include "program/host/time_zone.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A directory is opened only to make and find names in: search permission
// is all it takes, as for a path.
#ifdef O_PATH
constexpr int DirectoryOpen = O_PATH | O_DIRECTORY;
#else
constexpr int DirectoryOpen = O_RDONLY | O_DIRECTORY;
#endif

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

void HostGuardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only even for the output streams: a closed standard output stays a
    // failing one, so the program still reports it instead of writing nowhere.
    int opened = open("/dev/null", O_RDONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

const HostDirectory HostCurrentDirectory = AT_FDCWD;

int HostOpenDirectory(const std::string& path, HostDirectory& directory) {
  int fd = open(path.c_str(), DirectoryOpen | O_CLOEXEC);
  if (fd < 0) return errno;
  directory = fd;
  return 0;
}

void HostCloseDirectory(HostDirectory directory) {
  if (directory >= 0) close(directory);
}

int HostCreate(const std::string& path, HostFile& file) { return HostCreateAt(AT_FDCWD, path, file); }

int HostCreateAt(HostDirectory directory, const std::string& name, HostFile& file) {
  // Whatever stands under the name is replaced, never written through: a
  // hard link to a file elsewhere, or the very archive being read, keeps its
  // bytes, and a planted link is never followed. A regular file that may not
  // be written stays protected, as it would have been by opening it.
  struct stat st;
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode) &&
        faccessat(directory, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
    if (unlinkat(directory, name.c_str(), 0) != 0) return errno;
  }
  return HostCreateNewAt(directory, name, file);
}

int HostCreateNew(const std::string& path, HostFile& file) { return HostCreateNewAt(AT_FDCWD, path, file); }

int HostCreateNewAt(HostDirectory directory, const std::string& name, HostFile& file) {
  // Exclusive, so nothing that carries the name is ever opened: what the
  // call hands back is a regular file it made itself. Without blocking, and
  // not following links, all the same, so that nothing planted under the
  // name could hold the run or lead it elsewhere.
  int fd = openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  file = fd;
  return 0;
}

int HostRemoveFile(const std::string& path) { return HostRemoveFileAt(AT_FDCWD, path); }

int HostRemoveFileAt(HostDirectory directory, const std::string& name) {
  return unlinkat(directory, name.c_str(), 0) == 0 ? 0 : errno;
}

int HostReplaceableAt(HostDirectory directory, const std::string& name) {
  struct stat st;
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISREG(st.st_mode) && faccessat(directory, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  return 0;
}

int HostRenameAt(HostDirectory directory, const std::string& from, const std::string& to, bool replace) {
  if (replace) return renameat(directory, from.c_str(), directory, to.c_str()) == 0 ? 0 : errno;
#ifdef RENAME_NOREPLACE
  if (renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // A file system that cannot rename without replacing: a second name made
  // by a link fails when anything carries it, and the first is dropped.
  if (linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) return errno;
  unlinkat(directory, from.c_str(), 0);
  return 0;
}

bool HostNameExistsAt(HostDirectory directory, const std::string& name) {
  struct stat st;
  return fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool HostNameExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool HostIsRegularFile(const std::string& path, uint64_t* size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool HostDirectoryOfPathExists(const std::string& path) {
  struct stat st;
  return stat(DirectoryOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HostFindNameIgnoringCase(const std::string& directory, const std::string& name,
                              std::string& found) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  std::string capitals;
  for (char c : name) capitals += UpperAscii(c);
  bool any = false;
  bool foundCapitals = false;
  while (dirent* entry = readdir(dir)) {
    std::string candidate = entry->d_name;
    if (!EqualIgnoringCase(candidate, name)) continue;
    if (candidate == capitals) foundCapitals = true;
    if (!any || candidate < found) found = candidate;
    any = true;
  }
  closedir(dir);
  if (foundCapitals) found = capitals;
  return any;
}

namespace {

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

bool IdentityOf(int fd, Identity& identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  identity = {st.st_dev, st.st_ino};
  return true;
}

// A directory that HostMakeDirectories made: its name, itself and the
// directory it was made in, told apart by device and inode.
struct MadeDirectory {
  std::string_view name;
  Identity self, parent;
};

// A handle of the directory `want`, found by going up from `from`; -1 when
// the root is reached first.
int FindGoingUp(int from, const Identity& want) {
  int up = fcntl(from, F_DUPFD_CLOEXEC, 0);
  Identity here{}, previous{};
  bool first = true;
  while (up >= 0 && IdentityOf(up, here)) {
    if (here == want) return up;
    // At the root, ".." is the root itself.
    if (!first && here == previous) break;
    first = false;
    previous = here;
    int next = openat(up, "..", DirectoryOpen | O_CLOEXEC);
    close(up);
    up = next;
  }
  if (up >= 0) close(up);
  return -1;
}

// A handle of the directory that made[i] was made in: found going up from
// where the walk stands or from where it began, or else down from there
// through the directories made before it (a path that went up by "..").
int OpenParentOfMade(const std::vector<MadeDirectory>& made, size_t i, int at, int base) {
  std::vector<size_t> down;
  Identity want = made[i].parent;
  int fd = -1;
  for (;;) {
    fd = FindGoingUp(at, want);
    if (fd < 0) fd = FindGoingUp(base, want);
    if (fd >= 0) break;
    size_t j = i;
    while (j-- > 0 && !(made[j].self == want)) {
    }
    if (j == static_cast<size_t>(-1)) return -1;
    down.push_back(j);
    want = made[j].parent;
    i = j;
  }
  for (size_t k = down.size(); k-- > 0;) {
    const std::string name(made[down[k]].name);
    int next = openat(fd, name.c_str(), DirectoryOpen | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    Identity here{};
    if (next < 0 || !IdentityOf(next, here) || !(here == made[down[k]].self)) {
      if (next >= 0) close(next);
      return -1;
    }
    fd = next;
  }
  return fd;
}

// Removes the directories made, the last first. A directory is removed only
// if what carries its name is still the one that was made, and empty.
void RemoveMade(std::vector<MadeDirectory>& made, int at, int base) {
  for (size_t i = made.size(); i-- > 0;) {
    int parent = OpenParentOfMade(made, i, at, base);
    if (parent < 0) continue;
    const std::string name(made[i].name);
    struct stat st;
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        Identity{st.st_dev, st.st_ino} == made[i].self) {
      unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
    close(at);
    at = parent;
  }
  close(at);
}

}  // namespace

namespace {

// The directory `name` in `at`, opened without following a link: a link
// (or anything but a directory) standing there is refused with ELOOP or
// ENOTDIR, never gone through.
int OpenComponent(int at, const char* name) {
  int fd = openat(at, name, DirectoryOpen | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  int error = errno;
  struct stat st;
  // O_PATH with O_NOFOLLOW may say ENOTDIR for a link: it is a link.
  if (error == ENOTDIR && fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) error = ELOOP;
  errno = error;
  return -1;
}

// `followLinks` is for the path the user named (-d), taken as the user's
// shell would take it, links that stand in it included; below a folder the
// run holds, no component is ever a link followed.
int MakeDirectories(HostDirectory from, const std::string& path, HostDirectory& directory,
                    std::vector<HostMadeFolders::One>* record, bool followLinks) {
  // Relative to the directory before, never by the whole path again: the
  // cost is linear in the path whatever its length, and no component is
  // looked up twice. A directory the call makes is opened as itself, never
  // through a link put in its place.
  // A component that no file system takes fails before anything is made.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start > NAME_MAX) return ENAMETOOLONG;
    start = end + 1;
  }
  int base = !path.empty() && path[0] == '/' ? open("/", DirectoryOpen | O_CLOEXEC)
                                             : openat(from, ".", DirectoryOpen | O_CLOEXEC);
  if (base < 0) return errno;
  int at = fcntl(base, F_DUPFD_CLOEXEC, 0);
  if (at < 0) {
    int error = errno;
    close(base);
    return error;
  }
  std::vector<MadeDirectory> made;
  int error = 0;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    const std::string_view kept(path.data() + start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    auto openExisting = [&] {
      return followLinks ? openat(at, name.c_str(), DirectoryOpen | O_CLOEXEC) : OpenComponent(at, name.c_str());
    };
    int next = openExisting();
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(at, name.c_str(), 0777) == 0) {
        // Made here: it is opened as made, never through a link put in its
        // place.
        struct stat st;
        MadeDirectory one{kept, {}, {}};
        if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IdentityOf(at, one.parent)) {
          one.self = {st.st_dev, st.st_ino};
          made.push_back(one);
        }
        next = OpenComponent(at, name.c_str());
        Identity opened{};
        if (next >= 0 && !made.empty() && (!IdentityOf(next, opened) || !(opened == made.back().self))) {
          close(next);
          next = -1;
          errno = ELOOP;
        }
      } else if (errno == EEXIST) {
        next = openExisting();
      } else {
        next = -1;
      }
    }
    if (next < 0) {
      error = errno;
      break;
    }
    close(at);
    at = next;
  }
  if (error != 0) {
    RemoveMade(made, at, base);
    close(base);
    return error;
  }
  close(base);
  if (record != nullptr) {
    for (const MadeDirectory& one : made) {
      record->push_back({std::string(one.name), static_cast<uint64_t>(one.self.device),
                         static_cast<uint64_t>(one.self.inode), static_cast<uint64_t>(one.parent.device),
                         static_cast<uint64_t>(one.parent.inode)});
    }
  }
  directory = at;
  return 0;
}

}  // namespace

int HostMakeDirectoriesAt(HostDirectory from, const std::string& path, HostDirectory& directory) {
  return MakeDirectories(from, path, directory, nullptr, true);
}

int HostMakeFolderAt(HostDirectory from, const std::string& path, HostDirectory& directory, HostMadeFolders& made) {
  // A directory on the way that another archive of the run made, wrote
  // nothing into and removed again just then (several archives at once)
  // leaves ENOENT: the path is then made afresh.
  int error = ENOENT;
  for (int attempt = 0; attempt < 3 && error == ENOENT; ++attempt) {
    error = MakeDirectories(from, path, directory, &made.made, false);
  }
  return error;
}

bool HostRemoveMadeFolders(HostDirectory folder, HostMadeFolders& made) {
  bool removed = false;
  // Up from the folder by "..", each step checked to be the directory the
  // one below was made in: two descriptors at most, whatever the depth.
  int at = folder >= 0 ? fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
  for (size_t i = made.made.size(); i-- > 0 && at >= 0;) {
    const HostMadeFolders::One& one = made.made[i];
    Identity here{};
    if (!IdentityOf(at, here) || here.device != one.device || here.inode != one.inode) break;
    int parent = openat(at, "..", DirectoryOpen | O_CLOEXEC);
    close(at);
    at = -1;
    Identity above{};
    if (parent < 0) break;
    if (!IdentityOf(parent, above) || above.device != one.parentDevice || above.inode != one.parentInode) {
      close(parent);
      break;
    }
    struct stat st;
    // Removed only while its name still carries it, and only when empty:
    // then the one above may be empty too.
    if (fstatat(parent, one.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != one.device ||
        st.st_ino != one.inode || unlinkat(parent, one.name.c_str(), AT_REMOVEDIR) != 0) {
      close(parent);
      break;
    }
    removed = true;
    at = parent;
  }
  if (at >= 0) close(at);
  made.made.clear();
  return removed;
}

std::string HostNameKey(std::string_view name) { return std::string(name); }

int HostDirectoryIdentity(HostDirectory directory, HostIdentity& identity) {
  struct stat st;
  if (fstatat(directory, ".", &st, 0) != 0) return errno;
  identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return 0;
}

int HostOpenSpool(HostFile& file) {
  const char* folder = std::getenv("TMPDIR");
  std::string directory = folder != nullptr && folder[0] != 0 ? folder : "/tmp";
#ifdef O_TMPFILE
  // Nameless from the start, where the file system can.
  file = open(directory.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (file >= 0) return 0;
#endif
  std::string name = directory + "/kelpo-spool-XXXXXX";
  file = mkostemp(name.data(), O_CLOEXEC);
  if (file < 0) return errno;
  unlink(name.c_str());
  return 0;
}

int HostListDirectory(const std::string& directory, std::vector<std::string>& names) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return errno;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return 0;
}

int HostSetFileTime(HostFile file, time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  return futimens(file, times) == 0 ? 0 : errno;
}

namespace {

// A zone file's bytes, or nothing when the path names no readable file.
std::optional<std::string> ZoneFileBytes(const std::string& path) {
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) return std::nullopt;
  struct stat s;
  std::optional<std::string> bytes;
  // A zone file is a few kilobytes; anything else is not one.
  if (fstat(file, &s) == 0 && S_ISREG(s.st_mode) && s.st_size <= (1 << 20)) {
    std::string data(static_cast<size_t>(s.st_size), '\0');
    size_t got = 0;
    while (got < data.size()) {
      ssize_t n = read(file, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == data.size()) bytes = std::move(data);
  }
  close(file);
  return bytes;
}

}  // namespace

TimeZoneRules HostTimeZoneOf(const char* tz) {
  // As the C library reads TZ: empty is UTC, a ":" in front is dropped, and
  // a value is first a zone file's name (below TZDIR or the zone database
  // unless absolute), then the zone written out.
  std::string name = tz == nullptr ? "/etc/localtime" : *tz == '\0' ? "Universal" : tz;
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  std::string path = name;
  if (name.empty()) {
    path = "/etc/localtime";
  } else if (name[0] != '/') {
    const char* dir = std::getenv("TZDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + name;
  }
  if (std::optional<std::string> bytes = ZoneFileBytes(path)) {
    if (std::optional<TimeZoneRules> rules = TimeZoneRules::FromZoneFile(*bytes)) return *rules;
  }
  if (std::optional<TimeZoneRules> rules = TimeZoneRules::FromText(name)) return *rules;
  return TimeZoneRules();
}

const TimeZoneRules& HostLocalTimeZone() {
  static const TimeZoneRules zone = HostTimeZoneOf(std::getenv("TZ"));
  return zone;
}

std::string HostErrorText(int error) { return std::strerror(error); }

bool HostIsTerminal(HostFile file) { return isatty(file) == 1; }

int HostConsoleWrite(std::string_view text) {
  return HostWriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void HostErrorStreamWrite(std::string_view text) {
  (void)HostWriteAll(STDERR_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

int HostConsoleReadLine(std::string& line, size_t limit, bool& ended) {
  line.clear();
  ended = false;
  bool readAny = false;
  for (;;) {
    char c;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // A closed standard input is one that has ended, not a failure.
      ended = !readAny;
      return errno == EBADF ? 0 : errno;
    }
    if (got == 0) {
      ended = !readAny;
      return 0;
    }
    readAny = true;
    if (c == '\n') return 0;
    if (line.size() < limit) line += c;
  }
}

bool HostHasIdleCore() {
  static const bool idle = [] {
#ifdef KELPO_HAVE_SCHED_GETAFFINITY
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return false;
    int count = CPU_COUNT(&cores);
#else
    // Where the process's own cores cannot be asked for, those online.
    int count = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
#endif
    if (count < 2) return false;
#ifdef KELPO_HAVE_GETLOADAVG
    // The load average counts the threads that ran or waited to run over
    // the last minute; one less than the cores leaves one for the thread.
    double load[1];
    if (getloadavg(load, 1) == 1 && load[0] > count - 1) return false;
#endif
    return true;
  }();
  return idle;
}

HostSignalMask HostHoldOutputSignals() {
  sigset_t some;
  sigemptyset(&some);
  sigaddset(&some, SIGPIPE);
  sigaddset(&some, SIGXFSZ);
  HostSignalMask before;
  pthread_sigmask(SIG_BLOCK, &some, &before.mask);
  return before;
}

HostSignalMask HostHoldRunSignals() {
  sigset_t some;
  sigemptyset(&some);
  for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) sigaddset(&some, signal);
  HostSignalMask before;
  pthread_sigmask(SIG_BLOCK, &some, &before.mask);
  return before;
}

bool HostStopSignalPending(const HostSignalMask& before) {
  sigset_t held;
  if (sigpending(&held) != 0) return false;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&held, signal) == 1 && sigismember(&before.mask, signal) != 1) return true;
  }
  return false;
}

void HostRestoreSignals(const HostSignalMask& before) { pthread_sigmask(SIG_SETMASK, &before.mask, nullptr); }

bool HostMaskBlocks(const HostSignalMask& mask, int signal) { return sigismember(&mask.mask, signal) == 1; }

bool HostOutputSignalPending() {
  sigset_t held;
  if (sigpending(&held) != 0) return false;
  return sigismember(&held, SIGPIPE) == 1 || sigismember(&held, SIGXFSZ) == 1;
}

bool HostSignalTakesItsDefault(int signal) {
  struct sigaction action;
  return sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
         action.sa_handler == SIG_DFL;
}

void HostRaise(int signal) { raise(signal); }

namespace {

// What HostWatchStops set up: the callback (the context stored first, so
// that a callback seen comes with its own), the stops its thread waits for,
// and whether it holds SIGPIPE back.
std::atomic<void*> stopContext{nullptr};
std::atomic<void (*)(void*)> stopCallback{nullptr};
sigset_t watchedStops;
bool pipeHeld = false;

[[noreturn]] void EndBySignal(int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: the signal does its default
}

void* WatchStops(void*) {
  for (;;) {
    int signal = 0;
    if (sigwait(&watchedStops, &signal) != 0) continue;
    void (*callback)(void*) = stopCallback.load();
    if (callback != nullptr) callback(stopContext.load());
    EndBySignal(signal);
  }
}

}  // namespace

void HostWatchStops(void (*onStop)(void* context), void* context) {
  if (onStop != nullptr) stopContext = context;
  stopCallback = onStop;
  static bool started = false;
  if (started) return;
  started = true;
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  sigemptyset(&watchedStops);
  bool any = false;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (HostSignalTakesItsDefault(signal) && sigismember(&before, signal) != 1) {
      sigaddset(&watchedStops, signal);
      any = true;
    }
  }
  sigset_t hold = watchedStops;
  if (any) {
    // The thread starts with every signal blocked, and waits for its own.
    sigset_t all, mask;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &mask);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // Without the thread the stops do what they did.
    if (pthread_create(&thread, &attributes, WatchStops, nullptr) != 0) sigemptyset(&hold);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  }
  if (HostSignalTakesItsDefault(SIGPIPE) && sigismember(&before, SIGPIPE) != 1) {
    sigaddset(&hold, SIGPIPE);
    pipeHeld = true;
  }
  pthread_sigmask(SIG_BLOCK, &hold, nullptr);
}

void HostEndAtHeldPipeSignal(void (*beforeEnd)(void* context), void* context) {
  if (!pipeHeld) return;
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
  if (beforeEnd != nullptr) beforeEnd(context);
  EndBySignal(SIGPIPE);
}

void HostExit(int status) { _exit(status); }

unsigned long HostProcessId() { return static_cast<unsigned long>(getpid()); }

namespace {

HostEntry EntryOfMode(mode_t mode) {
  if (S_ISREG(mode)) return HostEntry::RegularFile;
  if (S_ISDIR(mode)) return HostEntry::Directory;
  if (S_ISLNK(mode)) return HostEntry::SymbolicLink;
  return HostEntry::Other;
}

}  // namespace

HostEntry HostEntryKind(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return HostEntry::Missing;
  return EntryOfMode(st.st_mode);
}

HostEntry HostFollowedEntryKind(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return HostEntryKind(path);  // a dangling link is still a link
  return EntryOfMode(st.st_mode);
}

unsigned HostUsableCores() {
#ifdef KELPO_HAVE_SCHED_GETAFFINITY
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  int count = CPU_COUNT(&cores);
#else
  long count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
  return count < 1 ? 1u : static_cast<unsigned>(count);
}

bool HostErrorStreamIsTerminal() { return isatty(STDERR_FILENO) == 1; }

double HostMonotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

namespace {

// A directory of a walk is read, so it is opened for reading; never a pipe
// or a device, which O_DIRECTORY refuses before anything could wait.
constexpr int WalkDirectoryOpen = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

HostIdentity IdentityOfStat(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Takes `fd` as the directory `expected`: HostNotAsWalked, closed, when it
// is another.
int CheckedDirectory(int fd, const HostIdentity* expected, HostWalkDirectory& directory, HostIdentity* identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  if (!S_ISDIR(st.st_mode) || (expected != nullptr && !(IdentityOfStat(st) == *expected))) {
    close(fd);
    return HostNotAsWalked;
  }
  if (identity != nullptr) *identity = IdentityOfStat(st);
  directory.fd = fd;
  return 0;
}

}  // namespace

int HostWalkOpenRoot(const std::string& path, HostWalkDirectory& directory, HostIdentity& identity) {
  int fd = open(path.c_str(), WalkDirectoryOpen);
  if (fd < 0) return errno;
  return CheckedDirectory(fd, nullptr, directory, &identity);
}

int HostWalkOpenChild(const HostWalkDirectory& parent, const std::string& name, const HostIdentity& expected,
                      HostWalkDirectory& child) {
  int fd = openat(parent.fd, name.c_str(), WalkDirectoryOpen | O_NOFOLLOW);
  if (fd < 0) {
    // A link or a file where the walk saw a directory.
    if (errno == ELOOP || errno == ENOTDIR) return HostNotAsWalked;
    return errno;
  }
  return CheckedDirectory(fd, &expected, child, nullptr);
}

int HostWalkOpenParent(const HostWalkDirectory& child, const HostIdentity& expected, HostWalkDirectory& parent) {
  int fd = openat(child.fd, "..", WalkDirectoryOpen);
  if (fd < 0) return errno;
  return CheckedDirectory(fd, &expected, parent, nullptr);
}

void HostWalkClose(HostWalkDirectory& directory) {
  if (directory.fd >= 0) close(directory.fd);
  directory.fd = -1;
}

bool HostWalkIsOpen(const HostWalkDirectory& directory) { return directory.fd >= 0; }

int HostWalkList(const HostWalkDirectory& directory, std::vector<std::string>& names) {
  // A descriptor of its own for the listing, which closedir closes; read
  // from the start whatever was read of it before.
  int fd = openat(directory.fd, ".", WalkDirectoryOpen);
  if (fd < 0) return errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    close(fd);
    return error;
  }
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  int error = errno;
  closedir(dir);
  return error;
}

HostEntry HostWalkEntryKind(const HostWalkDirectory& directory, const std::string& name, HostIdentity& identity) {
  struct stat st;
  if (fstatat(directory.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return HostEntry::Missing;
  identity = IdentityOfStat(st);
  return EntryOfMode(st.st_mode);
}

int HostWalkOpenFile(const HostWalkDirectory& directory, const std::string& name, const HostIdentity& expected,
                     HostFile& file) {
  int fd = openat(directory.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A link put in the regular file's place; a socket (ENXIO).
    if (errno == ELOOP || errno == ENXIO) return HostNotAsWalked;
    return errno;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode) || !(IdentityOfStat(st) == expected)) {
    close(fd);
    return HostNotAsWalked;
  }
  // A regular file never waits; its reads go as they would have.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  file = fd;
  return 0;
}
