// The sinks of the public header: a file descriptor, and memory.
#include "library/host/files.h"
#include "kelpo/kelpo.h"

namespace kelpo {

FileSink::~FileSink() { Close(); }

int FileSink::Write(const uint8_t* bytes, size_t count) { return HostWriteAll(descriptor_, bytes, count); }

void FileSink::Adopt(int descriptor) {
  Close();
  descriptor_ = descriptor;
  owned_ = true;
}

void FileSink::Borrow(int descriptor) {
  Close();
  descriptor_ = descriptor;
  owned_ = false;
}

int FileSink::Close() {
  if (descriptor_ < 0) return 0;
  int error = owned_ ? HostClose(descriptor_) : 0;
  descriptor_ = -1;
  owned_ = false;
  return error;
}

int MemorySink::Write(const uint8_t* data, size_t count) {
  bytes.append(reinterpret_cast<const char*>(data), count);
  return 0;
}

}  // namespace kelpo
