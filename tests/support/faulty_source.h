// Test support: bytes in memory handed to the library as a file or a pipe
// would hand them, with the faults a test asks for: reads that fail from an
// offset on, seeks that fail, a read that throws, a read that lies about its
// count. With no faults it is a well-behaved file that can seek.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelpo/kelpo.h"

struct SourceFaults {
  // A pipe: Seek gives ESPIPE and the size is unknown.
  bool pipe = false;
  // The most one read hands on (a pipe's buffer, say).
  size_t mostPerRead = SIZE_MAX;
  // Reads stop short of this offset, and a read there returns `failure`
  // (0: the file ends there).
  uint64_t failsAt = UINT64_MAX;
  int failure = EIO;
  // What every Seek of a source that is no pipe returns; 0 is success.
  int seekError = 0;
  // A read at or past this offset throws std::runtime_error, the caller's
  // own failure in the library's eyes.
  uint64_t throwsAt = UINT64_MAX;
  // The lieAt-th read (counting from 1) writes nothing and returns
  // `claimError`, or, with claimAbove, says it read that many bytes more
  // than the count asked for (SIZE_MAX: says it read SIZE_MAX).
  int lieAt = 0;
  int claimError = 0;
  size_t claimAbove = 0;
};

class FaultySource : public kelpo::ByteSource {
 public:
  explicit FaultySource(std::string_view bytes, SourceFaults faults = {}) : bytes_(bytes), faults_(faults) {}
  int Read(uint8_t* destination, size_t count, size_t& got) override;
  int Seek(uint64_t offset) override;
  bool KnownSize(uint64_t& size) override;
  // How far into the bytes the reads have come.
  uint64_t delivered() const { return position_; }

 private:
  std::string_view bytes_;
  SourceFaults faults_;
  // An invariant is that position_ <= bytes_.size().
  uint64_t position_ = 0;
  int reads_ = 0;
};
