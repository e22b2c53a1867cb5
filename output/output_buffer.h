// The output side of a member's decoding: one buffer that the decoders fill,
// handed to the sink in whole blocks, and the CRC of everything put through.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/archive_input.h"
#include "archive/failure.h"
#include "kelpo/kelpo.h"
#include "output/crc_table.h"

namespace kelpo {

class OutputBuffer {
 public:
  explicit OutputBuffer(uint8_t* buffer) : buffer_(buffer) {}

  // Starts a member: an empty buffer, a CRC of 0, and `sink` to hand on to.
  void Start(Sink& sink) {
    sink_ = &sink;
    position_ = 0;
    crcDone_ = 0;
    crc_ = 0;
  }

  // Stores the low 8 bits of value.
  void PutByte(int value) {
    buffer_[position_] = static_cast<uint8_t>(value & 0xFF);
    if (++position_ == IoBufferSize) Flush();
  }
  void PutBytes(const uint8_t* bytes, size_t n) {
    while (n > 0) {
      size_t k = std::min(n, IoBufferSize - position_);
      std::memcpy(buffer_ + position_, bytes, k);
      bytes += k;
      n -= k;
      position_ += k;
      if (position_ == IoBufferSize) Flush();
    }
  }
  // For whole blocks: the free part of the buffer, never empty, and the
  // commit of the first n bytes placed there, as if put one by one.
  size_t Room(uint8_t*& room) {
    room = buffer_ + position_;
    return IoBufferSize - position_;
  }
  void Commit(size_t n) {
    position_ += n;
    if (position_ == IoBufferSize) Flush();
  }

  // Hands the bytes held to the sink; a failed write is a WriteFailed.
  void Flush() {
    if (position_ == 0) return;
    CountPending();
    int error = sink_->Write(buffer_, position_);
    if (error != 0) Fail(Outcome::WriteFailed, error);
    position_ = 0;
    crcDone_ = 0;
  }

  // CRC-16 of every byte put since Start.
  uint16_t Crc() {
    CountPending();
    return crc_;
  }

 private:
  // The bytes since crcDone_ are counted in one block when the buffer is
  // handed on or the CRC is read, which costs far less than a step per byte.
  void CountPending() {
    crc_ = UpdateCrcBlock(crc_, buffer_ + crcDone_, position_ - crcDone_);
    crcDone_ = position_;
  }

  Sink* sink_ = nullptr;
  uint8_t* buffer_;
  // Number of bytes held. An invariant is that position_ < IoBufferSize
  // between calls: a full buffer is handed on at once.
  size_t position_ = 0;
  // The first crcDone_ bytes of buffer_ are counted in crc_. An invariant is
  // that crcDone_ <= position_.
  size_t crcDone_ = 0;
  uint16_t crc_ = 0;
};

}  // namespace kelpo
