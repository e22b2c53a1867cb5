// The engine under the library's walk, shared by the classic and the modern
// run: what is done with each member the walk meets (the sink it decodes
// into, its file and the questions about it, the hand-off to the worker
// threads) and what the voice is told of it; the hand-off to the worker
// threads and the order it keeps are in program/main/engine_workers.cpp.
#include "program/main/engine.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

#include "program/host/host.h"
#include "kelpo/members.h"
#include "program/main/local_time.h"
#include "program/main/member_selection.h"
#include "program/main/output_file.h"
#include "program/main/pending_files.h"
#include "program/main/stops.h"
#include "program/main/unshown_files.h"
#include "program/windows/windows_names.h"

namespace {

using kelpo::Outcome;

constexpr int StandardInput = 0;
constexpr int StandardOutput = 1;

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

}  // namespace

int Engine::PipeSink::Write(const uint8_t* bytes, size_t count) {
  int error = HostWriteAll(StandardOutput, bytes, count);
  failed = failed || error != 0;
  return error;
}

Engine::Engine(const EngineOptions& options, kelpo::ArchiveReader& reader, Voice& voice)
    : options_(options), reader_(reader), voice_(voice) {
  voice_.SpeakFor(this);
  if (options_.mode != RunMode::Extract) return;
  if (options_.restoreDates) LoadLocalTimeRules();
  // Opened once: every file of the run is made in this very directory.
  directory_ = options_.directoryHandle;
  if (directory_ < 0 && HostOpenDirectory(options_.directory.value_or("."), directory_) == 0) ownsDirectory_ = true;
  if (directory_ < 0) {
    // Not to be opened (the current directory removed, say): each create
    // then fails, or not, by path, as it would have.
    directory_ = HostCurrentDirectory;
    byPath_ = true;
  }
}

Engine::~Engine() {
  voice_.SpeakFor(nullptr);
  if (pending_ != nullptr) SetConsoleHook(nullptr, nullptr);
  delete pending_;
  if (ownsDirectory_) HostCloseDirectory(directory_);
}

void Engine::Tell(const Problem& problem) {
  // The run has stopped at a full disk: that was its one message.
  if (diskFull_ || !Settled()) return;
  voice_.ProblemMet(problem);
  if (options_.stopAtFullDisk && problem.status.outcome == Outcome::WriteFailed &&
      (problem.status.detail == ENOSPC || problem.status.detail == EDQUOT)) {
    diskFull_ = true;
  }
  if (pending_ != nullptr) pending_->AbandonOnHeldSignal();
}

bool Engine::Selected(std::string_view name) { return options_.selection == nullptr || options_.selection->Selects(name); }

kelpo::MemberAnswer Engine::SkipIt() {
  handled_ = Handled::Skip;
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
  told_.MemberVerdict(h, r.verdict);
}

void Engine::FileDone(const kelpo::MemberHeader& h) {
  // The file gets the member's own date; fields that make no real date leave
  // it as writing left it.
  if (options_.restoreDates) DateOutputFile(file_->descriptor(), h);
  if (int error = file_->Close()) Tell({Step::Close, {Outcome::WriteFailed, error}, &h, madeFile_.path});
  file_.reset();
}

