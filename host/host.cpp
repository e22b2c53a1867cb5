// The program's host services on POSIX: creating members' files, names
// and directories, the console, threads' worth, signals and the end of the
// process.
#include "host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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

int HostCreate(const std::string& path, HostFile& file) {
  // Whatever stands under the name is replaced, never written through: a
  // hard link to a file elsewhere, or the very archive being read, keeps its
  // bytes, and a planted link is never followed. A regular file that may not
  // be written stays protected, as it would have been by opening it.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode) && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
    if (unlink(path.c_str()) != 0) return errno;
  }
  return HostCreateNew(path, file);
}

int HostCreateNew(const std::string& path, HostFile& file) {
  // Exclusive, so nothing that carries the name is ever opened: what the
  // call hands back is a regular file it made itself. Without blocking, and
  // not following links, all the same, so that nothing planted under the
  // name could hold the run or lead it elsewhere.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  file = fd;
  return 0;
}

int HostRemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

bool HostNameExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool HostIsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

int HostMakeDirectories(const std::string& path) {
  // Tried first, since a run that extracts a tree makes a new folder for
  // each archive, most of them in a folder that is there: one call then.
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  size_t slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash != std::string::npos && slash > 0) {
    if (int error = HostMakeDirectories(path.substr(0, slash))) return error;
  }
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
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

void HostExit(int status) { _exit(status); }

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
