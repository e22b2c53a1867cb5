// The engine under both runs: it walks one archive's members and lists,
// tests, pipes or extracts each selected one (creating its file with the
// overwrite question, decoding and finishing it, dating and closing it, and
// handing small members to the worker threads). What the user sees is the
// business of a Voice, which the engine tells of every event in the order
// the console must show them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelpo/kelpo.h"
#include "program/host/host.h"
#include "program/main/command_line.h"
#include "program/main/member_tap.h"
#include "program/main/pending_files.h"
#include "program/main/voice.h"
#include "program/main/run_files.h"

class MemberSelection;
class UnshownFiles;

// What the engine does with each member; the same for every archive of a run.
struct EngineOptions {
  RunMode mode = RunMode::Extract;
  std::optional<std::string> directory{};  // where files go; the current directory when absent
  // That directory held open by the caller, who made it, or -1: the engine
  // then opens `directory` (or the current one) itself. Every file is
  // created relative to it, so a directory swapped by its path during the
  // run redirects nothing.
  int directoryHandle = -1;
  OverwritePolicy overwrite = OverwritePolicy::Ask;
  bool restoreDates = true;
  bool cp437 = false;    // name files in UTF-8, reading names as code page 437
  bool salvage = false;  // search past damage (kelpo::WalkOptions::salvage)
  // A member whose data the end of the file cuts off is damage whatever its
  // CRC says; otherwise the header after it tells (kelpo::WalkOptions).
  bool cutShortIsDamage = false;
  // The voice ends the run at its first failure: a file whose write failed
  // is then never dated, and the walk gives up on a member whose data fails
  // to decode, so that its file keeps the whole blocks written before
  // (kelpo::WalkOptions::stopAtFailure).
  bool stopsAtFirstFailure = false;
  // Whether small members' files may go to worker threads; off where the
  // run walks several archives at once, each on a thread of its own.
  bool workers = true;
  // A file that this run created is never replaced by a later member: that
  // one is written as NAME (2).EXT (or (3), ...), and the voice told
  // (Renamed::TakenByThisRun).
  bool renameTakenNames = false;
  // The first write that fails for want of space (ENOSPC, EDQUOT) ends the
  // run: every write after it would fail too.
  bool stopAtFullDisk = false;
  // The members chosen; null selects every member.
  MemberSelection* selection = nullptr;
  // Sees the members' bytes (--nested); null for none. Members then never
  // go to the workers.
  MemberTap* tap = nullptr;
  // Where a voice shows a member's line only once its file is made
  // (FileMade): the files are held there until the voice has shown their
  // lines, and taken back at a stop before then. Null where every line comes
  // before its file (the classic run).
  UnshownFiles* unshown = nullptr;
  // The registry of the files and folders the run made, shared by every
  // engine of the run (the walkers of -j); null: the engine keeps its own.
  RunFiles* runFiles = nullptr;
};

// Whether threads beside the run's own pay: when a core is idle for them
// (HostHasIdleCore). KELPO_THREADS=0 in the environment says no and
// KELPO_THREADS=1 yes, whatever the cores, so that a test can have either
// way run on any machine. Both the reader's own thread and the workers
// below follow it.
bool ThreadsPay();

// Runs archives one after another with one reader and one voice; the worker
// threads, once started, serve every archive after. The library's walk
// (kelpo::Walk) goes over each archive and decides every member's verdict
// and how the archive ended; the engine listens, picks the sink of each
// member, makes its file and tells the voice.
class Engine : private kelpo::WalkListener, private VoiceListener {
 public:
  Engine(const EngineOptions& options, kelpo::ArchiveReader& reader, Voice& voice);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Walks one archive into the voice, from its beginning to its end.
  void Walk(const ArchiveToOpen& archive);
  // True once the output failed: nothing more can be shown.
  bool Ended() const { return pipeFailed_ || diskFull_ || outputFailed_; }
  // True once a write failed for want of space and the run stopped.
  bool StoppedAtFullDisk() const { return diskFull_; }

