// -j: the walkers, their engines and voices, and the run's thread showing
// what they say in archive order.
#include "program/main/parallel_run.h"

#include <memory>

#include "program/host/host.h"
#include "program/main/member_selection.h"
#include "program/main/modern_voice.h"
#include "program/main/parallel_walk.h"
#include "program/main/progress_line.h"
#include "program/main/unshown_files.h"

unsigned JobsFor(const ModernRun& command, const std::vector<Planned>& archives) {
  unsigned jobs = command.jobs == 0 ? HostUsableCores() : command.jobs;
  if (jobs > archives.size()) jobs = static_cast<unsigned>(archives.size());
  // Archives inside archives are walked in the turn of the one they lie in.
  if (jobs <= 1 || command.mode == RunMode::Pipe || command.nested) return 1;
  for (const Planned& planned : archives) {
    if (planned.archive.standardInput || (command.mode == RunMode::Extract && planned.archive.folder.empty())) return 1;
  }
  if (command.mode == RunMode::Extract && command.overwrite == OverwritePolicy::Ask) {
    for (const Planned& planned : archives) {
      if (HostEntryKind(planned.archive.folder) != HostEntry::Missing) return 1;
    }
  }
  return jobs;
}

bool WalkJobs(unsigned jobs, const ModernRun& command, const EngineOptions& shared, std::vector<Planned>& archives,
              MemberSelection& selection, ModernVoice& voice, ProgressLine& progress,
              bool& stoppedAtFullDisk) {
  struct Walker {
    Walker(const MemberSelection& s, const EngineOptions& e) : selection(s), options(e) {}
    MemberSelection selection;
    EngineOptions options;
    kelpo::ArchiveReader reader;
  };
  std::vector<std::unique_ptr<Walker>> walkers;
  for (unsigned i = 0; i < jobs; ++i) {
    walkers.push_back(std::make_unique<Walker>(selection, shared));
    Walker& w = *walkers.back();
    if (!w.reader.Allocated()) return false;
    w.options.selection = &w.selection;
    // The archives walked at once take the cores that workers would.
    w.options.workers = false;
  }
  // A voice per archive, so that its status, counts and JSON are its own.
  std::vector<std::unique_ptr<ModernVoice>> voices(archives.size());
  // Which archives' walks a full disk stopped: the run ends with the first
  // of them, as it would one archive after another.
  std::vector<char> fullDisk(archives.size(), 0);
  auto walk = [&](unsigned worker, size_t i, ArchiveStream& stream) {
    Walker& w = *walkers[worker];
    voices[i] = std::make_unique<ModernVoice>(command, w.selection);
    ModernVoice& own = *voices[i];
    own.CountArchives();  // more than one archive: always a run that counts them
    own.WriteInto(&stream, &voice);
    // The folder stays open until the archive is shown: its files are put
    // in place there as their lines are.
    archives[i].archive.keepFolder = &archives[i].folderHandle;
    Engine engine(w.options, w.reader, own);
    engine.Walk(archives[i].archive);
    fullDisk[i] = engine.StoppedAtFullDisk();
  };
  auto closeFolder = [&](size_t i) {
    HostCloseDirectory(archives[i].folderHandle);
    archives[i].folderHandle = -1;
  };
  auto show = [&](const ArchiveStream::Piece& piece) { return voice.Show(piece); };
  size_t shown = 0;
  auto finished = [&](size_t i) {
    ++shown;
    closeFolder(i);
    voice.TakeOver(*voices[i]);
    voices[i].reset();
    progress.Update(i + 1);
    if (fullDisk[i]) stoppedAtFullDisk = true;
    return !voice.OutputEnded() && !stoppedAtFullDisk;
  };
  WalkInParallel(archives.size(), jobs, walk, show, finished);
  // Those after the one where the run stopped were never shown.
  voice.NotRead(archives.size() - shown);
  // The files of lines never shown, in archives after the one where the run
  // stopped, go back.
  if (shared.unshown != nullptr) shared.unshown->TakeBackAll();
  for (size_t i = 0; i < archives.size(); ++i) closeFolder(i);
  // A pattern went unused only when it found nothing in any walker's
  // archives.
  for (const auto& w : walkers) selection.TakeUsed(w->selection);
  return true;
}
