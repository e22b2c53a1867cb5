// The byte sources the reader walks (bytes in memory, and a file opened for
// reading or handed over already open), and the library's version and the
// names of the methods.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "library/host/files.h"
#include "kelpo/kelpo.h"

namespace kelpo {

const char* Version() { return KELPO_VERSION_STRING; }

std::string MethodName(uint8_t method) {
  switch (method) {
    case 1:
      return "stored1";
    case 2:
      return "stored";
    case 3:
      return "packed";
    case 4:
      return "squeezed";
    case 5:
    case 6:
    case 7:
    case 8:
      return "crunched" + std::to_string(method);
    case 9:
      return "squashed";
    case 10:
      return "crushed";
    case 11:
      return "distilled";
    default:
      return std::to_string(method);
  }
}

int MemorySource::Read(uint8_t* destination, size_t count, size_t& got) {
  got = std::min(count, bytes_.size() - position_);
  std::memcpy(destination, bytes_.data() + position_, got);
  position_ += got;
  return 0;
}

int MemorySource::Seek(uint64_t offset) {
  position_ = offset < bytes_.size() ? static_cast<size_t>(offset) : bytes_.size();
  return 0;
}

bool MemorySource::KnownSize(uint64_t& size) {
  size = bytes_.size();
  return true;
}

FileSource::~FileSource() { Close(); }

int FileSource::Open(const std::string& path) {
  Close();
  int error = HostOpenRead(path, descriptor_);
  owned_ = error == 0;
  if (error != 0) descriptor_ = -1;
  return error;
}

void FileSource::Adopt(int descriptor) {
  Close();
  descriptor_ = descriptor;
  owned_ = true;
}

void FileSource::Borrow(int descriptor) {
  Close();
  descriptor_ = descriptor;
  owned_ = false;
}

int FileSource::Close() {
  int error = 0;
  if (descriptor_ >= 0 && owned_) error = HostClose(descriptor_);
  descriptor_ = -1;
  owned_ = false;
  return error;
}

int FileSource::Read(uint8_t* destination, size_t count, size_t& got) {
  // The host's read gives a failure as -errno.
  const long n = HostRead(descriptor_, destination, count);
  got = n > 0 ? static_cast<size_t>(n) : 0;
  return n < 0 ? static_cast<int>(-n) : 0;
}

int FileSource::Seek(uint64_t offset) { return HostSeek(descriptor_, offset); }

bool FileSource::KnownSize(uint64_t& size) { return HostRegularFileSize(descriptor_, size); }

}  // namespace kelpo
