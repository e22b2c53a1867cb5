// Handing a full block to the block writer and going on in the ring.
#include "library/output/output_buffer.h"

namespace kelpo {

void OutputBuffer::HandOn() {
  // A block before this one failed to write: as when the sink is handed
  // each block in turn, the member stops there and nothing more goes out.
  if (int error = writer_->Failure()) Fail(Outcome::WriteFailed, error);
  writer_->Hand(buffer_, position_);
  left_ -= position_;
  ++handed_;
  // The next buffer was last handed on ringCount_ blocks ago. When the ring
  // is full the reader waits for half of it to be written, so that it then
  // reads several blocks in a row rather than waking once per block.
  if (handed_ >= ringCount_ && writer_->Written() < handed_ - ringCount_ + 1) {
    writer_->WaitUntilWritten(handed_ - ringCount_ / 2);
  }
  base_ = ring_[handed_ % ringCount_];
  buffer_ = base_ + shift_;
  position_ = 0;
  crcDone_ = 0;
}

}  // namespace kelpo
