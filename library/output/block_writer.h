// A thread that hands a long stored member's blocks to the sink, in order,
// while the reader reads the next blocks and folds their CRC: the write copy
// and the read copy then run side by side rather than one after the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "library/host/host_thread.h"
#include "kelpo/kelpo.h"

namespace kelpo {

class BlockWriter {
 public:
  BlockWriter() = default;
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Begins a member's blocks for `sink`, making the thread the first time.
  // False when no thread could be had: the caller then writes them itself.
  bool Begin(Sink& sink);
  // Queues a block. Its bytes must stay as they are until Written() counts
  // it; at most Capacity blocks may wait at a time.
  void Hand(const uint8_t* bytes, size_t count);
  // Blocks of this member written so far, or passed over after a failure.
  uint32_t Written() const { return written_.load(std::memory_order_acquire); }
  // Waits until Written() is at least `count`.
  void WaitUntilWritten(uint32_t count);
  // The errno value of the first write that failed, or 0. No block after
  // it is handed to the sink.
  int Failure();
  // Waits for every block queued; returns Failure(). The sink is the
  // caller's alone again.
  int End();
  static constexpr uint32_t Capacity = 16;

 private:
  void Run();

  HostThread thread_;
  std::mutex mutex_;
  HostCondition work_;
  HostCondition progress_;
  Sink* sink_ = nullptr;
  struct Block {
    const uint8_t* bytes;
    size_t count;
  };
  Block queue_[Capacity] = {};
  // Under mutex_: blocks queued since Begin, what the reader waits for, the
  // first failure, and whether the thread is to end.
  uint32_t handed_ = 0;
  uint32_t awaited_ = 0;
  int error_ = 0;
  bool quit_ = false;
  std::atomic<uint32_t> written_{0};
};

}  // namespace kelpo
