// The host layer of the web page's build: the page hands the library its
// archive in memory and takes each member in memory, so there are no files
// and no second thread. It stands in for the library's part of the host
// layer (library/host/files.h, library/host/host_thread.h); every file operation fails as a
// file that is not open would.
#include <cerrno>

#include "library/host/files.h"
#include "library/host/host_thread.h"

namespace kelpo {

int HostOpenRead(const std::string&, HostFile& file) {
  file = -1;
  return ENOENT;
}

long HostRead(HostFile, uint8_t*, size_t) { return -EBADF; }

int HostWriteAll(HostFile, const uint8_t*, size_t) { return EBADF; }

int HostSeek(HostFile, uint64_t) { return EBADF; }

bool HostRegularFileSize(HostFile, uint64_t&) { return false; }

int HostClose(HostFile) { return 0; }

bool HostTakeHeldSignal(int) { return false; }

// A long stored member is then always written on the caller's thread.
bool HostThread::Start(void (*)(void*), void*) { return false; }


}  // namespace kelpo
