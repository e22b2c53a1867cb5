#include "program/main/archive_folder.h"

#include <vector>

#include "program/main/output_file.h"
#include "program/windows/windows_names.h"

namespace {

// `name` below `parent`; an empty parent is the current directory.
std::string Join(const std::string& parent, const std::string& name) {
  if (parent.empty()) return name;
  if (LastPathSeparator(parent) + 1 == parent.size()) return parent + name;
  return parent + "/" + name;
}

}  // namespace

std::string ArchiveFolders::Key(const std::string& path) {
  // A Windows file system takes names that differ only in case for one:
  // there PAC and pac are one folder, and so are Ä and ä.
  return HostNameKey(path);
}

std::string FolderNameOf(std::string_view archive) {
  size_t slash = LastPathSeparator(archive);
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view last = archive.substr(start);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(archive);
  // Only a real extension goes: one to three letters or digits ("V1.0
  // final293" keeps its name whole).
  std::string_view extension = last.substr(dot + 1);
  if (extension.empty() || extension.size() > 3) return std::string(archive);
  for (char c : extension) {
    const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alphanumeric) return std::string(archive);
  }
  std::string_view stem = last.substr(0, dot);
  if (stem == "." || stem == "..") return std::string(archive);
  return std::string(archive.substr(0, start)) + std::string(stem);
}

ArchiveFolders::ArchiveFolders(std::string target, std::function<HostEntry(const std::string&)> kindOf)
    : target_(std::move(target)), kindOf_(std::move(kindOf)) {}

HostEntry ArchiveFolders::KindOf(const std::string& path) const {
  if (auto known = kinds_.find(path); known != kinds_.end()) return known->second;
  HostEntry kind = HostEntry::Missing;
  const size_t slash = LastPathSeparator(path);
  auto parent = slash == std::string::npos || slash == 0 ? kinds_.end() : kinds_.find(path.substr(0, slash));
  if (parent == kinds_.end() || parent->second != HostEntry::Missing) kind = kindOf_(path);
  kinds_.emplace(path, kind);
  return kind;
}

std::string ArchiveFolders::FreeName(const std::string& parent, const std::string& base,
                                     const std::set<std::string>& avoid, const std::set<std::string>& avoidToo) const {
  for (unsigned n = 1;; ++n) {
    std::string name = n == 1 ? base : NumberedName(base, n);
    std::string path = Join(parent, name);
    HostEntry kind = KindOf(path);
    if ((kind == HostEntry::Missing || kind == HostEntry::Directory) && avoid.count(Key(path)) == 0 &&
        avoidToo.count(Key(path)) == 0) {
      return name;
    }
  }
}

ArchiveFolders::Folder ArchiveFolders::For(std::string_view archive) {
  std::vector<std::string> parts;
  std::string name = FolderNameOf(archive);
  for (size_t from = 0; from <= name.size();) {
    size_t slash = name.find_first_of(NamesForWindows ? "/\\" : "/", from);
    if (slash == std::string::npos) slash = name.size();
    // Empty steps ("A//B") and "." steps name no folder of their own, and a
    // ".." step would lead out of the target.
    std::string part = name.substr(from, slash - from);
    // On Windows a drive ("C:" of "C:DOCS") or a device's name is no
    // folder's name.
    if (NamesForWindows) part = ToWindowsFolderName(part);
    if (!part.empty() && part != "." && part != "..") parts.push_back(part);
    from = slash + 1;
  }
  if (parts.empty()) parts.push_back("_");
  Folder folder;
  std::string path = target_;
  std::string wanted = target_;
  std::string below;
  const std::set<std::string> none;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    wanted = Join(wanted, parts[i]);
    std::string free = last ? FreeName(path, parts[i], given_, parents_) : FreeName(path, parts[i], given_, none);
    path = Join(path, free);
    below = Join(below, free);
    if (!last) parents_.insert(Key(path));
  }
  given_.insert(Key(path));
  folder.path = path;
  folder.below = below;
  folder.wanted = wanted;
  folder.suffixed = path != wanted;
  return folder;
}
