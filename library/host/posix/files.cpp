// The library's file calls on POSIX: open for reading, read, write all of a
// block, seek, the size of a regular file, close.
#include "library/host/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelpo {

int HostOpenRead(const std::string& path, HostFile& file) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return EISDIR;
  }
  file = fd;
  return 0;
}

long HostRead(HostFile file, uint8_t* destination, size_t count) {
  for (;;) {
    ssize_t got = read(file, destination, count);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -errno;
  }
}

int HostWriteAll(HostFile file, const uint8_t* source, size_t count) {
  size_t stored = 0;
  while (stored < count) {
    ssize_t put = write(file, source + stored, count - stored);
    if (put > 0) {
      stored += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // The file-size limit stores what fits and refuses the rest with EFBIG;
    // the caller tells it apart from a full disk, since it may have to end
    // the way the limit's signal ends a process.
    if (put < 0 && errno == EFBIG) return EFBIG;
    if (put == 0 || stored > 0) return ENOSPC;
    return errno;
  }
  return 0;
}

int HostSeek(HostFile file, uint64_t offset) {
  if (lseek(file, static_cast<off_t>(offset), SEEK_SET) < 0) return errno;
  return 0;
}

bool HostRegularFileSize(HostFile file, uint64_t& size) {
  struct stat st;
  if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

int HostClose(HostFile file) {
  if (close(file) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace kelpo
