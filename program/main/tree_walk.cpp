#include "program/main/tree_walk.h"

#include <algorithm>
#include <cstdint>

#include "kelpo/kelpo.h"
#include "program/windows/windows_names.h"

ArchiveTest ContentArchiveTest(std::function<bool(HostFile file)> salvageFinds) {
  return [salvageFinds = std::move(salvageFinds)](HostFile file, int& readError) {
    readError = 0;
    uint8_t start[kelpo::ArchiveStartBytes];
    size_t got = 0;
    uint64_t size = 0;
    bool sized = HostRegularFileSize(file, size);
    while (got < sizeof start) {
      long n = HostRead(file, start + got, sizeof start - got);
      if (n < 0) {
        readError = static_cast<int>(-n);
        return false;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (!sized) return false;
    if (kelpo::StartsLikeArchive(std::string_view(reinterpret_cast<const char*>(start), got), size)) return true;
    return salvageFinds != nullptr && size > 0 && salvageFinds(file);
  };
}

WalkedDirectory::~WalkedDirectory() {
  // Each directory above that no one else holds is emptied of its own
  // parent before it goes, so its destructor has nothing left to free.
  std::shared_ptr<const WalkedDirectory> above = std::move(parent);
  while (above != nullptr && above.use_count() == 1) {
    std::shared_ptr<const WalkedDirectory> next = std::move(above->parent);
    above = std::move(next);
  }
}

namespace {

// Opens the directory of a walked file down from the root, each step checked.
int OpenWalkedDirectory(const WalkedFile& file, HostWalkDirectory& directory) {
  std::vector<const WalkedDirectory*> down;
  for (const WalkedDirectory* d = file.directory.get(); d != nullptr; d = d->parent.get()) down.push_back(d);
  if (down.empty()) return HostNotAsWalked;
  HostWalkDirectory at;
  HostIdentity root;
  if (int error = HostWalkOpenRoot(file.root, at, root)) return error;
  if (!(root == down.back()->identity)) {
    HostWalkClose(at);
    return HostNotAsWalked;
  }
  down.pop_back();
  while (!down.empty()) {
    HostWalkDirectory next;
    int error = HostWalkOpenChild(at, down.back()->name, down.back()->identity, next);
    HostWalkClose(at);
    if (error != 0) return error;
    at = next;
    down.pop_back();
  }
  directory = at;
  return 0;
}

}  // namespace

int OpenWalked(const WalkedFile& file, HostFile& opened) {
  HostWalkDirectory at;
  if (int error = OpenWalkedDirectory(file, at)) return error;
  int error = HostWalkOpenFile(at, file.name, file.identity, opened);
  HostWalkClose(at);
  return error;
}

WalkedOpener::~WalkedOpener() {
  if (held_ != nullptr) HostWalkClose(handle_);
}

int WalkedOpener::Open(const WalkedFile& file, HostFile& opened) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_ != file.directory) {
    if (held_ != nullptr) HostWalkClose(handle_);
    held_ = nullptr;
    HostWalkDirectory at;
    if (int error = OpenWalkedDirectory(file, at)) return error;
    handle_ = at;
    held_ = file.directory;
  }
  return HostWalkOpenFile(handle_, file.name, file.identity, opened);
}

std::string WalkErrorText(int error) {
  if (error == HostNotAsWalked) return "no longer what the walk found under this name; passed over";
  return HostErrorText(error);
}

TreeWalk::TreeWalk(std::string root, ArchiveTest isArchive, std::function<bool(const std::string& name)> namedArchive)
    : root_(std::move(root)), isArchive_(std::move(isArchive)), namedArchive_(std::move(namedArchive)) {}

TreeWalk::~TreeWalk() {
  for (Level& level : stack_) HostWalkClose(level.handle);
}

std::string TreeWalk::PathOf(const std::string& below) const {
  if (below.empty()) return root_;
  if (!root_.empty() && LastPathSeparator(root_) + 1 == root_.size()) return root_ + below;
  return root_ + "/" + below;
}

int TreeWalk::OpenFromRoot(size_t index) {
  HostWalkDirectory at;
  HostIdentity root;
  if (int error = HostWalkOpenRoot(root_, at, root)) return error;
  if (!(root == stack_[0].directory->identity)) {
    HostWalkClose(at);
    return HostNotAsWalked;
  }
  for (size_t i = 1; i <= index; ++i) {
    HostWalkDirectory next;
    int error = HostWalkOpenChild(at, stack_[i].directory->name, stack_[i].directory->identity, next);
    HostWalkClose(at);
    if (error != 0) return error;
    at = next;
  }
  stack_[index].handle = at;
  return 0;
}

