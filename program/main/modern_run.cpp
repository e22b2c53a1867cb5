// The modern run's set-up: its target directory, its archives and their
// folders, the options its engines walk by, the voice, the progress line,
// and one engine walking the archives in turn, or the walkers of -j.
#include "program/main/modern_run.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program/host/host.h"
#include "kelpo/kelpo.h"
#include "kelpo/members.h"
#include "program/main/archive_operands.h"
#include "program/main/console_text.h"
#include "program/main/engine.h"
#include "program/main/local_time.h"
#include "program/main/member_selection.h"
#include "program/main/modern_voice.h"
#include "program/main/nested_walk.h"
#include "program/main/parallel_run.h"
#include "program/main/progress_line.h"
#include "program/main/run_files.h"
#include "program/main/stops.h"
#include "program/main/unshown_files.h"

namespace {

// The voices of archives inside archives, one a level, each the modern
// voice of the archive the member lies in.
class NestedVoicesOf : public NestedVoices {
 public:
  Voice& Begin(Voice& outer, const kelpo::MemberHeader& member) override {
    voices_.push_back(static_cast<ModernVoice&>(outer).BeginNested(member));
    return *voices_.back();
  }
  void End(Voice& outer, Voice& inner) override {
    static_cast<ModernVoice&>(outer).EndNested(static_cast<ModernVoice&>(inner));
    voices_.pop_back();
  }
  void NotWalked(Voice& outer, const kelpo::MemberHeader& member, int error) override {
    static_cast<ModernVoice&>(outer).NotWalked(member, error);
  }

