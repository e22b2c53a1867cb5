// -j: archives walked on several threads, shown in archive order.
#include "main/parallel_walk.h"

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

void ArchiveStream::Write(bool toError, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  pieces_.push_back({toError, std::move(text), {}});
  changed_.notify_all();
}

void ArchiveStream::OnRunThread(std::function<void()> call) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (abandoned_) return;
  // The lock is held from here until the piece is queued. With one walk writing to a stream, at
  // most one call is outstanding, so after two finished calls this one waits for the count to
  // reach 3.
  const unsigned long wanted = callsMade_ + 1;
  pieces_.push_back({false, {}, std::move(call)});
  changed_.notify_all();
  // Waiting gives up the mutex, which Drain needs to take the piece. Abandon wakes this too, and
  // the call then stays queued without running.
  changed_.wait(lock, [&] { return callsMade_ >= wanted || abandoned_; });
}

void ArchiveStream::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void ArchiveStream::Abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  abandoned_ = true;
  changed_.notify_all();
}

void ArchiveStream::Drain(const std::function<void(bool toError, const std::string& text)>& show) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !pieces_.empty() || closed_; });
    // Tested before closed_ can end the loop, so pieces queued ahead of Close are still shown.
    if (pieces_.empty()) return;  // closed, and everything shown
    Piece piece = std::move(pieces_.front());
    pieces_.pop_front();
    // Shown without the lock, so the walk goes on writing meanwhile.
    lock.unlock();
    if (piece.call) {
      piece.call();
    } else {
      show(piece.toError, piece.text);
    }
    lock.lock();
    if (piece.call) {
      // Counted only after the call has returned, so the waiting walk finds its answer ready.
      ++callsMade_;
      changed_.notify_all();
    }
  }
}

void WalkInParallel(size_t count, unsigned jobs,
                    const std::function<void(unsigned worker, size_t i, ArchiveStream& stream)>& walk,
                    const std::function<void(bool toError, const std::string& text)>& show,
                    const std::function<bool(size_t i)>& finished) {
  std::unique_ptr<ArchiveStream[]> streams(new ArchiveStream[count]);
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  auto work = [&](unsigned worker) {
    // The atomic increment gives each index to one thread. An index taken after the stop is
    // neither walked nor closed, which is harmless because draining has ended by then.
    for (size_t i = next++; i < count && !stopped; i = next++) {
      walk(worker, i, streams[i]);
      streams[i].Close();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < jobs; ++w) threads.emplace_back(work, w);
  for (size_t i = 0; i < count; ++i) {
    streams[i].Drain(show);
    if (!finished(i)) {
      stopped = true;
      // This must come before the joins: a walk waiting in OnRunThread would otherwise never
      // return, and its thread could not be joined.
      for (size_t later = i + 1; later < count; ++later) streams[later].Abandon();
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
}
