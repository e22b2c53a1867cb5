// -j: archives walked on several threads at once, while the run's own thread
// shows what each walk says in archive order, so that standard output,
// standard error and every question come exactly as in a run that walks one
// archive after another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

// What one archive's walk says, kept until the run's thread shows it: text
// for standard output or standard error, and calls that must be made on the
// run's thread once everything before them is shown (a question to the
// user, whose answer the walk waits for).
class ArchiveStream {
 public:
  // The walk's side. Text to show, on standard error when `toError`.
  void Write(bool toError, std::string text);
  // Runs `call` on the run's thread once everything written before it is
  // shown, and returns once it has run; returns at once, without running
  // it, when the run stopped before this archive's turn came.
  void OnRunThread(std::function<void()> call);
  // The walk of the archive is over: nothing more comes.
  void Close();

  // The run's side. Shows each piece through `show` as it comes, and makes
  // each call, until the walk is closed and everything is shown.
  void Drain(const std::function<void(bool toError, const std::string& text)>& show);
  // The run stopped before this archive's turn: a call waiting, or one to
  // come, is never made.
  void Abandon();

 private:
  struct Piece {
    bool toError = false;
    std::string text;
    std::function<void()> call;  // set for a call, with no text
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> pieces_;
  bool closed_ = false;
  bool abandoned_ = false;
  // Counts the calls made, so that a walk knows when its own has been.
  unsigned long callsMade_ = 0;
};

// Walks archives 0 to count-1 on `jobs` threads, each taking the next
// archive not yet taken: walk(worker, i, stream) runs on the thread
// numbered `worker` (0 to jobs-1, so that each may keep a reader of its
// own) and writes into `stream`. Meanwhile the calling thread drains the
// streams in archive order through `show` and calls finished(i) once
// archive i is shown whole; when that returns false no archive after i is
// started, and every walk still going on is let finish without its calls.
void WalkInParallel(size_t count, unsigned jobs,
                    const std::function<void(unsigned worker, size_t i, ArchiveStream& stream)>& walk,
                    const std::function<void(bool toError, const std::string& text)>& show,
                    const std::function<bool(size_t i)>& finished);
