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
#include "host/host.h"
#include "main/command_line.h"
#include "main/run_files.h"

class Engine;
class PendingFiles;
class UnshownFiles;
struct RecordedMember;

// One archive to walk, as the command line named it.
struct ArchiveToOpen {
  std::string path;   // what is opened
  std::string spelt;  // what the user wrote, for messages
  bool standardInput = false;
  // The folder of its own that the archive's members go into, when the run
  // extracts several archives; empty for the run's directory. The engine
  // makes it when the archive's first file is about to be made, each
  // component without following a link, relative to the run's directory
  // (by `folderBelow`, the same folder relative to it, when given), holds
  // it open while the archive is walked, and removes it again when it is
  // left empty.
  std::string folder{};
  std::string folderBelow{};
  // Opens the archive, when it is not to be opened by `path`: 0 and the
  // descriptor, which the engine closes, or an errno value.
  std::function<int(int& descriptor)> open{};
  // When set, the folder the engine made is left open here at the end of
  // the walk, for the caller to close (files of it still to be put in
  // place); else the engine closes it.
  int* keepFolder = nullptr;
  // Found by a walk of -r, or named under it, and taken for an archive by
  // its content or its name: such a file that proves no archive is a
  // damaged one.
  bool judged = false;
};

class MemberSelection;

// Sees the bytes of the selected members as the engine decodes them, and is
// told of each once it is done: the run's way into archives inside archives
// (main/nested_walk.h), kept out of the engine's own loop.
class MemberTap {
 public:
  virtual ~MemberTap() = default;
  // Before a selected member is decoded: a sink that gets its bytes too, or
  // null. A listing, which decodes nothing, decodes a member into the sink
  // given for it alone and says nothing of how that went.
  virtual kelpo::Sink* Tap(const kelpo::MemberHeader& header) = 0;
  // Once the member decoded into Tap's sink has its verdict (when extracted,
  // once its file is closed: made as `fileName` in `directory`, shown as
  // `path`; else -1 and empty names).
  virtual void Tapped(const kelpo::MemberHeader& header, kelpo::Verdict verdict, int directory,
                      const std::string& fileName, const std::string& path) = 0;
};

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
  bool salvage = false;  // search past damage (WalkSalvaging)
  // A member whose data the end of the file cuts off is damage whatever its
  // CRC says; otherwise the header after it tells.
  bool cutShortIsDamage = false;
  // The voice ends the run at its first failure: a file whose write failed
  // is then never dated.
  bool stopsAtFirstFailure = false;
  // Whether small members' files may go to worker threads; off where the
  // run walks several archives at once, each on a thread of its own.
  bool workers = true;
  // A file that this run created is never replaced by a later member: that
  // one is written as NAME.2 (or .3, ...), and the voice told (Step::Renamed).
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
  // (ShownOnceCreated): the files are held there until the voice has shown
  // their lines, and taken back at a stop before then. Null where every line
  // comes before its file (the classic run).
  UnshownFiles* unshown = nullptr;
  // The registry of the files and folders the run made, shared by every
  // engine of the run (the walkers of -j); null: the engine keeps its own.
  RunFiles* runFiles = nullptr;
};

// The step of the walk where a problem arose.
enum class Step {
  Skip,          // skipping a member's data
  Decode,        // decoding it: status is what Decode gave (CrcMismatch included)
  Finish,        // handing on its last bytes, or a worker's write of them
  Create,        // creating its file: status.detail is the errno
  Close,         // closing its file
  Method,        // its method is one this version cannot unpack
  Overlap,       // salvage: not decoded, to keep the walk within its budget
  PassedOver,    // salvage: a stretch of bytes that holds no member
  MarkerDamaged, // salvage: the member's marker byte is damaged; it is recovered all the same
  InsideMember,  // salvage: its header starts `length` bytes inside the data of the member before it
  Carry,         // salvage: its first bytes repeat the last literal of a member the walk does not know
  CloseArchive,  // closing the archive after the walk
  Renamed,       // its name was taken by a file this run made: path is the file it got instead
  Folder,        // making the archive's folder (path) failed: status.detail is the errno
};

struct Problem {
  Step step;
  kelpo::Status status{};
  const kelpo::MemberHeader* member = nullptr;  // the member it concerns, if any
  std::string path{};                           // Create, Close: the file's path
  uint64_t offset = 0, length = 0;              // PassedOver: the stretch
  bool afterAMember = false;                    // PassedOver: damage, not a stub before the first member
  // Carry: Depends, or Unknown when salvage has decoded too much to tell.
  kelpo::Salvage::Carry carry = kelpo::Salvage::Carry::Independent;
};

