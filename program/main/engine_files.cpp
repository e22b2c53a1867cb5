// Where the engine puts a member's file: its name and path in the archive's
// folder or the target, the run's registry of the files it made (so a later
// member never replaces one), and the archive's folder, made as its first
// file is about to be and claimed by identity.
#include <cerrno>
#include <string>

#include "program/host/host.h"
#include "program/main/engine.h"
#include "program/main/output_file.h"
#include "program/main/unshown_files.h"
#include "program/windows/windows_names.h"

namespace {

// How many numbered names a member may try before its file counts as one
// that cannot be created.
constexpr unsigned MostNumberedNames = 100000;

}  // namespace

using kelpo::Outcome;

std::string Engine::PathOf(const std::string& name) const {
  if (archive_ != nullptr && !archive_->folder.empty()) return archive_->folder + "/" + name;
  return options_.directory ? *options_.directory + "/" + name : name;
}

int Engine::DirectoryNow() const {
  if (archive_ != nullptr && !archive_->folder.empty()) return folder_ >= 0 ? folder_ : HostCurrentDirectory;
  return directory_;
}

std::string Engine::CreatedName(const std::string& name) const {
  if (archive_ != nullptr && !archive_->folder.empty()) return folder_ >= 0 ? name : PathOf(name);
  return byPath_ ? PathOf(name) : name;
}

void Engine::RememberMade(const std::string& path) {
  // Kept only where a later member may meet it: the classic run asks
  // instead, in memory that does not grow with the members.
  if (options_.renameTakenNames) made_.Add(path);
}

bool Engine::MadeByThisRun(const std::string& name) const {
  return options_.renameTakenNames && made_.Has(PathOf(name));
}

int Engine::MakeFile(const std::string& name, bool replace, int& file) {
  if (options_.unshown != nullptr) return options_.unshown->Create(DirectoryNow(), CreatedName(name), replace, file, unshown_);
  return replace ? HostCreateAt(DirectoryNow(), CreatedName(name), file)
                 : HostCreateNewAt(DirectoryNow(), CreatedName(name), file);
}

bool Engine::NamesAreMemberBytes() const {
  // Unless made a name of this machine's: read as code page 437, or made
  // one Windows keeps.
  return !options_.cp437 && !NamesForWindows;
}

MemberFile Engine::FileFor(const std::string& name, bool memberBytes) const {
  return {name, PathOf(name), memberBytes};
}

int Engine::CreateUnlessMadeByThisRun(const kelpo::MemberHeader& h, MemberFile& made, int& file, bool& numbered) {
  numbered = false;
  if (!MadeByThisRun(made.name)) return MakeFile(made.name, false, file);
  numbered = true;
  // A file this run made is never replaced by a later member: this one gets
  // the first of NAME (2).EXT, NAME (3).EXT, ... that this run has not made.
  // One there before the run is a name in the way like any other, so a
  // second run over the same archive makes the same files as the first.
  const std::string taken = made.name;
  std::string name;
  unsigned n = 2;
  // A bound, so that the search ends whatever the run has made.
  while (MadeByThisRun(name = NumberedName(taken, n)) && n < MostNumberedNames) ++n;
  made = FileFor(name, made.memberBytes);
  if (MadeByThisRun(name)) return EEXIST;
  const int error = MakeFile(name, false, file);
  // Told once the file is made; one replaced instead is told by the loop.
  if (error == 0) told_.MemberRenamed(h, made, Renamed::TakenByThisRun);
  return error;
}

bool Engine::FolderReady(const kelpo::MemberHeader& header) {
  if (archive_->folder.empty() || folder_ >= 0) return true;
  if (folderError_ == 0) {
    // Made once, as the archive's first file is about to be, and held from
    // then on: whatever is put under its name later redirects nothing.
    const bool below = !byPath_ && !archive_->folderBelow.empty();
    folderError_ = HostMakeFolderAt(below ? directory_ : HostCurrentDirectory,
                                    below ? archive_->folderBelow : archive_->folder, folder_, madeFolders_);
    // A folder that another archive of the run took under another name
    // (one that differs in case, a short name of a long one) is that
    // archive's: two archives never write into one folder.
    folderIdentity_ = {};
    if (folderError_ == 0 && HostDirectoryIdentity(folder_, folderIdentity_) == 0 &&
        !made_.ClaimFolder(folderIdentity_, archive_)) {
      HostCloseDirectory(folder_);
      madeFolders_.made.clear();
      folderError_ = EEXIST;
    }
    if (folderError_ == 0) return true;
    folder_ = -1;
    Tell({Step::Folder, {Outcome::WriteFailed, folderError_}, &header, archive_->folder});
  }
  return false;
}
