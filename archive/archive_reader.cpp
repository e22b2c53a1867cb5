#include "archive/archive_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "main/host.h"
#include "main/program_run.h"
#include "main/stops.h"

uint32_t PackedBytesLeft = 0;

namespace {

// The archive is read strictly forwards through one buffer.
struct ArchiveInput {
  HostFile file;
  uint8_t* buffer;
  // Index in buffer of the next byte to deliver. An invariant is that
  // position < count while exhausted is false.
  size_t position;
  size_t count;
  // File offset just past the last byte in buffer.
  uint64_t fileEnd;
  // Set by the refill that finds the end of the file, at the moment the last
  // byte is delivered; never cleared.
  bool exhausted;
};

ArchiveInput Input;

void FillArchiveBuffer() {
  long got = HostRead(Input.file, Input.buffer, IoBufferSize);
  if (got < 0) StopOnIoError();
  if (got == 0) {
    Input.exhausted = true;
  } else {
    Input.count = static_cast<size_t>(got);
    Input.fileEnd += static_cast<uint64_t>(got);
  }
  Input.position = 0;
}

// Past the end of the archive every byte reads as 0, which is what a header
// cut short is made of.
inline uint8_t ReadArchiveByte() {
  if (Input.exhausted) return 0;
  uint8_t b = Input.buffer[Input.position];
  if (++Input.position == Input.count) FillArchiveBuffer();
  return b;
}

void ReadArchiveBlock(uint8_t* destination, size_t n) {
  for (size_t i = 0; i < n; ++i) destination[i] = ReadArchiveByte();
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The user means the file as named; failing that, on a host whose names have
// case, the one whose last component matches it ignoring case, as the name
// would have matched on the system the archives come from.
std::string ArchivePath() {
  const std::string& given = ArchiveGivenName;
  if (HostNameExists(given)) return given;
  size_t slash = given.rfind('/');
  std::string prefix = slash == std::string::npos ? "" : given.substr(0, slash + 1);
  std::string directory = prefix.empty() ? "." : prefix;
  std::string found;
  if (HostFindNameIgnoringCase(directory, given.substr(prefix.size()), found)) {
    return prefix + found;
  }
  return given;
}

}  // namespace

bool AllocateArchiveBuffer() {
  Input.buffer = new (std::nothrow) uint8_t[IoBufferSize];
  return Input.buffer != nullptr;
}

void OpenArchive() {
  if (!HostOpenRead(ArchivePath(), Input.file)) CheckIoResult();
  Input.exhausted = false;
  Input.count = 0;
  Input.fileEnd = 0;
  FillArchiveBuffer();
}

void CloseArchive() {
  if (!HostClose(Input.file)) CheckIoResult();
}

void SkipArchiveBytes(uint64_t n) {
  if (Input.exhausted) return;
  size_t inBuffer = Input.count - Input.position;
  if (n < inBuffer) {
    Input.position += static_cast<size_t>(n);
    return;
  }
  uint64_t target = Input.fileEnd + (n - inBuffer);
  uint64_t size = 0;
  if (!HostFileSize(Input.file, size)) StopOnIoError();
  if (target > size) {
    Input.exhausted = true;
    return;
  }
  if (!HostSeek(Input.file, target)) CheckIoResult();
  Input.fileEnd = target;
  FillArchiveBuffer();
}

bool ReadMemberHeader(MemberHeader& header) {
  if (Input.exhausted) return false;
  if (ReadArchiveByte() != HeaderMarker) {
    FatalStop("Missing or invalid header in " + ArchiveName);
  }
  header.method = ReadArchiveByte();
  if (header.method == 0) return false;
  // name 13, packedSize 4, date 2, time 2, crc 2, then unpackedSize 4 except
  // in the short header of method 1.
  uint8_t block[27];
  ReadArchiveBlock(block, header.method == 1 ? 23 : 27);
  for (int i = 0; i < 13; ++i) header.name[i] = block[i];
  header.packedSize = Get32(block + 13);
  header.date = Get16(block + 17);
  header.time = Get16(block + 19);
  header.crc = Get16(block + 21);
  if (header.method == 1) {
    header.method = 2;
    header.unpackedSize = header.packedSize;
  } else {
    header.unpackedSize = Get32(block + 23);
  }
  return true;
}

int16_t NextMemberByte() {
  // A member cut off by the end of the file ends where the file does, rather
  // than going on with invented bytes.
  if (PackedBytesLeft == 0 || Input.exhausted) return EndOfData;
  --PackedBytesLeft;
  return ReadArchiveByte();
}

size_t ReadMemberBlock(uint8_t* destination, size_t room) {
  if (PackedBytesLeft == 0 || Input.exhausted) return 0;
  size_t n = std::min({room, static_cast<size_t>(PackedBytesLeft), Input.count - Input.position});
  std::memcpy(destination, Input.buffer + Input.position, n);
  PackedBytesLeft -= static_cast<uint32_t>(n);
  Input.position += n;
  if (Input.position == Input.count) FillArchiveBuffer();
  return n;
}
