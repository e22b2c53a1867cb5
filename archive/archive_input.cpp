#include "archive/archive_input.h"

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

void ArchiveInput::Fill(size_t count) {
  long got = source_->Read(buffer_, count);
  if (got < 0) Fail(Outcome::ReadFailed, static_cast<int>(-got));
  if (got == 0) {
    exhausted_ = true;
  } else {
    count_ = static_cast<size_t>(got);
    fileEnd_ += static_cast<uint64_t>(got);
  }
  position_ = 0;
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