// Why a member was not extracted, though selected.
enum class Skipped { Declined, NoFileName };

using kelpo::Verdict;

// How a walk over an archive ended.
struct ArchiveEnd {
  enum class How {
    NotRead,       // the reader could not start on it: status says why
    Chain,         // NextHeader gave `status` for `header`: a sound end or damage
    Stopped,       // a member's failure left nothing to walk on from
    OutputFailed,  // standard output failed: the run ends with this archive
    Salvaged,      // the salvage walk reached its end
  };
  How how = How::Chain;
  kelpo::Status status{};
  kelpo::MemberHeader header{};
  bool endMarkerSeen = false;
  std::string lastMember{};  // the name of the last header read, selected or not
  bool lastCutShort = false; // the last decoded member was cut off by the end of the file
  int members = 0;           // selected members
  // Salvaged: what the walk found at its end, whether it passed over damage,
  // and the stretches it passed over, as offset and length. ReadFailed:
  // a read of the archive failed, and status says why.
  enum class Found { Marker, EndOfFile, Damaged, NoMember, ReadFailed };
  Found found = Found::EndOfFile;
  bool damaged = false;
  std::vector<std::pair<uint64_t, uint64_t>> skipped{};
};

// The words of a run: one call per event of the walk. A voice may end the
// process inside any call; the engine has then left the files and the
// console as a run that ended there leaves them.
class Voice {
 public:
  virtual ~Voice() = default;
  // An archive begins; `openError` is 0 or the errno of opening it, when no
  // other call follows for this archive.
  virtual void ArchiveBegins(const ArchiveToOpen& archive, int openError) = 0;
  // A selected member, before anything is done with it (not one whose
  // method cannot be unpacked, unless only listed); in extraction, with
  // ShownOnceCreated, only once its file is created.
  virtual void MemberShown(const kelpo::MemberHeader& header) = 0;
  // True for a voice whose line of an extracted member names the file
  // created: the member is shown once its file is, after any question.
  virtual bool ShownOnceCreated() const { return false; }
  // Its name is in use: true to replace what stands there. `fileName` is
  // the name as it stands on disk, which several members may come to.
  virtual bool AskOverwrite(const kelpo::MemberHeader& header, const std::string& fileName) = 0;
  // After AskOverwrite said no: the name the user gave the file instead, or
  // empty to skip the member. The engine reduces it as a member's name.
  virtual std::string NewName() { return {}; }
  virtual void MemberSkipped(const kelpo::MemberHeader& header, Skipped why) = 0;
  // Its file is created under `fileName` instead of its own name, which the
  // file system cannot keep (on Windows: a device's name, a dot at the end).
  virtual void MemberRenamed(const kelpo::MemberHeader& header, const std::string& fileName) = 0;
  virtual void ProblemMet(const Problem& problem) = 0;
  // Once a member is decoded, or found to be one that cannot be.
  virtual void MemberVerdict(const kelpo::MemberHeader& header, Verdict verdict) = 0;
  virtual void ArchiveEnds(const ArchiveEnd& end) = 0;
  // After MemberShown of a member whose file was made first and is held in
  // `files` as `id`, at `path`, for `bytes` of the member: the voice tells
  // `files` once the line is on the console. 0, or the errno of putting the
  // file in place, which is then taken back.
  virtual int LineShownFor(UnshownFiles& files, uint64_t id, const std::string& path, uint64_t bytes);
  // True once the voice can show nothing more: the run ends.
  virtual bool OutputFailed() const { return false; }

 protected:
  // A write of the voice's own failed. Before the voice says so, the engine
  // takes back the files that the console never got to when the failure
  // raised a signal held back meanwhile: that signal then ends the process,
  // as the write would have without the workers.
  void WriteFailed();

 private:
  friend class Engine;
  Engine* engine_ = nullptr;  // the engine that tells this voice, while it does
};

// Whether threads beside the run's own pay: when a core is idle for them
// (HostHasIdleCore). KELPO_THREADS=0 in the environment says no and
// KELPO_THREADS=1 yes, whatever the cores, so that a test can have either
// way run on any machine. Both the reader's own thread and the workers
// below follow it.
bool ThreadsPay();

