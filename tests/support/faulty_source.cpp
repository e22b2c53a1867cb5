#include "support/faulty_source.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

int FaultySource::Read(uint8_t* destination, size_t count, size_t& got) {
  got = 0;
  if (++reads_ == faults_.lieAt) {
    if (faults_.claimAbove == SIZE_MAX) got = SIZE_MAX;
    if (faults_.claimAbove != SIZE_MAX) got = count + faults_.claimAbove;
    return faults_.claimError;
  }
  if (position_ >= faults_.throwsAt) throw std::runtime_error("the source's own failure");
  if (position_ >= faults_.failsAt) return faults_.failure;
  uint64_t n = std::min<uint64_t>({count, faults_.mostPerRead, bytes_.size() - position_, faults_.failsAt - position_});
  std::memcpy(destination, bytes_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  got = static_cast<size_t>(n);
  return 0;
}

int FaultySource::Seek(uint64_t offset) {
  if (faults_.pipe) return ESPIPE;
  if (faults_.seekError != 0) return faults_.seekError;
  position_ = std::min<uint64_t>(offset, bytes_.size());
  return 0;
}

bool FaultySource::KnownSize(uint64_t& size) {
  size = bytes_.size();
  return !faults_.pipe;
}
