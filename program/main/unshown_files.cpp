// The files whose members' lines are not shown yet, and taking them back.
#include "program/main/unshown_files.h"

#include <cerrno>
#include <chrono>
#include <thread>

UnshownFiles::UnshownFiles(bool aheadOfLines) : aheadOfLines_(aheadOfLines) { HostWatchStops(OnStop, this); }

UnshownFiles::~UnshownFiles() {
  HostWatchStops(nullptr, nullptr);
  TakeBackAll();
}

void UnshownFiles::OnStop(void* self) {
  UnshownFiles& files = *static_cast<UnshownFiles*>(self);
  files.stopAsked_ = true;
  // Held until the process ends: nothing is made or put in place after. A
  // line on its way to the console is let finish first.
  files.mutex_.lock();
  for (int i = 0; i < 100 && files.lineComing_; ++i) {
    files.mutex_.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    files.mutex_.lock();
  }
  files.RemoveLocked();
}

void UnshownFiles::BeforeEnd(void* self) {
  UnshownFiles& files = *static_cast<UnshownFiles*>(self);
  files.stopAsked_ = true;
  files.mutex_.lock();
  files.RemoveLocked();
}

void UnshownFiles::RemoveLocked() {
  for (const auto& [id, held] : held_) HostRemoveFileAt(held.directory, held.onDisk);
  held_.clear();
}

int UnshownFiles::Create(HostDirectory directory, const std::string& name, bool replace, HostFile& file, Id& id) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The process is ending: the file is never made.
  if (stopAsked_) AwaitTheEnd(lock);
  Held held{directory, name, name, replace};
  int error;
  if (!aheadOfLines_) {
    error = replace ? HostCreateAt(directory, name, file) : HostCreateNewAt(directory, name, file);
  } else {
    // What carries the name is looked at now, as a create would meet it;
    // the file is made beside it under a name of the run's own, longer
    // than any member's and begun with a dot, and tried afresh while one
    // of that name stands there.
    error = replace ? HostReplaceableAt(directory, name) : HostNameExistsAt(directory, name) ? EEXIST : 0;
    static const std::string Pid = std::to_string(HostProcessId());
    while (error == 0) {
      held.onDisk = ".kelpo-" + Pid + "-" + std::to_string(++temporaries_) + ".part";
      error = HostCreateNewAt(directory, held.onDisk, file);
      if (error != EEXIST) break;
      error = 0;
    }
  }
  if (error != 0) return error;
  id = next_++;
  held_.emplace(id, std::move(held));
  return 0;
}

void UnshownFiles::AwaitTheEnd(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void UnshownFiles::LineComing() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopAsked_) AwaitTheEnd(lock);
  lineComing_ = true;
}

int UnshownFiles::Shown(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  lineComing_ = false;
  auto found = held_.find(id);
  if (found == held_.end()) return 0;
  const Held& held = found->second;
  int error = 0;
  if (held.onDisk != held.name) {
    error = HostRenameAt(held.directory, held.onDisk, held.name, held.replace);
    if (error != 0) HostRemoveFileAt(held.directory, held.onDisk);
  }
  held_.erase(found);
  return error;
}

void UnshownFiles::TakeBack(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  lineComing_ = false;
  auto found = held_.find(id);
  if (found == held_.end()) return;
  HostRemoveFileAt(found->second.directory, found->second.onDisk);
  held_.erase(found);
}

void UnshownFiles::TakeBackAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  RemoveLocked();
}

void UnshownFiles::AfterFailedWrite() { HostEndAtHeldPipeSignal(BeforeEnd, this); }