kelpo::MemberAnswer Engine::ExtractMember(const kelpo::MemberHeader& h) {
  told_.MemberBegins(h);
  if (Ended()) return kelpo::MemberAnswer::Stop();
  const kelpo::SafeName named = FileNameOf(std::string(h.Name()), options_.cp437);
  if (!kelpo::IsFileName(named.name)) {
    told_.MemberSkipped(h, Skipped::NoFileName);
    return SkipIt();
  }
  MemberFile made = FileFor(named.name, NamesAreMemberBytes());
  if (named.renamed) told_.MemberRenamed(h, made, Renamed::ForTheFileSystem);
  // Nothing of the archive can be made without its folder.
  if (!FolderReady(h)) {
    stoppedHere_ = true;
    return kelpo::MemberAnswer::Stop();
  }
  // A name that is free is taken at once. Anything of that name counts, even
  // one that could not be read: it would otherwise be truncated without a
  // word. The question and -o/-n concern only files there before the run.
  int file;
  bool numbered = false;
  int createError = CreateUnlessMadeByThisRun(h, made, file, numbered);
  while (createError == EEXIST) {
    Answer answer{options_.overwrite == OverwritePolicy::Always ? Answer::Kind::Replace : Answer::Kind::Skip};
    // An archive on standard input leaves no answer to read.
    if (options_.overwrite == OverwritePolicy::Ask && !archive_->standardInput) answer = told_.AskOverwrite(h, made);
    if (answer.kind == Answer::Kind::Rename) {
      // A new name given instead is a member name like any other: only its
      // last component counts, made the name the file system stores, and it
      // may be in use too, even by a file of this run.
      const kelpo::SafeName typed = TypedFileName(answer.name);
      if (kelpo::IsFileName(typed.name)) {
        made = FileFor(typed.name, false);
        if (typed.renamed) told_.MemberRenamed(h, made, Renamed::ForTheFileSystem);
        createError = CreateUnlessMadeByThisRun(h, made, file, numbered);
        continue;
      }
    }
    if (answer.kind != Answer::Kind::Replace && answer.kind != Answer::Kind::ReplaceAll) {
      told_.MemberSkipped(h, options_.overwrite == OverwritePolicy::Never ? Skipped::Kept : Skipped::Declined);
      return SkipIt();
    }
    createError = MakeFile(made.name, true, file);
    if (createError == 0 && numbered) told_.MemberRenamed(h, made, Renamed::TakenByThisRun);
    // A name still in use once replaced is a failure to create, not a new
    // question: the replace was the answer.
    if (createError == EEXIST) break;
  }
  const std::string path = made.path;
  if (createError != 0) {
    Tell({Step::Create, {Outcome::WriteFailed, createError}, &h, path});
    return SkipIt();
  }
  RememberMade(path);
  // A stop lets the line of a file made for it finish, so the two go together.
  if (unshown_ != 0 && !options_.unshown->AheadOfLines()) options_.unshown->LineComing();
  const uint64_t held = std::exchange(unshown_, 0);
  told_.FileMade(h, made, held);
  if (held != 0) {
    // The file was made before its line: it stays only once the line is
    // out, and the walk ends with a line that could not be shown. Made
    // ahead of its line, it is put in place by the voice that shows it.
    if (outputFailed_) {
      HostClose(file);
      options_.unshown->TakeBack(held);
      return kelpo::MemberAnswer::Stop();
    }
    if (int error = options_.unshown->AheadOfLines() ? 0 : options_.unshown->Shown(held)) {
      HostClose(file);
      Tell({Step::Create, {Outcome::WriteFailed, error}, &h, path});
      return SkipIt();
    }
    // Under its own name from here on: nothing takes it back.
    if (!options_.unshown->AheadOfLines()) fileKept_ = true;
  }
  file_.emplace();
  file_->Adopt(file);
  madeFile_ = made;
  handled_ = Handled::File;
  // The tap gets the bytes the file gets.
  if (options_.tap != nullptr) tap_ = options_.tap->Tap(h);
  if (tap_ == nullptr) return kelpo::MemberAnswer::DecodeInto(*file_);
  tee_.emplace(*file_, *tap_);
  return kelpo::MemberAnswer::DecodeInto(*tee_);
}

