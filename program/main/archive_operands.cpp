// The archives of a modern run, from its ARCHIVE operands.
#include "program/main/archive_operands.h"

#include <algorithm>
#include <memory>

#include "program/host/host.h"
#include "kelpo/kelpo.h"
#include "kelpo/members.h"
#include "program/main/archive_folder.h"
#include "program/main/archive_name.h"
#include "program/main/console_text.h"
#include "program/main/tree_walk.h"
#include "program/windows/windows_names.h"

namespace {

std::string LastComponent(const std::string& path) {
  size_t slash = LastPathSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name that only ARC archives bear: .ARC, .ARK or .SDN, in any case. A
// walked file so named is an archive even when its content does not start
// like one: one that does not open as an archive is damaged, not passed
// over. (.PAK is not among them: other formats use it too.)
bool NamedLikeAnArchive(const std::string& path) {
  const std::string name = LastComponent(path);
  if (name.size() < 5 || name[name.size() - 4] != '.') return false;
  std::string extension = name.substr(name.size() - 3);
  for (char& c : extension) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return extension == "ARC" || extension == "ARK" || extension == "SDN";
}

// A file a walk took for an archive.
ArchiveToOpen Judged(const std::string& path, const std::string& spelt) {
  ArchiveToOpen archive{path, spelt, false};
  archive.judged = true;
  return archive;
}

}  // namespace

bool ExpandArchive(const ModernRun& command, const std::string& operand, std::vector<Planned>& into,
                   const OperandReport& report) {
  if (operand == "-") {
    into.push_back({{"-", "-", true}, "-"});
    return true;
  }
  std::function<bool(HostFile)> salvageFinds;
  if (command.recursive && command.salvage) {
    // A self-extracting program: salvage finds a member behind its stub.
    salvageFinds = [](HostFile file) {
      kelpo::FileSource source;
      source.Borrow(file);
      uint64_t size = 0;
      if (source.Seek(0) != 0 || !source.KnownSize(size)) return false;
      kelpo::Salvage salvage(source);
      return salvage.Search(0) < size;
    };
  }
  const ArchiveTest content = ContentArchiveTest(salvageFinds);
  // Under -r a file named, by itself or by a pattern, is judged as a walk
  // judges the files it finds, so that `find ... -exec kelpo -r {} +` counts
  // what a walk does: an archive by its content or its name, else passed
  // over and counted. A file that cannot be read is left to the walk of
  // the archive, which says why.
  auto judge = [&](const std::string& path, const std::string& spelt, const std::string& folderKey) {
    bool archive = NamedLikeAnArchive(path);
    HostFile file;
    if (!archive && HostOpenRead(path, file) == 0) {
      int readError = 0;
      archive = content(file, readError) || readError != 0;
      HostClose(file);
    } else {
      archive = true;
    }
    if (archive) {
      into.push_back({Judged(path, spelt), folderKey});
    } else {
      report.notArchive(path);
    }
  };
  if (command.recursive && HostFollowedEntryKind(operand) == HostEntry::Directory) {
    TreeWalk walk(operand, content, NamedLikeAnArchive);
    auto opener = std::make_shared<WalkedOpener>();
    WalkStep step;
    while (walk.Next(step)) {
      switch (step.kind) {
        case WalkStep::Kind::Archive: {
          // Opened later as the file the walk found, never by its path.
          ArchiveToOpen archive = Judged(step.path, step.path);
          archive.open = [file = std::move(step.file), opener](int& descriptor) {
            return opener->Open(file, descriptor);
          };
          into.push_back({std::move(archive), step.below});
          break;
        }
        case WalkStep::Kind::NotArchive:
          report.notArchive(step.path);
          break;
        case WalkStep::Kind::Unreadable:
          report.problem(PathToConsole(step.path), WalkErrorText(step.error));
          if (step.regularFile) report.notRead(1);
          break;
      }
    }
    return true;
  }
  std::string last = LastComponent(operand);
  if (kelpo::HasWildcards(last)) {
    std::string prefix = operand.substr(0, operand.size() - last.size());
    std::vector<std::string> names;
    if (int error = HostListDirectory(prefix.empty() ? "." : prefix, names)) {
      report.problem(PathToConsole(operand), HostErrorText(error));
      return false;
    }
    std::sort(names.begin(), names.end());
    bool any = false;
    for (const std::string& name : names) {
      if (!kelpo::MatchesPattern(last, name) || !HostIsRegularFile(prefix + name)) continue;
      if (command.recursive) {
        judge(prefix + name, prefix + name, name);
      } else {
        into.push_back({{prefix + name, prefix + name, false}, name});
      }
      any = true;
    }
    if (!any) report.problem(PathToConsole(operand), "no archive matches");
    return any;
  }
  // A name that exists as given is opened as given, so /dev/stdin and a
  // process substitution work; otherwise the classic name rules apply.
  std::string path = HostNameExists(operand) ? operand : ArchivePath(FormArchiveNames(operand).given);
  if (command.recursive && HostIsRegularFile(path)) {
    judge(path, operand, LastComponent(path));
  } else {
    into.push_back({{path, operand, false}, LastComponent(path)});
  }
  return true;
}

void GiveFolders(const ModernRun& command, std::vector<Planned>& archives,
                 const std::function<void(const std::string& folder, const std::string& wanted,
                                          const std::string& spelt)>& suffixed) {
  ArchiveFolders folders(command.directory ? *command.directory : "");
  for (Planned& planned : archives) {
    if (planned.archive.standardInput) continue;  // extracts into the target itself
    ArchiveFolders::Folder folder = folders.For(planned.folderKey);
    planned.archive.folder = folder.path;
    planned.archive.folderBelow = folder.below;
    if (folder.suffixed) suffixed(folder.path, folder.wanted, planned.archive.spelt);
  }
}
