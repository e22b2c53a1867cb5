// The output side of a member's decoding: one buffer that the decoders fill,
// handed to the sink in whole blocks, and the CRC of everything put through.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "library/input/failure.h"
#include "kelpo/kelpo.h"
#include "library/output/block_writer.h"
#include "library/output/crc_table.h"

namespace kelpo {

// The output's block: what the decoders fill and the sink is handed whole.
// Measured on an AMD EPYC: a stored member went from 1.8 times the time of
// `cat` with blocks of 53,248 bytes to 1.1 with 256 KiB, and the decoders
// gained too (squeezed and crunched text took about 0.8 of the time); 512
// KiB was no faster for either.
constexpr size_t OutputBlockSize = 256 * 1024;
// A block starts at the buffer's start or this many bytes in; see PlaceFor.
constexpr size_t BlockShift = 128;
// What the buffer given to an OutputBuffer must hold. It is best aligned to
// a page, as the reader's is.
constexpr size_t OutputBufferBytes = OutputBlockSize + BlockShift;

class OutputBuffer {
 public:
  explicit OutputBuffer(uint8_t* buffer) : home_(buffer), base_(buffer), buffer_(buffer) {}

  // Starts a member: an empty buffer, a CRC of 0, and `sink` to hand on to,
  // which is never handed more than `limit` bytes of it in all.
  void Start(Sink& sink, uint64_t limit) {
    sink_ = &sink;
    left_ = limit;
    base_ = home_;
    buffer_ = base_;
    shift_ = 0;
    position_ = 0;
    crcDone_ = 0;
    crc_ = 0;
    pausable_ = false;
    paused_ = false;
  }

  // Pulling: the decoder is to stop, where it can go on from later, once a
  // block has been handed on (PauseWanted), and goes on after GoOn.
  void Pausable() { pausable_ = true; }
  bool PauseWanted() const { return paused_; }
  void GoOn() { paused_ = false; }

  // Before a member's first byte, for bytes that will be read from a file
  // straight into the block, starting at `fileOffset`. The kernel's copies
  // run at about half speed on some processors when the destination lies
  // less than 64 bytes past the source within a page: each load then seems
  // to depend on a store just made. A block at the buffer's start keeps the
  // writes out of it clear of that, and so do the reads into it unless the
  // bytes start just short of a page boundary; for those the block starts
  // BlockShift bytes in, which keeps both clear.
  void PlaceFor(uint64_t fileOffset) {
    if (position_ != 0) return;
    constexpr uint64_t Page = 4096;
    shift_ = fileOffset % Page > Page - 64 ? BlockShift : 0;
    buffer_ = base_ + shift_;
  }

  // After Start, before the first byte: the `count` buffers of `ring` (each
  // of OutputBufferBytes, page-aligned, the first this one's own) take
  // turns, each handed whole to `writer`, which Begin has given the sink,
  // while the next is filled. Only Room and Commit may fill them.
  void Overlap(BlockWriter& writer, uint8_t* const* ring, uint32_t count) {
    writer_ = &writer;
    ring_ = ring;
    ringCount_ = count;
    handed_ = 0;
  }
  // Waits for every block handed on; returns the errno value of a write
  // that failed, or 0. The sink is this buffer's alone again, and the bytes
  // not yet handed on stay held for Flush.
  int EndOverlap() {
    if (writer_ == nullptr) return 0;
    int error = writer_->End();
    writer_ = nullptr;
    return error;
  }

  // Stores the low 8 bits of value.
  void PutByte(int value) {
    buffer_[position_] = static_cast<uint8_t>(value & 0xFF);
    if (++position_ == OutputBlockSize) Flush();
  }
  void PutBytes(const uint8_t* bytes, size_t n) {
    while (n > 0) {
      size_t k = std::min(n, OutputBlockSize - position_);
      std::memcpy(buffer_ + position_, bytes, k);
      bytes += k;
      n -= k;
      position_ += k;
      if (position_ == OutputBlockSize) Flush();
    }
  }
  // For whole blocks: the free part of the buffer, never empty, and the
  // commit of the first n bytes placed there, as if put one by one.
  size_t Room(uint8_t*& room) {
    room = buffer_ + position_;
    return OutputBlockSize - position_;
  }
  void Commit(size_t n) {
    position_ += n;
    if (position_ == OutputBlockSize) Flush();
  }

  // Hands the bytes held to the sink; a failed write is a WriteFailed.
  // Only bytes handed on come off the limit: a write that fails or throws
  // leaves them held (and counted in the CRC), and a later CutAtLimit must
  // not find them counted twice and cut below the bytes already counted.
  void Flush() {
    if (position_ == 0) return;
    if (CutAtLimit()) Fail(Outcome::LongerThanHeader);
    CountPending();
    if (writer_ != nullptr) {
      HandOn();
      return;
    }
    int error = sink_->Write(buffer_, position_);
    if (error != 0) Fail(Outcome::WriteFailed, error);
    left_ -= position_;
    position_ = 0;
    crcDone_ = 0;
    paused_ = pausable_;
  }

  // Drops the bytes held past the limit; true when there were any. Flush
  // does so once per block, and then stops the decoding as
  // LongerThanHeader; the reader does at the member's end, however it
  // ended. What is held up to the limit stays for Flush.
  bool CutAtLimit() {
    if (position_ <= left_) return false;
    position_ = static_cast<size_t>(left_);
    return true;
  }
  // After CutAtLimit at the member's end: true when the bytes put fall
  // short of the limit.
  bool BelowLimit() const { return position_ < left_; }

  // CRC-16 of every byte put since Start, up to the limit.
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

  // Hands the block to the writer, then goes on in the next buffer of the
  // ring, once the writer is done with it.
  void HandOn();

  Sink* sink_ = nullptr;
  // The buffer given to the constructor, and the one now filled: home_, or
  // with Overlap any buffer of the ring.
  uint8_t* home_;
  uint8_t* base_;
  // Where the block starts: base_, or base_ + BlockShift.
  uint8_t* buffer_;
  size_t shift_ = 0;
  // With Overlap: the writer, the ring, and the blocks handed on.
  BlockWriter* writer_ = nullptr;
  uint8_t* const* ring_ = nullptr;
  uint32_t ringCount_ = 0;
  uint32_t handed_ = 0;
  // Number of bytes held. An invariant is that position_ < OutputBlockSize
  // between calls: a full buffer is handed on at once.
  size_t position_ = 0;
  // Bytes the sink may still be handed: the limit less what it was handed.
  // Only Flush hands bytes on, after CutAtLimit, and only bytes handed on
  // come off, so this never wraps and never falls below the bytes held.
  uint64_t left_ = 0;
  // The first crcDone_ bytes of buffer_ are counted in crc_. An invariant is
  // that crcDone_ <= position_, and crcDone_ is 0 until the member's end
  // (only Flush and Crc count), so the cut of CutAtLimit never falls below
  // bytes already counted.
  size_t crcDone_ = 0;
  uint16_t crc_ = 0;
  // Pulling, and a block handed on since the decoder last went on.
  bool pausable_ = false;
  bool paused_ = false;
};

}  // namespace kelpo