int TreeWalk::Pop() {
  Level done = std::move(stack_.back());
  stack_.pop_back();
  int error = 0;
  if (!stack_.empty()) {
    const size_t up = stack_.size() - 1;
    Level& level = stack_[up];
    below_.resize(level.belowLength);
    if (!HostWalkIsOpen(level.handle)) {
      // Up by "..", checked to be the directory the walk came down from;
      // else (the one below was moved meanwhile) down from the root.
      error = HostWalkIsOpen(done.handle)
                  ? HostWalkOpenParent(done.handle, level.directory->identity, level.handle)
                  : HostNotAsWalked;
      if (error != 0) error = OpenFromRoot(up);
      if (error != 0) level.names.clear();
      firstOpen_ = up;
    }
  }
  HostWalkClose(done.handle);
  return error;
}

bool TreeWalk::Next(WalkStep& step) {
  if (rootPending_) {
    rootPending_ = false;
    Level top;
    HostIdentity identity;
    int error = HostWalkOpenRoot(root_, top.handle, identity);
    if (error == 0 && (error = HostWalkList(top.handle, top.names)) != 0) HostWalkClose(top.handle);
    if (error != 0) {
      step = WalkStep{WalkStep::Kind::Unreadable, root_, "", error};
      return true;
    }
    top.directory = std::make_shared<const WalkedDirectory>("", identity, nullptr);
    std::sort(top.names.rbegin(), top.names.rend());
    stack_.push_back(std::move(top));
    firstOpen_ = 0;
  }
  while (!stack_.empty()) {
    Level& current = stack_.back();
    if (current.names.empty()) {
      if (int error = Pop()) {
        // The directory above was swapped meanwhile: the rest of it is
        // passed over.
        step = WalkStep{WalkStep::Kind::Unreadable, PathOf(below_), below_, error};
        return true;
      }
      continue;
    }
    std::string name = std::move(current.names.back());
    current.names.pop_back();
    std::string below = below_.empty() ? name : below_ + "/" + name;
    HostIdentity identity;
    switch (HostWalkEntryKind(current.handle, name, identity)) {
      case HostEntry::Directory: {
        Level inner;
        int error = HostWalkOpenChild(current.handle, name, identity, inner.handle);
        if (error == 0 && (error = HostWalkList(inner.handle, inner.names)) != 0) HostWalkClose(inner.handle);
        if (error == ENOENT) continue;  // vanished
        if (error != 0) {
          step = WalkStep{WalkStep::Kind::Unreadable, PathOf(below), std::move(below), error};
          return true;
        }
        std::sort(inner.names.rbegin(), inner.names.rend());
        inner.directory =
            std::make_shared<const WalkedDirectory>(std::move(name), identity, current.directory);
        inner.belowLength = below.size();
        below_ = std::move(below);
        stack_.push_back(std::move(inner));  // `current` is not used past this
        // The deepest are held; the one that falls out is opened again
        // when the walk comes back up to it.
        while (stack_.size() - firstOpen_ > HeldOpen) HostWalkClose(stack_[firstOpen_++].handle);
        continue;
      }
      case HostEntry::RegularFile: {
        std::string path = PathOf(below);
        // A name that makes the file an archive needs no look inside: it is
        // opened once, when its walk comes, as the file found here.
        if (namedArchive_ != nullptr && namedArchive_(name)) {
          step = WalkStep{WalkStep::Kind::Archive, std::move(path), std::move(below), 0};
          step.file = WalkedFile{root_, current.directory, std::move(name), identity};
          return true;
        }
        HostFile file;
        int error = HostWalkOpenFile(current.handle, name, identity, file);
        if (error == ENOENT) continue;  // vanished
        if (error == 0) {
          const bool archive = isArchive_(file, error);
          HostClose(file);
          if (error == 0) {
            step = WalkStep{archive ? WalkStep::Kind::Archive : WalkStep::Kind::NotArchive, std::move(path),
                            std::move(below), 0};
            if (archive) step.file = WalkedFile{root_, current.directory, std::move(name), identity};
            return true;
          }
        }
        step = WalkStep{WalkStep::Kind::Unreadable, std::move(path), std::move(below), error};
        step.regularFile = true;
        return true;
      }
      default:
        continue;  // links, pipes, devices, sockets, and what vanished
    }
  }
  return false;
}