 private:
  // What the engine did with the member the walk is at.
  // Listed: a listing's member decoded for the tap alone.
  enum class Handled : uint8_t { Skip, Listed, Test, Pipe, File, Job, Unsupported, OverBudget };

  // The members' bytes, one after another, on standard output.
  class PipeSink : public kelpo::Sink {
   public:
    int Write(const uint8_t* bytes, size_t count) override;
    bool failed = false;
  };

  void WalkOpened(const ArchiveToOpen& archive);
  // The walk's events (kelpo::WalkListener).
  kelpo::MemberAnswer MemberMet(const kelpo::MemberFound& member) override;
  void MemberEnds(const kelpo::MemberResult& result) override;
  void PassedOver(const kelpo::Stretch& stretch) override;
  // The library's end of the walk as the voice is told it.
  ArchiveEnd EndOf(const kelpo::ArchiveEnd& walked);
  bool Selected(std::string_view name);
  kelpo::MemberAnswer SkipIt();
  // Everything up to the member's file being made, with its questions: the
  // answer to the walk (DecodeInto the file, Skip, or Stop).
  kelpo::MemberAnswer ExtractMember(const kelpo::MemberHeader& header);
  // A small member's file made for the workers, and the answer that decodes
  // it into their job; none when the member is not one for them.
  std::optional<kelpo::MemberAnswer> HandToWorkers(const kelpo::MemberFound& member);
  // A small member decoded for the workers: handed to them when sound, else
  // taken the plain way with its bytes.
  void JobDecoded(const kelpo::MemberResult& result);
  // Tells what the walk decided of a decoded member: its problems and its
  // verdict. `written`: the member was decoded into memory and then written
  // into its file by the engine, with that status.
  void Report(const kelpo::MemberResult& result, const kelpo::Status* written = nullptr);
  // Dates and closes the member's file once its bytes are all in.
  void FileDone(const kelpo::MemberHeader& header);
  // Ends the walk after the current member once the output failed.
  void StopIfEnded();
  // Shows the oldest member that the workers are done with, with its
  // failures; false when there is none (with `wait`: when none is pending).
  bool CommitOldest(bool wait);
  // Commits every pending member: the voice shows them before anything
  // that follows.
  void Settle();
  // Before an event that is not a commit: settles first. False when the
  // output failed meanwhile, and the event never comes to be.
  bool Settled();
  // The voice as the walk tells it, the one place that keeps the workers'
  // order: each event reaches the voice only once every member still with
  // the workers is shown, and one that the output failed meanwhile never
  // comes to be. A pending member's own events (CommitOldest) go to voice_
  // itself.
  class InTurn final : public Voice {
   public:
    explicit InTurn(Engine& engine) : engine_(engine) {}
    void ArchiveBegins(const ArchiveToOpen& archive, int openError) override;
    void MemberBegins(const kelpo::MemberHeader& header) override;
    Answer AskOverwrite(const kelpo::MemberHeader& header, const MemberFile& file) override;
    void MemberRenamed(const kelpo::MemberHeader& header, const MemberFile& file, Renamed why) override;
    void FileMade(const kelpo::MemberHeader& header, const MemberFile& file, uint64_t held) override;
    void MemberSkipped(const kelpo::MemberHeader& header, Skipped why) override;
    void ProblemMet(const Problem& problem) override;
    void MemberVerdict(const kelpo::MemberHeader& header, Verdict verdict) override;
    void ArchiveEnds(const ArchiveEnd& end) override;

