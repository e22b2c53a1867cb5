#include "program/main/run_files.h"

bool RunFiles::Add(const std::string& path) {
  std::string key = HostNameKey(path);
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.insert(std::move(key)).second;
}

bool RunFiles::Has(const std::string& path) const {
  const std::string key = HostNameKey(path);
  std::lock_guard<std::mutex> lock(mutex_);
  return files_.count(key) != 0;
}

void RunFiles::Remove(const std::string& path) {
  const std::string key = HostNameKey(path);
  std::lock_guard<std::mutex> lock(mutex_);
  files_.erase(key);
}

bool RunFiles::ClaimFolder(const HostIdentity& folder, const void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  return folders_.try_emplace({folder.device, folder.inode}, owner).first->second == owner;
}

void RunFiles::ReleaseFolder(const HostIdentity& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.erase({folder.device, folder.inode});
}
