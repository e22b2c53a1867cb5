// Small members' files, written, dated and closed by worker threads while the
// run goes on with the next members. The run itself still creates each file,
// in archive order, so every question about a name in use is asked exactly
// when it would be; the workers take the rest, which is most of a small
// file's cost. The run shows a member's lines and reports its failures only
// once the member is done, oldest first (Commit), so the console reads as if
// each file had been written before the next member was looked at; a stop
// takes back every file whose member the console never got to (Abandon).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "program/host/host.h"
#include "kelpo/kelpo.h"

class UnshownFiles;

class PendingFiles {
 public:
  struct Job {
    // Set by the run. The file is open, empty and the run's own creation.
    kelpo::MemberHeader header;
    std::string path;  // for messages
    std::string fileName;  // the file's own name in its folder, as the run tells it
    int directory = -1;  // where the file was made, under `name`
    std::string name;
    int file = -1;
    // The file as UnshownFiles holds it until the member's line is shown;
    // 0 when the run holds none there.
    uint64_t unshown = 0;
    // The member's bytes, decoded into memory; the slot keeps the string's
    // room for the next member.
    kelpo::MemorySink memory;
    // Whether to give the file the header's date and time, and whether to
    // do so even after a failed write, as the modern run does.
    bool setTime = false;
    bool timeAfterFailedWrite = false;
    // Set by the worker; errno values or 0.
    int writeError = 0;
    int closeError = 0;
    // Set when the write met the file-size limit, whose SIGXFSZ the worker
    // holds back: without the workers it would have gone to the run itself.
    bool sizeLimitHit = false;
  };

  // Small members, in bytes: larger ones are written by the run itself.
  static constexpr uint32_t LargestMember = 64 * 1024;

  // Null when the workers could not be started. Whether they pay (a core
  // to spare) is the caller's to decide first.
  // The files are made and held in `unshown` when not null, and taken back
  // from there.
  static PendingFiles* Make(UnshownFiles* unshown);
  ~PendingFiles();

  bool Empty() const { return committed_ == submitted_; }
  // True when the run must commit the oldest member before it submits one
  // more: pending members and their bytes stay within bounds.
  bool Full() const;
  // A job to fill and Submit; valid until then.
  Job& Next();
  // Creates `name` in `directory` for the member `header` describes (`path`
  // is how messages show it): the next job, with its header, path and file
  // set and its bytes empty, for the caller to fill and Submit. Null when
  // the file cannot be made so (a name in use, a failed create): the member
  // must go the plain way, after every member before it.
  Job* Take(const kelpo::MemberHeader& header, int directory, const std::string& name, const std::string& path);
  // The job taken is not submitted after all: its file is closed and goes.
  void Withdraw();
  void Submit();
  // The oldest pending job once its worker is done with it; null when it is
  // not done yet and `wait` is false, or when nothing is pending.
  Job* Oldest(bool wait);
  // The oldest job is committed: its file stays whatever happens next,
  // unless `shown` says its line could not be shown: it is taken back.
  void Retire(bool shown = true);
  // While jobs are pending, the signals that a console write raises (SIGPIPE
  // at a closed pipe, SIGXFSZ past the file-size limit) are held back, so
  // that they cannot end the process while files that the console never got
  // to are still being written; Abandon can take those back first. So are
  // the signals that stop a run from outside (SIGINT, SIGTERM, SIGHUP),
  // which AbandonOnStopSignal lets through once it has done so.

  // After a stop: waits for the workers, then removes the file of every job
  // not committed, and lets the signals through: one held back meanwhile
  // ends the process, as the failed console write would have without the
  // workers. Gives the number of jobs taken back: members the console
  // never got to, which the run must not count as handled.
  uint32_t Abandon();
  // After a console write that failed: Abandon when it raised one of the
  // signals held back.
  void AbandonOnHeldSignal();
  // Abandon when SIGINT, SIGTERM or SIGHUP came while held back: it then
  // ends the process with its default action, leaving the files that a run
  // without the workers would leave.
  void AbandonOnStopSignal();
  // Lets the signals through once nothing is pending; the run's own writes
  // raise them as they would without the workers.
  void Release();
  // After a job whose write met the file-size limit is shown and retired:
  // ends the run with SIGXFSZ, after Abandon, when that signal would have
  // ended it had the run written the file itself.
  void EndAtSizeLimit();

 private:
  PendingFiles();
  void Work();
  void HoldSignals(bool hold);
  // Removes the job's file, which the console never got to.
  void TakeBack(const Job& job);

  static constexpr uint32_t Slots = 128;
  static constexpr size_t BytesInFlight = 512 * 1024;
  static constexpr size_t KeptPerSlot = 4096;
  // One: the run's creates in one directory are what bounds it, and a
  // second worker measured slower, the two contending for the jobs.
  static constexpr int Workers = 1;

  UnshownFiles* unshown_ = nullptr;
  Job jobs_[Slots];
  std::atomic<bool> done_[Slots];
  // Jobs submitted, taken by a worker, and committed; the run alone moves
  // submitted_ and committed_.
  uint32_t submitted_ = 0;
  uint32_t committed_ = 0;
  size_t bytesInFlight_ = 0;
  std::mutex mutex_;
  HostCondition work_;
  HostCondition finished_;
  // Jobs taken by a worker; changed under mutex_.
  std::atomic<uint32_t> taken_{0};
  // What the workers may take; changed under mutex_, read without it by a
  // worker that waits for more before it sleeps.
  std::atomic<uint32_t> published_{0};
  bool runWaits_ = false;  // under mutex_
  bool quit_ = false;      // under mutex_
  bool signalsHeld_ = false;
  HostSignalMask maskBefore_;
  HostThread workers_[Workers];
};