   private:
    Engine& engine_;
  };
  void Tell(const Problem& problem);
  std::string PathOf(const std::string& name) const;
  // The file `name` makes in the archive's folder; `memberBytes` as MemberFile says.
  MemberFile FileFor(const std::string& name, bool memberBytes) const;
  // Whether the files named for their members keep the names' own bytes.
  bool NamesAreMemberBytes() const;
  // The directory that the archive's files are made in, and the name to
  // make `name` under there.
  int DirectoryNow() const;
  // Makes the archive's folder if it has one and it is not made yet: false,
  // with the problem told, when it cannot be.
  bool FolderReady(const kelpo::MemberHeader& header);
  std::string CreatedName(const std::string& name) const;
  // Creates a new file for `name`, unless this run made a file of that name
  // already: then the first free NAME.2, NAME.3, ..., and `name` becomes it.
  // `numbered` tells whether `name` became a numbered one.
  int CreateUnlessMadeByThisRun(const kelpo::MemberHeader& header, MemberFile& made, int& file, bool& numbered);
  bool MadeByThisRun(const std::string& name) const;
  // Keeps `path` as a file this run made, when a later member may meet it.
  void RememberMade(const std::string& path);
  // Creates `name` in the archive's directory, as HostCreateAt does when
  // `replace`, else as HostCreateNewAt; held in options_.unshown, as
  // unshown_, when there is one.
  int MakeFile(const std::string& name, bool replace, int& file);
  // The voice's output failed: the walk ends.
  void OutputFailed() override;
  static void ConsoleHook(void* engine, bool ending);

  const EngineOptions& options_;
  kelpo::ArchiveReader& reader_;
  Voice& voice_;
  InTurn told_{*this};
  bool pipeFailed_ = false;
  bool diskFull_ = false;
  bool outputFailed_ = false;

  // The target directory, open for the whole run, and whether the engine
  // opened it; when it could not be opened, files are made by path.
  int directory_ = -1;
  bool ownsDirectory_ = false;
  bool byPath_ = false;
  // The archive's own folder while it is walked, once made (or found), and
  // the directories that making it made; folderError_ is the errno of a
  // folder that could not be made, after which nothing more is tried.
  int folder_ = -1;
  HostMadeFolders madeFolders_;
  int folderError_ = 0;
  // The identity of folder_, which the archive claimed in made_.
  HostIdentity folderIdentity_{};
  // Set once a file of the archive being walked stands under its own name
  // for good (its line shown): its folder is then not empty.
  bool fileKept_ = false;
  // The files and folders this run made, in every archive's folder: the
  // run's registry (options_.runFiles), or the engine's own.
  RunFiles ownFiles_;
  RunFiles& made_ = options_.runFiles != nullptr ? *options_.runFiles : ownFiles_;

  // The archive being walked, and its walk while it runs.
  const ArchiveToOpen* archive_ = nullptr;
  kelpo::Walk* walk_ = nullptr;
  std::string lastMember_;
  bool lastCutShort_ = false;
  // The selected members of this archive that the walk reached: those
  // handed to the workers whose files a stop took back are not among them.
  int members_ = 0;
  // A pipe's read may wait for as long as its writer likes: the members
  // with the workers are settled before the walk reads on.
  bool readsMayWait_ = false;
  // Set when the engine itself ended the walk (a folder that could not be
  // made), not the output nor the archive.
  bool stoppedHere_ = false;
  // Salvage: a member has been found, and the stretch before the first one
  // (a stub), told once a member follows it; the stretches passed over.
  bool memberFound_ = false;
  std::optional<Problem> stub_;
  std::vector<std::pair<uint64_t, uint64_t>> stretches_;

  // The member the walk is at, from MemberMet to its end, and what the
  // engine did with it, with the sink answered.
  kelpo::MemberHeader member_;
  Handled handled_ = Handled::Skip;
  kelpo::CrcOnlySink nothing_;
  PipeSink pipe_;
  std::optional<kelpo::FileSink> file_;
  MemberFile madeFile_;  // file_'s name and path
  PendingFiles::Job* job_ = nullptr;  // Handled::Job: the job its bytes go into
  // The sink options_.tap gave for the member (null for none), and, for a
  // file, the sink that gets the bytes for both.
  kelpo::Sink* tap_ = nullptr;
  std::optional<TeeSink> tee_;

  // The file just made, held in options_.unshown until its line is shown;
  // 0 for none.
  uint64_t unshown_ = 0;

  // Null until the workers are started, which is at most once.
  PendingFiles* pending_ = nullptr;
  int smallMembers_ = 0;
  // True while a pending member is shown: what the voice says then is about
  // that member, and nothing is settled before it.
  bool committing_ = false;
};
