// The archive's bytes as the walk reads them: strictly forwards through one
// buffer, with the count of the current member's packed bytes that the
// decoders may still take.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "library/input/failure.h"
#include "kelpo/kelpo.h"

namespace kelpo {

// The largest errno value; a failure given as any other value is no errno.
constexpr int LargestErrno = 4095;

// A byte source yields 0..255, or EndOfData at the end of a member's data.
constexpr int16_t EndOfData = -1;

// Size of the archive's file buffer, a whole number of pages: larger ones
// measured no faster, since stored members are read past it (see
// ReadMemberStraight) and the decoders take their bytes one by one.
constexpr size_t IoBufferSize = 65536;

class ArchiveInput {
 public:
  explicit ArchiveInput(uint8_t* buffer) : buffer_(buffer) {}

  // Reads the first block of `source`, whose current position counts as
  // offset 0.
  void Start(ByteSource& source);
  // Takes `source` without reading it: MoveTo says where.
  void Attach(ByteSource& source) {
    source_ = &source;
    exhausted_ = true;
    cutShort_ = false;
    count_ = 0;
    position_ = 0;
    fileEnd_ = 0;
    packedLeft = 0;
  }
  // Seeks the source to `offset` and reads on from there.
  void MoveTo(uint64_t offset);

  // True once a refill has found the end of the source, at the moment the
  // last byte is delivered; never cleared until the next Start.
  bool exhausted() const { return exhausted_; }
  // True once a skip or a member's data has run past the end of the source.
  bool cutShort() const { return cutShort_; }
  // The source's size when it is fixed and known, which a source that can
  // seek has.
  bool KnownSize(uint64_t& size) const { return source_ != nullptr && source_->KnownSize(size); }
  // Offset of the next byte to deliver.
  uint64_t offset() const { return fileEnd_ - (count_ - position_); }

  // The next byte of the archive; the caller checks exhausted() first.
  uint8_t ReadByte() {
    uint8_t b = buffer_[position_];
    if (++position_ == count_) Fill();
    return b;
  }
  // Moves past n bytes. A source that cannot seek is read through; a target
  // past the end of a source of known size ends the archive.
  void Skip(uint64_t n);

  // Packed bytes of the current member that the decoders have not taken.
  uint32_t packedLeft = 0;

  // True when taking or skipping the rest of the member reads nothing: it
  // ends inside the buffer, short of its last byte, whose taking would
  // refill it.
  bool MemberBuffered() const { return packedLeft == 0 || (!exhausted_ && packedLeft < count_ - position_); }

  // The current member's next packed byte, or EndOfData when packedLeft is 0
  // or the archive has ended: a member cut off by the end of the file ends
  // where the file does, rather than going on with invented bytes.
  int16_t NextMemberByte() {
    if (packedLeft == 0 || exhausted_) return EndOfData;
    --packedLeft;
    return ReadByte();
  }
  // Copies up to `room` of the member's next packed bytes to `destination`, as
  // NextMemberByte would deliver them; returns how many, 0 at the member's end.
  size_t ReadMemberBlock(uint8_t* destination, size_t room) {
    if (packedLeft == 0 || exhausted_) return 0;
    size_t n = std::min({room, static_cast<size_t>(packedLeft), count_ - position_});
    std::memcpy(destination, buffer_ + position_, n);
    packedLeft -= static_cast<uint32_t>(n);
    position_ += n;
    if (position_ == count_) Fill();
    return n;
  }
  // The same for a caller that takes a member's bytes as they are, in large
  // blocks: once the bytes already in the buffer are taken, the rest are
  // read from the source straight into `destination`, which spares copying
  // them through the buffer. Between such calls the buffer may stay empty;
  // it is filled again when the member's data ends.
  size_t ReadMemberStraight(uint8_t* destination, size_t room);

 private:
  // Reads up to `count` bytes into the buffer.
  void Fill(size_t count = IoBufferSize);
  static constexpr size_t AfterSkipRead = 4096;

  ByteSource* source_ = nullptr;
  uint8_t* buffer_;
  // Index in buffer_ of the next byte to deliver. An invariant is that
  // position_ < count_ while exhausted_ is false.
  size_t position_ = 0;
  size_t count_ = 0;
  // Source offset just past the last byte in buffer_.
  uint64_t fileEnd_ = 0;
  bool exhausted_ = true;
  bool cutShort_ = false;
};

}  // namespace kelpo