 private:
  std::vector<std::unique_ptr<ModernVoice>> voices_;
};

// The bytes the members held along a chain of archives inside archives may
// take in memory: 64 MiB, or KELPO_NESTED_IN_MEMORY bytes when that is set,
// so that a test can take the spool's way with a small member.
size_t NestedInMemory() {
  if (const char* set = std::getenv("KELPO_NESTED_IN_MEMORY")) {
    char* end = nullptr;
    unsigned long long bytes = std::strtoull(set, &end, 10);
    if (end != set && *end == 0) return static_cast<size_t>(bytes);
  }
  return size_t{64} << 20;
}

// An archive of at least this many bytes makes the progress line count
// bytes too.
constexpr uint64_t LargeForProgress = 1 << 20;

int RunArchives(const ModernRun& command, kelpo::ArchiveReader& reader) {
  MemberSelection selection(command);
  ModernVoice voice(command, selection);
  EngineOptions options;
  // The target directory is made and opened in one go, and held open for
  // the run: every folder and file of the run is made relative to it. The
  // current directory that cannot be opened is left to the engine, which
  // then makes its files by path.
  HostDirectory target = -1;
  if (command.directory && command.mode == RunMode::Extract) {
    if (int error = HostMakeDirectoriesAt(HostCurrentDirectory, *command.directory, target)) {
      voice.ProblemLine(PathToConsole(*command.directory), HostErrorText(error), StatusFailed);
      return voice.status();
    }
  } else if (command.mode == RunMode::Extract && HostOpenDirectory(".", target) != 0) {
    target = -1;
  }
  options.directoryHandle = target;
  options.mode = command.mode;
  options.directory = command.directory;
  options.overwrite = command.overwrite;
  options.restoreDates = command.restoreDates;
  // The modern run names files as it shows their members, unless
  // --raw-names keeps the names' own bytes.
  options.cp437 = !command.rawNames;
  options.salvage = command.salvage;
  // In salvage the walk places every member itself, and a squeezed member
  // may rightly claim more than the file holds.
  options.cutShortIsDamage = !command.salvage;
  options.selection = &selection;
  options.renameTakenNames = true;
  // One registry of what the run made, whichever walker made it.
  RunFiles made;
  options.runFiles = &made;
  options.stopAtFullDisk = true;
  std::vector<Planned> archives;
  const OperandReport report{
      [&](const std::string& path) { voice.PassedOverNotArchive(path); },
      [&](const std::string& what, const std::string& reason) { voice.ProblemLine(what, reason, StatusFailed); },
      [&](uint64_t files) { voice.NotRead(files); }};
  for (const std::string& operand : command.archives) ExpandArchive(command, operand, archives, report);
  // A run over several archives (or a walk, however many it finds) counts
  // them, and one that extracts gives each a folder of its own.
  const bool several = command.recursive || command.archives.size() > 1 || archives.size() > 1;
  if (several) voice.CountArchives();
  if (several && command.mode == RunMode::Extract) {
    GiveFolders(command, archives, [&](const std::string& folder, const std::string& wanted, const std::string& spelt) {
      voice.Note("Folder " + PathToConsole(folder) + " for " + PathToConsole(spelt) + ", as " + PathToConsole(wanted) +
                 " is taken");
    });
  }
  voice.BeginRun();
  ProgressLine progress = MakeProgressLine(ProgressLine::Unit::Archives, archives.size(), command.progress, command.quiet);
  voice.ShowProgressOn(&progress);
  if (progress.Shown()) {
    // With a large file among the archives, the line says the bytes done
    // as well: archives alone would stand still while it is walked.
    std::vector<uint64_t> sizes;
    bool large = false;
    for (const Planned& planned : archives) {
      uint64_t size = 0;
      if (!planned.archive.standardInput && !HostIsRegularFile(planned.archive.path, &size)) size = 0;
      sizes.push_back(size);
      large = large || size >= LargeForProgress;
    }
    if (large) progress.CountBytes(std::move(sizes));
  }
  bool stoppedAtFullDisk = false;
  const unsigned jobs = JobsFor(command, archives);
  // Here, before any walker starts: each then only reads the zone's rules.
  if (options.mode == RunMode::Extract && options.restoreDates) LoadLocalTimeRules();
  // A member's line names the file made for it, so the file comes first;
  // until the line is out, a stop takes it back. A walk of -j writes its
  // files ahead of their lines, under temporary names.
  std::optional<UnshownFiles> unshown;
  if (command.mode == RunMode::Extract) {
    unshown.emplace(jobs > 1);
    options.unshown = &*unshown;
    voice.HoldFilesIn(&*unshown);
  }
  if (jobs > 1 && WalkJobs(jobs, command, options, archives, selection, voice, progress, stoppedAtFullDisk)) {
    // Done by the walkers.
  } else {
    NestedVoicesOf nestedVoices;
    std::optional<NestedWalk> nested;
    if (command.nested) {
      NestedOptions n;
      n.mode = command.mode;
      n.overwrite = command.overwrite;
      n.restoreDates = command.restoreDates;
      n.cp437 = options.cp437;
      n.salvage = command.salvage;
      n.unshown = options.unshown;
      n.inMemory = NestedInMemory();
      nested.emplace(n, voice, nestedVoices);
      options.tap = &*nested;
    }
    Engine engine(options, reader, voice);
    for (size_t i = 0; i < archives.size(); ++i) {
      engine.Walk(archives[i].archive);
      progress.Update(i + 1);
      // A full disk ends the whole run, every archive after too.
      if (engine.Ended()) {
        voice.NotRead(archives.size() - i - 1);
        break;
      }
    }
    stoppedAtFullDisk = engine.StoppedAtFullDisk();
  }
  progress.Finish();
  HostCloseDirectory(target);
  // Past a full disk the members after were never reached.
  for (const std::string& pattern : stoppedAtFullDisk ? std::vector<std::string>{} : selection.Unused()) {
    voice.ProblemLine(kelpo::Cp437ToShownName(pattern), "no member matches", StatusFailed);
  }
  voice.EndRun();
  return voice.status();
}

}  // namespace

int RunModern(const ModernRun& command) {
  kelpo::ArchiveReader reader({.threads = ThreadsPay()});
  if (!reader.Allocated()) {
    HostErrorStreamWrite("kelpo: not enough memory\n");
    return StatusFailed;
  }
  return RunArchives(command, reader);
}