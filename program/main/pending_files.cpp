// The worker threads that write, date and close small members' files, and
// the run's side of the hand-over: taking, committing and taking back.
#include "program/main/pending_files.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "program/host/host.h"
#include "program/main/output_file.h"
#include "program/main/unshown_files.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

void Pause() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

// A small file takes its worker some tens of microseconds; a run that waits
// for one spins about that long before it sleeps, since on a busy machine a
// wake-up can take far longer.
constexpr int SpinRounds = 2000;

}  // namespace

PendingFiles* PendingFiles::Make(UnshownFiles* unshown) {
  PendingFiles* pending = new PendingFiles;
  pending->unshown_ = unshown;
  // The workers take no signals: they stay with the run's own thread.
  for (HostThread& worker : pending->workers_) {
    worker.Start([](void* self) { static_cast<PendingFiles*>(self)->Work(); }, pending);
  }
  if (!pending->workers_[0].Started()) {
    delete pending;
    return nullptr;
  }
  return pending;
}

PendingFiles::PendingFiles() {
  for (auto& done : done_) done.store(false, std::memory_order_relaxed);
}

PendingFiles::~PendingFiles() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  work_.WakeAll();
  for (HostThread& worker : workers_) worker.Join();
}

bool PendingFiles::Full() const { return submitted_ - committed_ == Slots || bytesInFlight_ >= BytesInFlight; }

PendingFiles::Job& PendingFiles::Next() {
  Job& job = jobs_[submitted_ % Slots];
  job.file = -1;
  job.unshown = 0;
  job.memory.bytes.clear();
  job.writeError = job.closeError = 0;
  job.sizeLimitHit = false;
  return job;
}

PendingFiles::Job* PendingFiles::Take(const kelpo::MemberHeader& header, int directory, const std::string& name,
                                      const std::string& path) {
  Job& job = Next();
  int file = -1;
  const int created = unshown_ != nullptr ? unshown_->Create(directory, name, false, file, job.unshown)
                                          : HostCreateNewAt(directory, name, file);
  if (created != 0) return nullptr;
  job.header = header;
  job.path = path;
  job.directory = directory;
  job.name = name;
  job.file = file;
  return &job;
}

void PendingFiles::Withdraw() {
  Job& job = jobs_[submitted_ % Slots];
  HostClose(job.file);
  job.file = -1;
  TakeBack(job);
}

void PendingFiles::Submit() {
  if (!signalsHeld_) HoldSignals(true);
  bytesInFlight_ += jobs_[submitted_ % Slots].memory.bytes.size();
  ++submitted_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    published_.store(submitted_, std::memory_order_release);
  }
  work_.WakeOne();
}

PendingFiles::Job* PendingFiles::Oldest(bool wait) {
  if (Empty()) return nullptr;
  const uint32_t slot = committed_ % Slots;
  if (done_[slot].load(std::memory_order_acquire)) return &jobs_[slot];
  if (!wait) return nullptr;
  for (int i = 0; i < SpinRounds; ++i) {
    if (done_[slot].load(std::memory_order_acquire)) return &jobs_[slot];
    Pause();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  runWaits_ = true;
  finished_.Wait(lock, [&] { return done_[slot].load(std::memory_order_acquire); });
  runWaits_ = false;
  return &jobs_[slot];
}

void PendingFiles::Retire(bool shown) {
  const uint32_t slot = committed_ % Slots;
  Job& job = jobs_[slot];
  if (unshown_ != nullptr && shown) unshown_->Shown(job.unshown);
  if (!shown) TakeBack(job);
  bytesInFlight_ -= jobs_[slot].memory.bytes.size();
  // A slot keeps room for a few KiB only, so that what stays allocated is
  // bounded by the slots, not by the largest members they ever held.
  if (jobs_[slot].memory.bytes.capacity() > KeptPerSlot) std::string().swap(jobs_[slot].memory.bytes);
  done_[slot].store(false, std::memory_order_relaxed);
  ++committed_;
}

void PendingFiles::TakeBack(const Job& job) {
  if (unshown_ != nullptr) {
    unshown_->TakeBack(job.unshown);
  } else {
    HostRemoveFileAt(job.directory, job.name);
  }
}

uint32_t PendingFiles::Abandon() {
  const uint32_t takenBack = submitted_ - committed_;
  while (!Empty()) {
    Oldest(true);
    Retire(false);
  }
  if (signalsHeld_) HoldSignals(false);
  return takenBack;
}

void PendingFiles::AbandonOnHeldSignal() {
  if (signalsHeld_ && HostOutputSignalPending()) Abandon();
}

void PendingFiles::AbandonOnStopSignal() {
  if (signalsHeld_ && HostStopSignalPending(maskBefore_)) Abandon();
}

void PendingFiles::Release() {
  if (signalsHeld_ && Empty()) HoldSignals(false);
}

void PendingFiles::EndAtSizeLimit() {
  // Held back here as well, SIGXFSZ is as the run was started with it.
  if (HostMaskBlocks(maskBefore_, SIGXFSZ) || !HostSignalTakesItsDefault(SIGXFSZ)) return;
  Abandon();
  HostRaise(SIGXFSZ);
}

void PendingFiles::HoldSignals(bool hold) {
  if (hold) {
    maskBefore_ = HostHoldRunSignals();
  } else {
    // Back as it was: a signal that came meanwhile is delivered now, unless
    // the run was started with it blocked.
    HostRestoreSignals(maskBefore_);
  }
  signalsHeld_ = hold;
}

void PendingFiles::Work() {
  for (;;) {
    // The run submits a small member about as often as a worker takes one:
    // a worker that finds none spins a little before it sleeps, so that the
    // run rarely has to wake it.
    for (int i = 0; i < SpinRounds; ++i) {
      if (taken_.load(std::memory_order_relaxed) < published_.load(std::memory_order_acquire)) break;
      Pause();
    }
    uint32_t index;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.Wait(lock, [&] {
        return quit_ || taken_.load(std::memory_order_relaxed) < published_.load(std::memory_order_relaxed);
      });
      index = taken_.load(std::memory_order_relaxed);
      if (index == published_.load(std::memory_order_relaxed)) return;
      taken_.store(index + 1, std::memory_order_relaxed);
    }
    const uint32_t slot = index % Slots;
    Job& job = jobs_[slot];
    const std::string& bytes = job.memory.bytes;
    if (!bytes.empty()) {
      job.writeError = HostWriteAll(job.file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      job.sizeLimitHit = job.writeError != 0 && HostTakeHeldSignal(SIGXFSZ);
    }
    if (job.setTime && (job.writeError == 0 || job.timeAfterFailedWrite)) {
      DateOutputFile(job.file, job.header);
    }
    job.closeError = HostClose(job.file);
    done_[slot].store(true, std::memory_order_release);
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wake = runWaits_;
    }
    if (wake) finished_.WakeOne();
  }
}
