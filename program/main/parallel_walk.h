// -j: archives walked on several threads at once, while the run's own thread
// shows what each walk says in archive order, so that standard output,
// standard error and every question come exactly as in a run that walks one
// archive after another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

// What one archive's walk says, kept until the run's thread shows it: text
// for standard output or standard error, the files whose lines those are,
// and calls that must be made on the run's thread once everything before
// them is shown (a question to the user, whose answer the walk waits for).
//
// A walker runs a bounded distance ahead of what the run's thread has
// shown: one that has, over all its archives not yet shown, PiecesAhead
// pieces waiting, TextAhead bytes of text or FilesAhead bytes of files
// waits before it adds one more, and one with ArchivesAhead archives not
// yet shown whole waits before it begins another. So what a stop takes
// back, the memory the text takes and the folders held open stay within
// bounds whatever the reader of standard output does.
class ArchiveStream {
 public:
  static constexpr size_t PiecesAhead = 1024;
  static constexpr uint64_t TextAhead = 1 << 20;
  static constexpr uint64_t FilesAhead = 64 << 20;
  static constexpr unsigned ArchivesAhead = 8;

  // What one walker has waiting, over the streams of its archives.
  struct Budget {
    std::mutex mutex;
    std::condition_variable changed;
    size_t pieces = 0;
    uint64_t text = 0, files = 0;
    unsigned archives = 0;  // begun and not yet shown whole
    bool walkerWaits = false;
    bool stopped = false;  // the run has stopped: nothing is waited for
    // Room for one more piece: always when nothing waits, so that a piece
    // larger than the bounds goes too.
    bool Room() const {
      return stopped || pieces == 0 || (pieces < PiecesAhead && text < TextAhead && files < FilesAhead);
    }
  };

  struct Piece {
    enum class Kind {
      Output,     // text for standard output
      Error,      // text for standard error
      JsonStart,  // text for standard output that begins a value of the run's JSON array
      File,       // the line `text` (empty under -q) of a member whose file is `file`, of `bytes`, at `path`
      Call,       // `call`, with no text
    };
    Piece() = default;
    Piece(Kind k, std::string t) : kind(k), text(std::move(t)) {}
    Kind kind = Kind::Output;
    std::string text;
    std::string path;
    uint64_t file = 0;
    uint64_t bytes = 0;
    std::function<void()> call;
  };

  // The walk's side. The stream is walked by the walker of `budget`, whose
  // bounds it keeps; set before anything is written.
  void WalkedWithin(Budget* budget) {
    std::lock_guard<std::mutex> lock(mutex_);
    budget_ = budget;
  }
  // Adds a piece to show, once the walker is within its bounds; nothing
  // when the run has stopped before this archive's turn or in it.
  void Write(Piece piece);
  void Write(bool toError, std::string text) {
    Write({toError ? Piece::Kind::Error : Piece::Kind::Output, std::move(text)});
  }
  // Runs `call` on the run's thread once everything written before it is
  // shown, and returns once it has run; returns at once, without running
  // it, when the run stopped before this archive's turn came.
  void OnRunThread(std::function<void()> call);
  // The walk of the archive is over: nothing more comes.
  void Close();
  // True once the run has stopped showing this archive: the walk may end.
  bool Abandoned() const { return abandoned_; }

  // The run's side. Shows each piece through `show` as it comes, and makes
  // each call, until the walk is closed and everything is shown. When
  // `show` returns false (the output failed) nothing more is shown nor
  // called, and the walk is told so, but Drain still waits for its close.
  void Drain(const std::function<bool(const Piece& piece)>& show);
  // The run stopped before this archive's turn: a call waiting, or one to
  // come, is never made, and nothing more is kept.
  void Abandon();

  // Once the archive is shown whole or abandoned: its walker may begin
  // another.
  void Done();

 private:
  // What `piece` takes of the budget, given back (`sign` -1) once shown.
  void Count(const Piece& piece, int sign);

  Budget* budget_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> pieces_;
  bool closed_ = false;
  bool done_ = false;
  std::atomic<bool> abandoned_{false};
  // Counts the calls made, so that a walk knows when its own has been.
  unsigned long callsMade_ = 0;
};

// Walks archives 0 to count-1 on `jobs` threads, each taking the next
// archive not yet taken: walk(worker, i, stream) runs on the thread
// numbered `worker` (0 to jobs-1, so that each may keep a reader of its
// own) and writes into `stream`. Meanwhile the calling thread drains the
// streams in archive order through `show` and calls finished(i) once
// archive i is shown whole; when that returns false no archive after i is
// started, and every walk still going on is abandoned and let finish.
void WalkInParallel(size_t count, unsigned jobs,
                    const std::function<void(unsigned worker, size_t i, ArchiveStream& stream)>& walk,
                    const std::function<bool(const ArchiveStream::Piece& piece)>& show,
                    const std::function<bool(size_t i)>& finished);
