#include "main/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "main/stops.h"

namespace {

// The one place where host errors become the program's codes. Short writes
// are turned into DiskFullCode by HostWriteAll itself.
uint16_t CodeOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return FileNotFoundCode;
    case ENOTDIR:
      return PathNotFoundCode;
    case EACCES:
    case EPERM:
    case EISDIR:
      return AccessDeniedCode;
    case ENOSPC:
    case EDQUOT:
      return DiskFullCode;
    case EROFS:
      return WriteProtectedCode;
    default:
      return static_cast<uint16_t>(HostErrorBase + error);
  }
}

void Fail(int error) { LastIoError = CodeOfErrno(error); }

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A missing file whose directory is missing too is a missing path.
void FailMissing(const std::string& path) {
  struct stat st;
  std::string directory = DirectoryOf(path);
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    LastIoError = PathNotFoundCode;
  } else {
    LastIoError = FileNotFoundCode;
  }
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

bool HostOpenRead(const std::string& path, HostFile& file) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      FailMissing(path);
    } else {
      Fail(errno);
    }
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    Fail(EISDIR);
    return false;
  }
  file = fd;
  return true;
}

bool HostCreate(const std::string& path, HostFile& file) {
  // A link planted under a member's name must not turn an overwrite into
  // truncating a file elsewhere. A regular file is truncated in place, so that
  // one marked read-only stays protected.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0) {
      Fail(errno);
      return false;
    }
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    Fail(errno);
    return false;
  }
  file = fd;
  return true;
}

long HostRead(HostFile file, uint8_t* destination, size_t count) {
  for (;;) {
    ssize_t got = read(file, destination, count);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    Fail(errno);
    return -1;
  }
}

bool HostWriteAll(HostFile file, const uint8_t* source, size_t count) {
  size_t stored = 0;
  while (stored < count) {
    ssize_t put = write(file, source + stored, count - stored);
    if (put > 0) {
      stored += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // Whatever the reason, a block that was partly stored is a short write,
    // which the user knows as a full disk.
    if (put == 0 || stored > 0) {
      LastIoError = DiskFullCode;
    } else {
      Fail(errno);
    }
    return false;
  }
  return true;
}

bool HostSeek(HostFile file, uint64_t offset) {
  if (lseek(file, static_cast<off_t>(offset), SEEK_SET) < 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool HostFileSize(HostFile file, uint64_t& size) {
  struct stat st;
  if (fstat(file, &st) != 0) {
    Fail(errno);
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool HostClose(HostFile file) {
  if (close(file) != 0 && errno != EINTR) {
    Fail(errno);
    return false;
  }
  return true;
}

bool HostNameExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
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

bool HostConsoleWrite(std::string_view text) {
  return HostWriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void HostErrorStreamWrite(std::string_view text) {
  uint16_t saved = LastIoError;
  (void)HostWriteAll(STDERR_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  LastIoError = saved;
}

bool HostConsoleReadLine(std::string& line, size_t limit) {
  line.clear();
  bool readAny = false;
  for (;;) {
    char c;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // A closed standard input is one that has ended, not a failure.
      if (errno == EBADF) return readAny;
      Fail(errno);
      return readAny;
    }
    if (got == 0) return readAny;
    readAny = true;
    if (c == '\n') return true;
    if (line.size() < limit) line += c;
  }
}

void HostExit(int status) { _exit(status); }
