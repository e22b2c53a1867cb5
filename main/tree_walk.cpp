/*
 * Walks a directory tree depth first without recursion and tells archives from other regular files
 * by their content. Each call to Next resumes from the stack of partly read directories and runs
 * until it has one step to report. The walk leaves the reading of files to the test it was
 * constructed with.
 */
#include "main/tree_walk.h"

#include <algorithm>
#include <cstdint>

#include "host/host.h"
#include "kelpo/kelpo.h"
#include "main/windows_names.h"

ArchiveTest ContentArchiveTest(std::function<bool(const std::string& path)> salvageFinds) {
  return [salvageFinds = std::move(salvageFinds)](const std::string& path) {
    HostFile file;
    if (HostOpenRead(path, file) != 0) return false;
    uint8_t start[kelpo::ArchiveStartBytes];
    size_t got = 0;
    uint64_t size = 0;
    bool sized = HostRegularFileSize(file, size);
    // A read may give fewer bytes than asked, so it repeats until the buffer is full; at the end
    // of a short file, what was read is still tested.
    while (got < sizeof start) {
      long n = HostRead(file, start + got, sizeof start - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    HostClose(file);
    if (!sized) return false;
    if (kelpo::StartsLikeArchive(std::string_view(reinterpret_cast<const char*>(start), got), size)) return true;
    return salvageFinds != nullptr && size > 0 && salvageFinds(path);
  };
}

TreeWalk::TreeWalk(std::string root, ArchiveTest isArchive) : root_(std::move(root)), isArchive_(std::move(isArchive)) {}

std::string TreeWalk::PathOf(const std::string& below) const {
  if (below.empty()) return root_;
  // A root of "/" and "a" give "/a", not "//a". Without the empty check, npos + 1 would wrap to 0
  // and match an empty root's size.
  if (!root_.empty() && LastPathSeparator(root_) + 1 == root_.size()) return root_ + below;
  return root_ + "/" + below;
}

bool TreeWalk::Next(WalkStep& step) {
  if (rootPending_) {
    rootPending_ = false;
    Open top;
    if (int error = HostListDirectory(root_, top.names)) {
      step = WalkStep{WalkStep::Kind::Unreadable, root_, "", error};
      return true;
    }
    std::sort(top.names.rbegin(), top.names.rend());
    stack_.push_back(std::move(top));
  }
  while (!stack_.empty()) {
    Open& current = stack_.back();
    if (current.names.empty()) {
      stack_.pop_back();
      continue;
    }
    std::string below = current.below.empty() ? current.names.back() : current.below + "/" + current.names.back();
    // Taken off before the entry is examined, so an unreadable directory is reported once and the
    // next call goes on to its sibling.
    current.names.pop_back();
    std::string path = PathOf(below);
    switch (HostEntryKind(path)) {
      case HostEntry::Directory: {
        Open inner{below, {}};
        if (int error = HostListDirectory(path, inner.names)) {
          step = WalkStep{WalkStep::Kind::Unreadable, path, below, error};
          return true;
        }
        std::sort(inner.names.rbegin(), inner.names.rend());
        // Growing the vector may move its elements, which would leave `current` dangling.
        stack_.push_back(std::move(inner));  // `current` is not used past this
        continue;
      }
      case HostEntry::RegularFile: {
        WalkStep::Kind kind = isArchive_(path) ? WalkStep::Kind::Archive : WalkStep::Kind::NotArchive;
        step = WalkStep{kind, std::move(path), std::move(below), 0};
        return true;
      }
      default:
        continue;  // links, pipes, devices, sockets, and what vanished
    }
  }
  return false;
}
