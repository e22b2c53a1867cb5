// The library's part of the host layer: the POSIX file calls that the
// archive's sources and the file sink stand on, in namespace kelpo.
//
// Every operation that can fail returns 0 on success or the errno value of
// its failure (a read returns -errno), so callers decide how to report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelpo {

using HostFile = int;

// Opens a file for reading; a directory is EISDIR.
int HostOpenRead(const std::string& path, HostFile& file);
// The number of bytes read, 0 at the end of the file, or -errno.
long HostRead(HostFile file, uint8_t* destination, size_t count);
// Writes all of it. A write that stores only part of a block is ENOSPC: the
// user knows it as a full disk. EFBIG, part of the block stored or none,
// when the file-size limit stopped it; the SIGXFSZ that the limit raises is
// the caller's to deal with.
int HostWriteAll(HostFile file, const uint8_t* source, size_t count);
int HostSeek(HostFile file, uint64_t offset);
// True with the size when `file` is a regular file, whose size can be
// trusted; a pipe or a device has none.
bool HostRegularFileSize(HostFile file, uint64_t& size);
int HostClose(HostFile file);

}  // namespace kelpo
