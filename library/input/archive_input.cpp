// Reading the archive forwards: the buffer's refills, the skips past
// members' data, and stored members read straight into the output.
#include "library/input/archive_input.h"

#include <cerrno>

namespace kelpo {

void ArchiveInput::Start(ByteSource& source) {
  source_ = &source;
  exhausted_ = false;
  count_ = 0;
  position_ = 0;
  fileEnd_ = 0;
  packedLeft = 0;
  cutShort_ = false;
  Fill();
}

void ArchiveInput::MoveTo(uint64_t offset) {
  if (int error = source_->Seek(offset)) Fail(Outcome::SeekFailed, error);
  exhausted_ = false;
  cutShort_ = false;
  count_ = 0;
  position_ = 0;
  fileEnd_ = offset;
  packedLeft = 0;
  Fill();
}

namespace {

// Reads up to `count` bytes from `source`: how many, or 0 at its end. A
// source that claims more than it was asked for, or a failure that is no
// errno, is broken: nothing it said can be trusted, so no byte of it is
// taken.
size_t ReadFrom(ByteSource& source, uint8_t* destination, size_t count) {
  size_t got = 0;
  const int error = source.Read(destination, count, got);
  if (error != 0) Fail(Outcome::ReadFailed, error > 0 && error <= LargestErrno ? error : EIO);
  if (got > count) Fail(Outcome::ReadFailed, EOVERFLOW);
  return got;
}

}  // namespace

void ArchiveInput::Fill(size_t count) {
  // After a seek or a member read straight from the file, one short read
  // brings the reads back to the file's page boundaries, where the kernel
  // copies fastest.
  constexpr uint64_t Page = 4096;
  static_assert(AfterSkipRead >= Page);
  size_t got = ReadFrom(*source_, buffer_, count - static_cast<size_t>(fileEnd_ % Page));
  if (got == 0) {
    // Nothing is buffered at the end: offset() is then the file's end, where
    // a walk that moves back over members to settle their carry returns to.
    exhausted_ = true;
    count_ = 0;
  } else {
    count_ = got;
    fileEnd_ += got;
  }
  position_ = 0;
}

size_t ArchiveInput::ReadMemberStraight(uint8_t* destination, size_t room) {
  if (packedLeft == 0 || exhausted_) return 0;
  const size_t want = std::min(room, static_cast<size_t>(packedLeft));
  const size_t inBuffer = count_ - position_;
  if (want < inBuffer) return ReadMemberBlock(destination, want);
  std::memcpy(destination, buffer_ + position_, inBuffer);
  position_ = count_;
  size_t got = inBuffer;
  if (got < want) {
    // One read: a pipe's short read hands on what it had, as a refill would.
    size_t read = ReadFrom(*source_, destination + got, want - got);
    if (read == 0) exhausted_ = true;
    fileEnd_ += read;
    got += read;
  }
  packedLeft -= static_cast<uint32_t>(got);
  // The buffer holds the next bytes again before anything else may read it.
  if (packedLeft == 0 && !exhausted_) Fill();
  return got;
}

void ArchiveInput::Skip(uint64_t n) {
  if (exhausted_) {
    if (n > 0) cutShort_ = true;
    return;
  }
  size_t inBuffer = count_ - position_;
  if (n < inBuffer) {
    position_ += static_cast<size_t>(n);
    return;
  }
  uint64_t target = fileEnd_ + (n - inBuffer);
  uint64_t size = 0;
  if (source_->KnownSize(size) && target > size) {
    exhausted_ = true;
    cutShort_ = true;
    return;
  }
  int error = source_->Seek(target);
  if (error == ESPIPE) {
    // A pipe is skipped by reading: only a read that finds no more bytes ends
    // the archive.
    uint64_t left = n - inBuffer;
    for (;;) {
      Fill();
      if (exhausted_) {
        cutShort_ = left > 0;
        return;
      }
      if (left < count_) {
        position_ = static_cast<size_t>(left);
        return;
      }
      left -= count_;
    }
  }
  if (error != 0) Fail(Outcome::SeekFailed, error);
  fileEnd_ = target;
  // What follows a skip is most often another header and another skip (a
  // listing, or members not selected), so only a little is read at first.
  Fill(AfterSkipRead);
}

}  // namespace kelpo
