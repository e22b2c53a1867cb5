// -j: archives walked on several threads, shown in archive order.
#include "program/main/parallel_walk.h"

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

void ArchiveStream::Count(const Piece& piece, int sign) {
  // Under the budget's mutex.
  Budget& b = *budget_;
  const uint64_t files = piece.kind == Piece::Kind::File ? piece.bytes : 0;
  if (sign > 0) {
    ++b.pieces;
    b.text += piece.text.size();
    b.files += files;
  } else {
    --b.pieces;
    b.text -= piece.text.size();
    b.files -= files;
  }
}

void ArchiveStream::Write(Piece piece) {
  if (abandoned_) return;
  {
    std::unique_lock<std::mutex> lock(budget_->mutex);
    if (!budget_->Room()) {
      budget_->walkerWaits = true;
      budget_->changed.wait(lock, [&] { return budget_->Room() || abandoned_; });
      budget_->walkerWaits = false;
    }
    if (abandoned_) return;
    Count(piece, +1);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (abandoned_) {
    // Abandoned meanwhile: what it counted is given back here.
    std::lock_guard<std::mutex> budget(budget_->mutex);
    Count(piece, -1);
    return;
  }
  pieces_.push_back(std::move(piece));
  changed_.notify_all();
}

void ArchiveStream::OnRunThread(std::function<void()> call) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (abandoned_) return;
  const unsigned long wanted = callsMade_ + 1;
  Piece piece;
  piece.kind = Piece::Kind::Call;
  piece.call = std::move(call);
  pieces_.push_back(std::move(piece));
  changed_.notify_all();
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
  if (budget_ != nullptr) {
    std::lock_guard<std::mutex> budget(budget_->mutex);
    for (const Piece& piece : pieces_) {
      if (piece.kind != Piece::Kind::Call) Count(piece, -1);
    }
    budget_->changed.notify_all();
  }
  pieces_.clear();
  changed_.notify_all();
}

void ArchiveStream::Done() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (budget_ == nullptr || done_) return;
  done_ = true;
  std::lock_guard<std::mutex> budget(budget_->mutex);
  --budget_->archives;
  budget_->changed.notify_all();
}

void ArchiveStream::Drain(const std::function<bool(const Piece& piece)>& show) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !pieces_.empty() || closed_; });
    if (pieces_.empty()) return;  // closed, and everything shown
    Piece piece = std::move(pieces_.front());
    pieces_.pop_front();
    // Shown without the lock, so the walk goes on writing meanwhile.
    lock.unlock();
    if (piece.kind != Piece::Kind::Call) {
      std::lock_guard<std::mutex> budget(budget_->mutex);
      Count(piece, -1);
      if (budget_->walkerWaits) budget_->changed.notify_all();
    }
    bool shown = true;
    if (piece.kind == Piece::Kind::Call) {
      piece.call();
    } else {
      shown = show(piece);
    }
    if (!shown) {
      Abandon();
      lock.lock();
      changed_.wait(lock, [&] { return closed_; });
      return;
    }
    lock.lock();
    if (piece.kind == Piece::Kind::Call) {
      ++callsMade_;
      changed_.notify_all();
    }
  }
}

void WalkInParallel(size_t count, unsigned jobs,
                    const std::function<void(unsigned worker, size_t i, ArchiveStream& stream)>& walk,
                    const std::function<bool(const ArchiveStream::Piece& piece)>& show,
                    const std::function<bool(size_t i)>& finished) {
  std::unique_ptr<ArchiveStream[]> streams(new ArchiveStream[count]);
  std::unique_ptr<ArchiveStream::Budget[]> budgets(new ArchiveStream::Budget[jobs]);
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  auto work = [&](unsigned worker) {
    ArchiveStream::Budget& budget = budgets[worker];
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(budget.mutex);
        budget.changed.wait(lock, [&] { return budget.archives < ArchiveStream::ArchivesAhead || budget.stopped; });
        if (budget.stopped) return;
        ++budget.archives;
      }
      const size_t i = next++;
      if (i >= count || stopped) return;
      streams[i].WalkedWithin(&budget);
      walk(worker, i, streams[i]);
      streams[i].Close();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < jobs; ++w) threads.emplace_back(work, w);
  for (size_t i = 0; i < count; ++i) {
    streams[i].Drain(show);
    streams[i].Done();
    if (!finished(i)) {
      stopped = true;
      for (size_t later = i + 1; later < count; ++later) streams[later].Abandon();
      for (unsigned w = 0; w < jobs; ++w) {
        std::lock_guard<std::mutex> lock(budgets[w].mutex);
        budgets[w].stopped = true;
        budgets[w].changed.notify_all();
      }
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
}