void Engine::JobDecoded(const kelpo::MemberResult& r) {
  PendingFiles::Job* job = std::exchange(job_, nullptr);
  if (r.verdict == Verdict::Ok) {
    job->setTime = options_.restoreDates;
    job->timeAfterFailedWrite = !options_.stopsAtFirstFailure;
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
  if (options_.renameTakenNames) made_.Remove(job->path);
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

kelpo::MemberAnswer Engine::MemberMet(const kelpo::MemberFound& m) {
  if (Ended()) return kelpo::MemberAnswer::Stop();
  member_ = m.header;
  const kelpo::MemberHeader& h = member_;
  handled_ = Handled::Skip;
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
  if (m.overBudget && options_.mode != RunMode::List && Selected(name)) {
    handled_ = Handled::OverBudget;
    return kelpo::MemberAnswer::DecodeInto(nothing_);
  }
  lastMember_ = name;
  if (!Selected(lastMember_)) return SkipIt();
  ++members_;
  if (options_.mode == RunMode::List) {
    told_.MemberBegins(h);
    StopIfEnded();
    // A listing decodes a member only for the tap, and says nothing of how
    // that went but to the tap.
    if (options_.tap != nullptr && !m.unsupported && !m.overBudget && !Ended()) tap_ = options_.tap->Tap(h);
    if (tap_ == nullptr) return SkipIt();
    handled_ = Handled::Listed;
    return kelpo::MemberAnswer::DecodeInto(*tap_);
  }
  if (m.unsupported) {
    Tell({Step::Method, {Outcome::UnknownMethod, h.method}, &h});
    handled_ = Handled::Unsupported;
    return kelpo::MemberAnswer::DecodeInto(nothing_);
  }
  switch (options_.mode) {
    case RunMode::Test:
      told_.MemberBegins(h);
      handled_ = Handled::Test;
      if (options_.tap != nullptr) tap_ = options_.tap->Tap(h);
      return kelpo::MemberAnswer::DecodeInto(tap_ != nullptr ? *tap_ : nothing_);
    case RunMode::Pipe:
      told_.MemberBegins(h);
      pipe_.failed = false;
      handled_ = Handled::Pipe;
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
  switch (handled_) {
    case Handled::OverBudget:
      Tell({Step::Overlap, {}, &r.header});
      break;
    case Handled::Unsupported:
      if (r.finishOutcome != Outcome::Ok) Tell({Step::Skip, {r.finishOutcome, r.finishError}, &r.header});
      told_.MemberVerdict(r.header, r.verdict);
      break;
    case Handled::Test:
      Report(r);
      if (tap_ != nullptr && !Ended()) options_.tap->Tapped(r.header, r.verdict, -1, {}, {});
      break;
    case Handled::Listed:
      // A member cut short is told at the archive's end, as a listing tells
      // it; a failure that ends the walk is told as a skip's.
      if (!Ended()) {
        const bool sound = r.verdict == Verdict::Ok && !r.cutShort;
        options_.tap->Tapped(r.header, sound ? Verdict::Ok : Verdict::Damaged, -1, {}, {});
      }
      break;
    case Handled::Pipe:
      Report(r);
      // Nothing more can be piped once standard output has failed.
      if (pipe_.failed) pipeFailed_ = true;
      break;
    case Handled::File:
      Report(r);
      FileDone(r.header);
      if (tap_ != nullptr && !Ended()) options_.tap->Tapped(r.header, r.verdict, DirectoryNow(), CreatedName(madeFile_.name), madeFile_.path);
      break;
    case Handled::Job:
      JobDecoded(r);
      break;
    case Handled::Skip:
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
    } else if (HostRemoveMadeFolders(folder_, madeFolders_)) {
      made_.ReleaseFolder(folderIdentity_);
    }
    if (archive.keepFolder != nullptr) {
      *archive.keepFolder = folder_;
    } else {
      HostCloseDirectory(folder_);
    }
  }
  folder_ = -1;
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
  told_.ArchiveBegins(archive, openError);
  if (openError != 0) return;
  uint64_t size = 0;
  readsMayWait_ = !options_.salvage && !source.KnownSize(size);
  kelpo::WalkOptions options;
  options.salvage = options_.salvage;
  options.cutShortIsDamage = options_.cutShortIsDamage;
  options.stopAtFailure = options_.stopsAtFirstFailure;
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
  if (inMember && (handled_ == Handled::Skip || handled_ == Handled::Listed)) Tell({Step::Skip, {e.outcome, e.error}, &member_});
  if (options_.salvage && !e.chainWalked) {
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
