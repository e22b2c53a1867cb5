// The block writer's thread: long stored members' blocks handed to the sink
// in order while the reader reads on.
#include "library/output/block_writer.h"

#include <cerrno>
#include <csignal>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelpo {

namespace {

void Pause() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

// About as long as one block takes to write: a reader that finds the ring
// full mostly waits less than that, and spinning spares it the sleep and the
// wake-up, which on a busy machine can take far longer.
constexpr int SpinRounds = 4000;

}  // namespace

BlockWriter::~BlockWriter() {
  if (!thread_.Started()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  work_.WakeOne();
  thread_.Join();
}

bool BlockWriter::Begin(Sink& sink) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = &sink;
    handed_ = 0;
    awaited_ = 0;
    error_ = 0;
    written_.store(0, std::memory_order_relaxed);
  }
  if (thread_.Started()) return true;
  // The thread takes no signals: they stay with the threads of the caller,
  // as they were before the library had one of its own.
  return thread_.Start([](void* self) { static_cast<BlockWriter*>(self)->Run(); }, this);
}

void BlockWriter::Hand(const uint8_t* bytes, size_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_[handed_ % Capacity] = {bytes, count};
    ++handed_;
  }
  work_.WakeOne();
}

void BlockWriter::WaitUntilWritten(uint32_t count) {
  for (int i = 0; i < SpinRounds; ++i) {
    if (Written() >= count) return;
    Pause();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  awaited_ = count;
  progress_.Wait(lock, [&] { return Written() >= count; });
  awaited_ = 0;
}

int BlockWriter::Failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

int BlockWriter::End() {
  uint32_t all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all = handed_;
  }
  WaitUntilWritten(all);
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = nullptr;
  return error_;
}

void BlockWriter::Run() {
  for (;;) {
    Block block;
    Sink* sink;
    bool failed;
    uint32_t next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Only this thread counts blocks written, and Begin starts the count
      // again only once every block is written.
      work_.Wait(lock, [&] { return quit_ || Written() < handed_; });
      next = Written();
      if (next == handed_) return;
      block = queue_[next % Capacity];
      sink = sink_;
      failed = error_ != 0;
    }
    // After a failure the rest are passed over, as a run without the thread
    // would never have handed them on.
    int error = failed ? 0 : sink->Write(block.bytes, block.count);
    // The file-size limit's signal is held back on this thread; the failure
    // goes to the caller as EFBIG, who decides what the limit means, and
    // the signal is not left pending here.
    if (error == EFBIG) HostTakeHeldSignal(SIGXFSZ);
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error != 0) error_ = error;
      written_.store(next + 1, std::memory_order_release);
      wake = awaited_ != 0 && next + 1 >= awaited_;
    }
    if (wake) progress_.WakeOne();
  }
}

}  // namespace kelpo
