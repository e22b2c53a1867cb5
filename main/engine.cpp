// The engine under the library's walk, shared by the classic and the modern
// run: what is done with each member the walk meets (the sink it decodes
// into, its file and the questions about it, the hand-off to the worker
// threads) and what the voice is told of it.
#include "main/engine.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/host.h"
#include "kelpo/members.h"
#include "main/local_time.h"
#include "main/member_selection.h"
#include "main/output_file.h"
#include "main/pending_files.h"
#include "main/stops.h"
#include "main/unshown_files.h"
#include "main/windows_names.h"

namespace {

using kelpo::Outcome;

constexpr int StandardInput = 0;
constexpr int StandardOutput = 1;

// Small members worth handing to the workers come in runs: the workers are
// started only at the fourth, so that an archive of a few members never pays
// for them.
constexpr int SmallMembersBeforeWorkers = 4;

// How many numbered names a member may try before its file counts as one
// that cannot be created.
constexpr unsigned MostNumberedNames = 100000;

// The carry of a member as the voice is told it.
kelpo::Salvage::Carry CarryOf(kelpo::CarryDepends carry) {
  return carry == kelpo::CarryDepends::Yes ? kelpo::Salvage::Carry::Depends : kelpo::Salvage::Carry::Unknown;
}

// A member's outcome as the Status the voice is told: its detail is the
// errno, the code width or the CRC flag that the outcome stands with.
kelpo::Status StatusOf(const kelpo::MemberResult& r) {
  switch (r.outcome) {
    case Outcome::ReadFailed:
    case Outcome::SeekFailed:
    case Outcome::WriteFailed:
      return {r.outcome, r.error};
    case Outcome::BadCodeWidth:
      return {r.outcome, r.codeWidth};
    case Outcome::LongerThanHeader:
    case Outcome::ShorterThanHeader:
      return {r.outcome, r.crcFailed ? 1 : 0};
    case Outcome::UnknownMethod:
      return {r.outcome, r.header.method};
    default:
      return {r.outcome};
  }
}

// The key under which a file this run made is kept. A Windows file system
// takes names that differ only in the case of a to z for one name: there
// README.TXT and readme.txt are one file, which a later member must not
// replace either.
std::string MadeKey(const std::string& path) {
  if (!NamesForWindows) return path;
  std::string key = path;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

}  // namespace

bool ThreadsPay() {
  if (const char* forced = std::getenv("KELPO_THREADS")) {
    if (std::strcmp(forced, "0") == 0) return false;
    if (std::strcmp(forced, "1") == 0) return true;
  }
  return HostHasIdleCore();
}

int Engine::PipeSink::Write(const uint8_t* bytes, size_t count) {
  int error = HostWriteAll(StandardOutput, bytes, count);
  failed = failed || error != 0;
  return error;
}

void Voice::WriteFailed() {
  if (engine_ != nullptr) engine_->VoiceWriteFailed();
}

int Voice::LineShownFor(UnshownFiles& files, uint64_t id, const std::string&, uint64_t) { return files.Shown(id); }

Engine::Engine(const EngineOptions& options, kelpo::ArchiveReader& reader, Voice& voice)
    : o_(options), reader_(reader), voice_(voice) {
  voice_.engine_ = this;
  if (o_.mode != RunMode::Extract) return;
  if (o_.restoreDates) LoadLocalTimeRules();
  // Opened once: every file of the run is made in this very directory.
  directory_ = o_.directoryHandle;
  if (directory_ < 0 && HostOpenDirectory(o_.directory.value_or("."), directory_) == 0) ownsDirectory_ = true;
  if (directory_ < 0) {
    // Not to be opened (the current directory removed, say): each create
    // then fails, or not, by path, as it would have.
    directory_ = HostCurrentDirectory;
    byPath_ = true;
  }
}

Engine::~Engine() {
  voice_.engine_ = nullptr;
  if (pending_ != nullptr) SetConsoleHook(nullptr, nullptr);
  delete pending_;
  if (ownsDirectory_) HostCloseDirectory(directory_);
}

void Engine::VoiceWriteFailed() {
  if (pending_ != nullptr) pending_->AbandonOnHeldSignal();
  if (o_.unshown != nullptr) o_.unshown->AfterFailedWrite();
}

void Engine::ConsoleHook(void* engine, bool ending) {
  Engine* run = static_cast<Engine*>(engine);
  if (run->pending_ == nullptr) return;
  if (run->committing_) {
    // A stop while a member is shown: every member after it goes back, and
    // this one too unless its line is out.
    if (ending) run->pending_->Abandon();
    return;
  }
  run->Settle();
}

bool Engine::Settled() {
  if (pending_ == nullptr || committing_) return true;
  // The members before it are shown first; when that fails the output, the
  // walk has ended with them.
  bool failedBefore = voice_.OutputFailed();
  Settle();
  return !voice_.OutputFailed() || failedBefore;
}

void Engine::Tell(const Problem& problem) {
  // The run has stopped at a full disk: that was its one message.
  if (diskFull_) return;
  if (!Settled()) return;
  voice_.ProblemMet(problem);
  if (o_.stopAtFullDisk && problem.status.outcome == Outcome::WriteFailed &&
      (problem.status.detail == ENOSPC || problem.status.detail == EDQUOT)) {
    diskFull_ = true;
  }
  if (pending_ != nullptr) pending_->AbandonOnHeldSignal();
}

bool Engine::Selected(std::string_view name) { return o_.selection == nullptr || o_.selection->Selects(name); }

std::string Engine::PathOf(const std::string& name) const {
  if (archive_ != nullptr && !archive_->folder.empty()) return archive_->folder + "/" + name;
  return o_.directory ? *o_.directory + "/" + name : name;
}

int Engine::DirectoryNow() const {
  if (archive_ != nullptr && !archive_->folder.empty()) return folder_ >= 0 ? folder_ : HostCurrentDirectory;
  return directory_;
}

std::string Engine::CreatedName(const std::string& name) const {
  if (archive_ != nullptr && !archive_->folder.empty()) return folder_ >= 0 ? name : PathOf(name);
  return byPath_ ? PathOf(name) : name;
}

bool Engine::MadeByThisRun(const std::string& name) const {
  return o_.renameTakenNames && created_.count(MadeKey(PathOf(name))) != 0;
}

int Engine::MakeFile(const std::string& name, bool replace, int& file) {
  if (o_.unshown != nullptr) return o_.unshown->Create(DirectoryNow(), CreatedName(name), replace, file, unshown_);
  return replace ? HostCreateAt(DirectoryNow(), CreatedName(name), file)
                 : HostCreateNewAt(DirectoryNow(), CreatedName(name), file);
}

int Engine::CreateUnlessMadeByThisRun(const kelpo::MemberHeader& h, std::string& name, int& file, bool& numbered) {
  numbered = false;
  if (!MadeByThisRun(name)) return MakeFile(name, false, file);
  numbered = true;
  // A file this run made is never replaced by a later member: this one gets
  // the first of NAME (2).EXT, NAME (3).EXT, ... that this run has not made.
  // One there before the run is a name in the way like any other, so a
  // second run over the same archive makes the same files as the first.
  const std::string taken = name;
  unsigned n = 2;
  // A bound, so that the search ends whatever the run has made.
  while (MadeByThisRun(name = NumberedName(taken, n)) && n < MostNumberedNames) ++n;
  if (MadeByThisRun(name)) return EEXIST;
  const int error = MakeFile(name, false, file);
  // Told once the file is made; one replaced instead is told by the loop.
  if (error == 0) Tell({Step::Renamed, {}, &h, PathOf(name)});
  return error;
}

kelpo::MemberAnswer Engine::SkipIt() {
  answer_ = Answer::Skip;
  return kelpo::MemberAnswer::Skip();
}

void Engine::StopIfEnded() {
  if (Ended()) walk_->Stop();
}

void Engine::Report(const kelpo::MemberResult& r, const kelpo::Status* written) {
  const kelpo::MemberHeader& h = r.header;
  // The file-size limit ends a process with SIGXFSZ unless that signal is
  // ignored; a block the reader wrote from a thread of its own met it there,
  // held back, so the run raises it here, as its own write would have.
  if (r.outcome == Outcome::WriteFailed && r.error == EFBIG) HostRaise(SIGXFSZ);
  // The finish's failure alone, after a sound decode, is told as the finish's.
  const bool finishAlone =
      r.finishOutcome != Outcome::Ok && r.outcome == r.finishOutcome && r.error == r.finishError;
  if (r.carry != kelpo::CarryDepends::No) {
    Problem problem{Step::Carry, {}, &h};
    problem.carry = CarryOf(r.carry);
    Tell(problem);
  } else if (r.outcome != Outcome::Ok && !finishAlone) {
    Tell({Step::Decode, StatusOf(r), &h});
  }
  // A member decoded into memory was all in the buffer: the file did not
  // cut it off.
  lastCutShort_ = written == nullptr && r.cutShort;
  const kelpo::Status finished = written != nullptr ? *written : kelpo::Status{r.finishOutcome, r.finishError};
  if (!finished.ok()) Tell({Step::Finish, finished, &h});
  if (Settled()) voice_.MemberVerdict(h, r.verdict);
}

void Engine::FileDone(const kelpo::MemberHeader& h) {
  // The file gets the member's own date; fields that make no real date leave
  // it as writing left it.
  if (o_.restoreDates) DateOutputFile(file_->descriptor(), h);
  if (int error = file_->Close()) Tell({Step::Close, {Outcome::WriteFailed, error}, &h, path_});
  file_.reset();
}

kelpo::MemberAnswer Engine::ExtractMember(const kelpo::MemberHeader& h) {
  const std::string member(h.Name());
  if (!Settled()) return kelpo::MemberAnswer::Stop();
  const bool shownFirst = !voice_.ShownOnceCreated();
  if (shownFirst) voice_.MemberShown(h);
  const kelpo::SafeName named = FileNameOf(member, o_.cp437);
  if (!kelpo::IsFileName(named.name)) {
    // A voice that shows a member once its file is created shows this one
    // by its skip alone.
    if (Settled()) voice_.MemberSkipped(h, Skipped::NoFileName);
    return SkipIt();
  }
  if (named.renamed && Settled()) voice_.MemberRenamed(h, named.name);
  // Nothing of the archive can be made without its folder.
  if (!FolderReady(h)) {
    stoppedHere_ = true;
    return kelpo::MemberAnswer::Stop();
  }
  std::string name = named.name;
  // A name that is free is taken at once. Anything of that name counts, even
  // one that could not be read: it would otherwise be truncated without a
  // word. The question and -o/-n concern only files there before the run.
  int file;
  bool numbered = false;
  int createError = CreateUnlessMadeByThisRun(h, name, file, numbered);
  while (createError == EEXIST) {
    bool replace = o_.overwrite == OverwritePolicy::Always;
    // An archive on standard input leaves no answer to read.
    if (o_.overwrite == OverwritePolicy::Ask && !archive_->standardInput) {
      replace = Settled() && voice_.AskOverwrite(h, name);
      if (!replace) {
        // A new name given instead is a member name like any other: only
        // its last component counts, made the name the file system stores,
        // and it may be in use too, even by a file of this run.
        const kelpo::SafeName typed = TypedFileName(voice_.NewName());
        if (kelpo::IsFileName(typed.name)) {
          if (typed.renamed && Settled()) voice_.MemberRenamed(h, typed.name);
          name = typed.name;
          createError = CreateUnlessMadeByThisRun(h, name, file, numbered);
          continue;
        }
      }
    }
    if (!replace) {
      if (Settled()) voice_.MemberSkipped(h, Skipped::Declined);
      return SkipIt();
    }
    createError = MakeFile(name, true, file);
    if (createError == 0 && numbered) Tell({Step::Renamed, {}, &h, PathOf(name)});
    // A name still in use once replaced is a failure to create, not a new
    // question: the replace was the answer.
    if (createError == EEXIST) break;
  }
  const std::string path = PathOf(name);
  if (createError != 0) {
    Tell({Step::Create, {Outcome::WriteFailed, createError}, &h, path});
    return SkipIt();
  }
  // Kept only where a later member may meet it: the classic run asks
  // instead, in memory that does not grow with the members.
  if (o_.renameTakenNames) created_.insert(MadeKey(path));
  // A stop lets the line of a file made for it finish, so the two go together.
  if (unshown_ != 0 && !o_.unshown->AheadOfLines()) o_.unshown->LineComing();
  if (!shownFirst && Settled()) voice_.MemberShown(h);
  if (unshown_ != 0) {
    // The file was made before its line: it stays only once the line is
    // out, and the walk ends with a line that could not be shown.
    const uint64_t held = std::exchange(unshown_, 0);
    if (voice_.OutputFailed()) {
      HostClose(file);
      o_.unshown->TakeBack(held);
      return kelpo::MemberAnswer::Stop();
    }
    if (int error = voice_.LineShownFor(*o_.unshown, held, path, h.unpackedSize)) {
      HostClose(file);
      Tell({Step::Create, {Outcome::WriteFailed, error}, &h, path});
      return SkipIt();
    }
    // Under its own name from here on: nothing takes it back.
    if (!o_.unshown->AheadOfLines()) fileKept_ = true;
  }
  file_.emplace();
  file_->Adopt(file);
  path_ = path;
  name_ = name;
  answer_ = Answer::File;
  // The tap gets the bytes the file gets.
  if (o_.tap != nullptr) tap_ = o_.tap->Tap(h);
  if (tap_ == nullptr) return kelpo::MemberAnswer::DecodeInto(*file_);
  tee_.emplace(*file_, *tap_);
  return kelpo::MemberAnswer::DecodeInto(*tee_);
}

std::optional<kelpo::MemberAnswer> Engine::HandToWorkers(const kelpo::MemberFound& m) {
  const kelpo::MemberHeader& h = m.header;
  // Stored members whose bytes are all read already: decoding one reads
  // nothing, so it can neither fail nor be told apart from the skip that a
  // declined question would make. A salvage walk goes its own way.
  if (o_.salvage || o_.tap != nullptr || (h.method != 1 && h.method != 2) ||
      h.packedSize > PendingFiles::LargestMember || !m.buffered) {
    return std::nullopt;
  }
  // A renamed member is told of as it is extracted, on the run's own thread.
  const kelpo::SafeName file = FileNameOf(std::string(h.Name()), o_.cp437);
  if (!kelpo::IsFileName(file.name) || file.renamed) return std::nullopt;
  const std::string& name = file.name;
  // A name this run has taken already goes the plain way, to a new name;
  // so does the first file of a folder still to be made.
  if (MadeByThisRun(name) || (!archive_->folder.empty() && folder_ < 0)) return std::nullopt;
  if (pending_ == nullptr) {
    if (!o_.workers || ++smallMembers_ != SmallMembersBeforeWorkers || !ThreadsPay()) return std::nullopt;
    pending_ = PendingFiles::Make(o_.unshown);
    if (pending_ == nullptr) return std::nullopt;
    SetConsoleHook(ConsoleHook, this);
  }
  while (pending_->Full()) CommitOldest(true);
  // The walk has ended with the member just shown.
  if (Ended()) return kelpo::MemberAnswer::Stop();
  PendingFiles::Job* job = pending_->Take(h, DirectoryNow(), CreatedName(name), PathOf(name));
  if (job == nullptr) return std::nullopt;
  if (o_.renameTakenNames) created_.insert(MadeKey(PathOf(name)));
  job_ = job;
  answer_ = Answer::Job;
  return kelpo::MemberAnswer::DecodeInto(job->memory);
}

void Engine::JobDecoded(const kelpo::MemberResult& r) {
  PendingFiles::Job* job = std::exchange(job_, nullptr);
  if (r.verdict == Verdict::Ok) {
    job->setTime = o_.restoreDates;
    job->timeAfterFailedWrite = !o_.stopsAtFirstFailure;
    pending_->Submit();
    while (CommitOldest(false)) {
    }
    // An interrupt, a hang-up or a termination held back meanwhile ends the
    // run here, once the files that the console never got to are taken back.
    pending_->AbandonOnStopSignal();
    return;
  }
  // Not sound (its CRC, its size): the file made for the workers goes, and
  // the member takes the plain way after every member before it, with the
  // bytes decoded already.
  std::string bytes;
  bytes.swap(job->memory.bytes);
  if (o_.renameTakenNames) created_.erase(MadeKey(job->path));
  pending_->Withdraw();
  Settle();
  if (Ended()) return;
  const kelpo::MemberAnswer answer = ExtractMember(r.header);
  if (answer.action == kelpo::MemberAnswer::Action::Stop) {
    walk_->Stop();
    return;
  }
  if (answer.action != kelpo::MemberAnswer::Action::Decode) return;
  kelpo::Status written;
  if (!bytes.empty()) {
    if (int error = file_->Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
      written = {Outcome::WriteFailed, error};
    }
  }
  Report(r, &written);
  FileDone(r.header);
}

bool Engine::CommitOldest(bool wait) {
  PendingFiles::Job* job = pending_->Oldest(wait);
  if (job == nullptr) return false;
  committing_ = true;
  const kelpo::MemberHeader header = job->header;
  const std::string path = job->path;
  const int writeError = job->writeError;
  const int closeError = job->closeError;
  const bool sizeLimitHit = job->sizeLimitHit;
  if (o_.unshown != nullptr) o_.unshown->LineComing();
  voice_.MemberShown(header);
  // A line that could not be shown takes its file back with it.
  const bool shown = !voice_.OutputFailed();
  if (!shown) pending_->AbandonOnHeldSignal();
  if (!pending_->Empty()) pending_->Retire(shown);
  if (sizeLimitHit) pending_->EndAtSizeLimit();
  // As ExtractMember reports: the write of the member's bytes, then the
  // close; the date was set as the options say.
  if (writeError != 0) Tell({Step::Finish, {Outcome::WriteFailed, writeError}, &header});
  voice_.MemberVerdict(header, writeError != 0 ? Verdict::Damaged : Verdict::Ok);
  if (closeError != 0) Tell({Step::Close, {Outcome::WriteFailed, closeError}, &header, path});
  committing_ = false;
  // The walk ends with this member: those after it go back, and count as
  // never reached, as a run without the workers never reaches them.
  if (voice_.OutputFailed() || diskFull_) members_ -= static_cast<int>(pending_->Abandon());
  return true;
}

void Engine::Settle() {
  if (pending_ == nullptr) return;
  while (CommitOldest(true)) {
  }
  pending_->Release();
}

kelpo::MemberAnswer Engine::MemberMet(const kelpo::MemberFound& m) {
  if (Ended()) return kelpo::MemberAnswer::Stop();
  member_ = m.header;
  const kelpo::MemberHeader& h = member_;
  answer_ = Answer::Skip;
  tee_.reset();
  tap_ = nullptr;
  // What salvage found of the member is told before it is shown, and the
  // stub before it once a member is found behind it.
  memberFound_ = true;
  if (stub_) {
    Tell(*stub_);
    stub_.reset();
  }
  if (m.markerDamaged) Tell({Step::MarkerDamaged, {}, &h});
  if (m.overlap > 0) {
    Problem inside{Step::InsideMember, {}, &h};
    inside.length = m.overlap;
    Tell(inside);
  }
  const std::string name(h.Name());
  if (m.overBudget && o_.mode != RunMode::List && Selected(name)) {
    answer_ = Answer::OverBudget;
    return kelpo::MemberAnswer::DecodeInto(nothing_);
  }
  lastMember_ = name;
  if (!Selected(lastMember_)) return SkipIt();
  ++members_;
  if (o_.mode == RunMode::List) {
    if (Settled()) voice_.MemberShown(h);
    StopIfEnded();
    // A listing decodes a member only for the tap, and says nothing of how
    // that went but to the tap.
    if (o_.tap != nullptr && !m.unsupported && !m.overBudget && !Ended()) tap_ = o_.tap->Tap(h);
    if (tap_ == nullptr) return SkipIt();
    answer_ = Answer::Listed;
    return kelpo::MemberAnswer::DecodeInto(*tap_);
  }
  if (m.unsupported) {
    Tell({Step::Method, {Outcome::UnknownMethod, h.method}, &h});
    answer_ = Answer::Unsupported;
    return kelpo::MemberAnswer::DecodeInto(nothing_);
  }
  switch (o_.mode) {
    case RunMode::Test:
      if (Settled()) voice_.MemberShown(h);
      answer_ = Answer::Test;
      if (o_.tap != nullptr) tap_ = o_.tap->Tap(h);
      return kelpo::MemberAnswer::DecodeInto(tap_ != nullptr ? *tap_ : nothing_);
    case RunMode::Pipe:
      if (Settled()) voice_.MemberShown(h);
      pipe_.failed = false;
      answer_ = Answer::Pipe;
      return kelpo::MemberAnswer::DecodeInto(pipe_);
    default:
      if (std::optional<kelpo::MemberAnswer> answer = HandToWorkers(m)) return *answer;
      // Shown after every member before it.
      Settle();
      if (Ended()) return kelpo::MemberAnswer::Stop();
      return ExtractMember(h);
  }
}

void Engine::MemberEnds(const kelpo::MemberResult& r) {
  switch (answer_) {
    case Answer::OverBudget:
      Tell({Step::Overlap, {}, &r.header});
      break;
    case Answer::Unsupported:
      if (r.finishOutcome != Outcome::Ok) Tell({Step::Skip, {r.finishOutcome, r.finishError}, &r.header});
      if (Settled()) voice_.MemberVerdict(r.header, r.verdict);
      break;
    case Answer::Test:
      Report(r);
      if (tap_ != nullptr && !Ended()) o_.tap->Tapped(r.header, r.verdict, -1, {}, {});
      break;
    case Answer::Listed:
      // A member cut short is told at the archive's end, as a listing tells
      // it; a failure that ends the walk is told as a skip's.
      if (!Ended()) {
        const bool sound = r.verdict == Verdict::Ok && !r.cutShort;
        o_.tap->Tapped(r.header, sound ? Verdict::Ok : Verdict::Damaged, -1, {}, {});
      }
      break;
    case Answer::Pipe:
      Report(r);
      // Nothing more can be piped once standard output has failed.
      if (pipe_.failed) pipeFailed_ = true;
      break;
    case Answer::File:
      Report(r);
      FileDone(r.header);
      if (tap_ != nullptr && !Ended()) o_.tap->Tapped(r.header, r.verdict, DirectoryNow(), CreatedName(name_), path_);
      break;
    case Answer::Job:
      JobDecoded(r);
      break;
    case Answer::Skip:
      break;
  }
  // Members with the workers hold the signals that stop a run back: a
  // read that may wait is made with none pending, so that an interrupt
  // meanwhile ends the run at once.
  if (readsMayWait_) Settle();
  tee_.reset();
  tap_ = nullptr;
  StopIfEnded();
}

void Engine::PassedOver(const kelpo::Stretch& s) {
  stretches_.emplace_back(s.offset, s.length);
  Problem passed{Step::PassedOver};
  passed.offset = s.offset;
  passed.length = s.length;
  passed.afterAMember = !s.beforeFirst;
  // What stands before the first member is a self-extracting program's
  // stub, not damage, told once a member is found behind it.
  if (s.beforeFirst && !memberFound_) {
    stub_ = passed;
  } else {
    Tell(passed);
  }
}

void Engine::Walk(const ArchiveToOpen& archive) {
  archive_ = &archive;
  folder_ = -1;
  folderError_ = 0;
  fileKept_ = false;
  WalkOpened(archive);
  // The workers are done with the folder only once settled.
  if (folder_ >= 0) {
    Settle();
    // An archive that wrote no file leaves no folder of its own; one that
    // kept a file there has nothing to remove.
    if (fileKept_) {
      madeFolders_.made.clear();
    } else {
      HostRemoveMadeFolders(folder_, madeFolders_);
    }
    if (archive.keepFolder != nullptr) {
      *archive.keepFolder = folder_;
    } else {
      HostCloseDirectory(folder_);
    }
  }
  folder_ = -1;
}

bool Engine::FolderReady(const kelpo::MemberHeader& header) {
  if (archive_->folder.empty() || folder_ >= 0) return true;
  if (folderError_ == 0) {
    // Made once, as the archive's first file is about to be, and held from
    // then on: whatever is put under its name later redirects nothing.
    const bool below = !byPath_ && !archive_->folderBelow.empty();
    folderError_ = HostMakeFolderAt(below ? directory_ : HostCurrentDirectory,
                                    below ? archive_->folderBelow : archive_->folder, folder_, madeFolders_);
    if (folderError_ == 0) return true;
    folder_ = -1;
    Tell({Step::Folder, {Outcome::WriteFailed, folderError_}, &header, archive_->folder});
  }
  return false;
}

void Engine::WalkOpened(const ArchiveToOpen& archive) {
  lastMember_.clear();
  lastCutShort_ = false;
  members_ = 0;
  stoppedHere_ = false;
  memberFound_ = false;
  stub_.reset();
  stretches_.clear();
  // Counted afresh in each archive: in a tree of archives of a few members
  // each, settling the workers at every archive's end costs more than they
  // save.
  smallMembers_ = 0;
  kelpo::FileSource source;
  int openError = 0;
  int opened = -1;  // the descriptor that archive.open gave
  // A terminal holds no archive: reading it would only wait for typing.
  if (archive.standardInput && HostIsTerminal(StandardInput)) {
    openError = ENOTTY;
  } else if (archive.standardInput) {
    source.Borrow(StandardInput);
  } else if (archive.open) {
    int descriptor = -1;
    openError = archive.open(descriptor);
    if (openError == 0) {
      source.Borrow(descriptor);
      opened = descriptor;
    }
  } else {
    openError = source.Open(archive.path);
  }
  // Closed however the walk ends.
  struct Closer {
    int descriptor;
    ~Closer() {
      if (descriptor >= 0) HostClose(descriptor);
    }
  } closer{opened};
  if (Settled()) voice_.ArchiveBegins(archive, openError);
  if (openError != 0) return;
  uint64_t size = 0;
  readsMayWait_ = !o_.salvage && !source.KnownSize(size);
  kelpo::WalkOptions options;
  options.salvage = o_.salvage;
  options.cutShortIsDamage = o_.cutShortIsDamage;
  options.stopAtFailure = o_.stopsAtFirstFailure;
  kelpo::Walk walk(reader_, options);
  walk_ = &walk;
  ArchiveEnd end = EndOf(walk.Run(source, *this));
  walk_ = nullptr;
  file_.reset();
  // What follows is shown after every member before it.
  if (!Settled() || (end.how != ArchiveEnd::How::Salvaged && Ended())) end.how = ArchiveEnd::How::OutputFailed;
  end.lastMember = lastMember_;
  end.lastCutShort = lastCutShort_;
  end.members = members_;
  voice_.ArchiveEnds(end);
  if (int error = source.Close()) Tell({Step::CloseArchive, {Outcome::ReadFailed, error}});
}

ArchiveEnd Engine::EndOf(const kelpo::ArchiveEnd& e) {
  using How = kelpo::ArchiveEnd::How;
  using At = kelpo::ArchiveEnd::At;
  ArchiveEnd end;
  end.reason = e.reason;
  end.notAnArchive = e.how == How::NotAnArchive;
  // A skip that failed leaves nothing to walk on from; a decoded member's
  // failure was told with its verdict.
  const bool inMember = e.at == At::Member && e.how == How::Damaged;
  if (inMember && (answer_ == Answer::Skip || answer_ == Answer::Listed)) Tell({Step::Skip, {e.outcome, e.error}, &member_});
  if (o_.salvage && !e.chainWalked) {
    end.how = ArchiveEnd::How::Salvaged;
    end.skipped = stretches_;
    end.damaged = e.damageMet;
    switch (e.how) {
      case How::Marker:
        end.found = ArchiveEnd::Found::Marker;
        break;
      case How::EndOfFile:
      case How::Stopped:
        end.found = ArchiveEnd::Found::EndOfFile;
        break;
      case How::NotAnArchive:
        end.found = ArchiveEnd::Found::NoMember;
        break;
      case How::Damaged:
        if (e.outcome == Outcome::ReadFailed || e.outcome == Outcome::SeekFailed) {
          end.found = ArchiveEnd::Found::ReadFailed;
          end.status = {e.outcome, e.error};
        } else {
          // The file ends in a stretch that was passed over.
          end.found = inMember ? ArchiveEnd::Found::EndOfFile : ArchiveEnd::Found::Damaged;
        }
        break;
    }
    return end;
  }
  if (e.at == At::Start) {
    end.how = ArchiveEnd::How::NotRead;
    end.status = {e.outcome, e.error};
  } else if (inMember || stoppedHere_) {
    end.how = ArchiveEnd::How::Stopped;
  } else {
    end.how = ArchiveEnd::How::Chain;
    end.status = {e.outcome, e.error};
    end.header = e.header;
    end.endMarkerSeen = e.how == How::Marker;
  }
  return end;
}