// Whether the walk can go on to the next header after a member's decode,
// finish or skip gave `outcome`: the library's kelpo::WalkGoesOn, but for a
// member cut off by the end of the file, after which the next header is
// read to report the archive's end.
bool MemberWalkGoesOn(kelpo::Outcome outcome);

// Runs archives one after another with one reader and one voice; the worker
// threads, once started, serve every archive after.
class Engine {
 public:
  Engine(const EngineOptions& options, kelpo::ArchiveReader& reader, Voice& voice);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Walks one archive into the voice, from its beginning to its end.
  void Walk(const ArchiveToOpen& archive);
  // True once the output failed: nothing more can be shown.
  bool Ended() const { return pipeFailed_ || diskFull_ || voice_.OutputFailed(); }
  // True once a write failed for want of space and the run stopped.
  bool StoppedAtFullDisk() const { return diskFull_; }

 private:
  void WalkOpened(const ArchiveToOpen& archive);
  void WalkChain(ArchiveEnd& end, bool readsMayWait);
  void WalkSalvaging(kelpo::FileSource& source, ArchiveEnd& end);
  bool Selected(std::string_view name);
  // Hands the member to the mode's routine; false when the walk cannot go on.
  bool HandleMember(const kelpo::MemberHeader& header);
  bool Skip(const kelpo::MemberHeader& header);
  bool DecodeInto(const kelpo::MemberHeader& header, kelpo::Sink& sink, const RecordedMember* recorded);
  // The listing's decode of a member for o_.tap, which says nothing of its
  // verdict.
  bool DecodeForTap(const kelpo::MemberHeader& header, kelpo::Sink& sink);
  // With `recorded`, the member is decoded already, into memory.
  bool ExtractMember(const kelpo::MemberHeader& header, const RecordedMember* recorded = nullptr);
  // Hands a small member's file to the workers; false when the member is
  // not one for them, and nothing is done.
  bool HandToWorkers(const kelpo::MemberHeader& header);
  // Shows the oldest member that the workers are done with, with its
  // failures; false when there is none (with `wait`: when none is pending).
  bool CommitOldest(bool wait);
  // Commits every pending member: the voice shows them before anything
  // that follows.
  void Settle();
  // Before an event that is not a commit: settles first. False when the
  // output failed meanwhile, and the event never comes to be.
  bool Settled();
  void Tell(const Problem& problem);
  std::string PathOf(const std::string& name) const;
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
  int CreateUnlessMadeByThisRun(const kelpo::MemberHeader& header, std::string& name, int& file, bool& numbered);
  bool MadeByThisRun(const std::string& name) const;
  // Creates `name` in the archive's directory, as HostCreateAt does when
  // `replace`, else as HostCreateNewAt; held in o_.unshown, as unshown_,
  // when there is one.
  int MakeFile(const std::string& name, bool replace, int& file);
  friend class Voice;
  void VoiceWriteFailed();
  static void ConsoleHook(void* engine, bool ending);

  const EngineOptions& o_;
  kelpo::ArchiveReader& reader_;
  Voice& voice_;
  bool pipeFailed_ = false;
  bool diskFull_ = false;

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
  // run's registry (o_.runFiles), or the engine's own.
  RunFiles ownFiles_;
  RunFiles& made_ = o_.runFiles != nullptr ? *o_.runFiles : ownFiles_;

  // The archive being walked.
  const ArchiveToOpen* archive_ = nullptr;
  std::string lastMember_;
  bool lastCutShort_ = false;
  // The selected members of this archive that the walk reached: those
  // handed to the workers whose files a stop took back are not among them.
  int members_ = 0;
  // Salvage, for the member being handled: whether its first bytes depend
  // on an unknown member before it, and, once decoded, whether it came out
  // sound (which tells the walk whether to trust its packed size).
  kelpo::Salvage::Carry carry_ = kelpo::Salvage::Carry::Independent;
  bool lastSound_ = false;
  // The verdict of the member decoded last, for o_.tap.
  Verdict lastVerdict_ = Verdict::Ok;
  // Set while a salvage that found no member walks the header chain
  // instead: a member cut short is then damage, as in any chain walk.
  bool chainAfterSalvage_ = false;

  // The file just made, held in o_.unshown until its line is shown; 0 for
  // none.
  uint64_t unshown_ = 0;

  // Null until the workers are started, which is at most once.
  PendingFiles* pending_ = nullptr;
  int smallMembers_ = 0;
  // True while a pending member is shown: what the voice says then is about
  // that member, and nothing is settled before it.
  bool committing_ = false;
};
