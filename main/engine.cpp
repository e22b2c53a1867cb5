// The engine's walk: the member loop shared by the classic and the modern
// run, the extraction of each member and the salvage walk; the hand-off to
// the worker threads and the order it keeps are in main/engine_workers.cpp.
#include "main/engine.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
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

// How many numbered names a member may try before its file counts as one
// that cannot be created.
constexpr unsigned MostNumberedNames = 100000;

// The members' bytes, one after another, on standard output.
class StandardOutputSink : public kelpo::Sink {
 public:
  int Write(const uint8_t* bytes, size_t count) override {
    int error = HostWriteAll(StandardOutput, bytes, count);
    failed = failed || error != 0;
    return error;
  }
  bool failed = false;
};

// A member's bytes to its own sink and to the tap's, whose failures are the
// tap's own business: only the member's sink can fail the member.
class TeeSink : public kelpo::Sink {
 public:
  TeeSink(kelpo::Sink& own, kelpo::Sink* tap) : own_(own), tap_(tap) {}
  int Write(const uint8_t* bytes, size_t count) override {
    if (tap_ != nullptr) tap_->Write(bytes, count);
    return own_.Write(bytes, count);
  }

 private:
  kelpo::Sink& own_;
  kelpo::Sink* tap_;
};

// Decoded to the end of its data, whatever the CRC or the header's size says.
bool Decoded(Outcome outcome) {
  return outcome == Outcome::Ok || outcome == Outcome::CrcMismatch || outcome == Outcome::ShorterThanHeader;
}

}  // namespace

bool MemberWalkGoesOn(Outcome outcome) {
  // A member that the end of the file cut off: the next header says so, as
  // the end of the archive, which is how the reports tell it.
  return outcome == Outcome::MemberEndsEarly || kelpo::WalkGoesOn(outcome);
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

bool Engine::Skip(const kelpo::MemberHeader& header) {
  kelpo::Status skipped = reader_.SkipMember();
  if (skipped.ok()) return true;
  Tell({Step::Skip, skipped, &header});
  return MemberWalkGoesOn(skipped.outcome);
}

bool Engine::DecodeInto(const kelpo::MemberHeader& header, kelpo::Sink& sink, const RecordedMember* recorded) {
  kelpo::Status decoded = recorded != nullptr ? recorded->decoded : reader_.Decode(sink);
  // The file-size limit ends a process with SIGXFSZ unless that signal is
  // ignored; a block the reader wrote from a thread of its own met it there,
  // held back, so the run raises it here, as its own write would have.
  if (decoded.outcome == Outcome::WriteFailed && decoded.detail == EFBIG) HostRaise(SIGXFSZ);
  // Whether the end of the file cut the member off is known only once it is
  // finished; a voice that stops at a failure must hear of it before then,
  // so that the file keeps only the whole blocks written.
  const bool cutShortIsDamage = options_.cutShortIsDamage || chainAfterSalvage_;
  const bool late = cutShortIsDamage && recorded == nullptr && Decoded(decoded.outcome);
  // A member whose first bytes repeat the last literal of a member the walk
  // does not know is a guess, whatever its CRC says.
  const bool guessed = carry_ != kelpo::Salvage::Carry::Independent &&
                       (decoded.ok() || decoded.outcome == Outcome::CrcMismatch);
  if (guessed) {
    Problem problem{Step::Carry, {}, &header};
    problem.carry = carry_;
    Tell(problem);
    decoded = {};
  }
  if (!late && !decoded.ok()) Tell({Step::Decode, decoded, &header});
  // A decoder that stopped early leaves the rest of its member unread; the
  // next header stands after all of it. A recorded member's bytes were all
  // in the buffer: the file did not cut it off.
  kelpo::Status finished = recorded != nullptr ? recorded->HandTo(sink) : reader_.FinishMember();
  lastCutShort_ = cutShortIsDamage && recorded == nullptr && reader_.MemberCutShort();
  if (late) {
    if (lastCutShort_) decoded = {Outcome::MemberEndsEarly};
    if (!decoded.ok()) Tell({Step::Decode, decoded, &header});
  }
  bool walkOn = MemberWalkGoesOn(decoded.outcome);
  Verdict verdict = guessed                                    ? Verdict::Damaged
                    : decoded.ok()                             ? Verdict::Ok
                    : decoded.outcome == Outcome::CrcMismatch ? Verdict::Crc
                                                              : Verdict::Damaged;
  if (!finished.ok() && decoded.outcome != Outcome::WriteFailed) {
    Tell({Step::Finish, finished, &header});
    if (!MemberWalkGoesOn(finished.outcome)) walkOn = false;
    if (verdict == Verdict::Ok) verdict = Verdict::Damaged;
  }
  lastSound_ = verdict == Verdict::Ok;
  lastVerdict_ = verdict;
  told_.MemberVerdict(header, verdict);
  return walkOn;
}

bool Engine::DecodeForTap(const kelpo::MemberHeader& header, kelpo::Sink& sink) {
  // A failure that ends the walk is the listing's, as a skip's would be;
  // the member's own verdict is not.
  kelpo::Status decoded = reader_.Decode(sink);
  kelpo::Status finished = reader_.FinishMember();
  // A member cut short is told at the archive's end, as a listing tells it.
  const bool sound = decoded.ok() && finished.ok() && !reader_.MemberCutShort();
  if (!MemberWalkGoesOn(decoded.outcome)) {
    Tell({Step::Skip, decoded, &header});
    return false;
  }
  if (!MemberWalkGoesOn(finished.outcome)) {
    Tell({Step::Skip, finished, &header});
    return false;
  }
  if (!Ended()) options_.tap->Tapped(header, sound ? Verdict::Ok : Verdict::Damaged, -1, {}, {});
  return true;
}

bool Engine::ExtractMember(const kelpo::MemberHeader& h, const RecordedMember* recorded) {
  told_.MemberBegins(h);
  if (Ended()) return true;
  const kelpo::SafeName named = FileNameOf(std::string(h.Name()), options_.cp437);
  if (!kelpo::IsFileName(named.name)) {
    told_.MemberSkipped(h, Skipped::NoFileName);
    return Skip(h);
  }
  MemberFile made = FileFor(named.name, NamesAreMemberBytes());
  if (named.renamed) told_.MemberRenamed(h, made, Renamed::ForTheFileSystem);
  // Nothing of the archive can be made without its folder.
  if (!FolderReady(h)) return false;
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
      return Skip(h);
    }
    createError = MakeFile(made.name, true, file);
    if (createError == 0 && numbered) told_.MemberRenamed(h, made, Renamed::TakenByThisRun);
    // A name still in use once replaced is a failure to create, not a new
    // question: the replace was the answer.
    if (createError == EEXIST) break;
  }
  const std::string& path = made.path;
  if (createError != 0) {
    Tell({Step::Create, {Outcome::WriteFailed, createError}, &h, path});
    return Skip(h);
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
      return true;
    }
    if (int error = options_.unshown->AheadOfLines() ? 0 : options_.unshown->Shown(held)) {
      HostClose(file);
      Tell({Step::Create, {Outcome::WriteFailed, error}, &h, path});
      return Skip(h);
    }
    // Under its own name from here on: nothing takes it back.
    if (!options_.unshown->AheadOfLines()) fileKept_ = true;
  }
  kelpo::FileSink sink;
  sink.Adopt(file);
  kelpo::Sink* tap = options_.tap != nullptr ? options_.tap->Tap(h) : nullptr;
  TeeSink tee(sink, tap);
  bool walkOn = DecodeInto(h, tap != nullptr ? static_cast<kelpo::Sink&>(tee) : sink, recorded);
  // The file gets the member's own date; fields that make no real date leave
  // it as writing left it.
  if (options_.restoreDates) DateOutputFile(sink.descriptor(), h);
  if (int error = sink.Close()) Tell({Step::Close, {Outcome::WriteFailed, error}, &h, path});
  if (tap != nullptr && !Ended()) options_.tap->Tapped(h, lastVerdict_, DirectoryNow(), CreatedName(made.name), path);
  return walkOn;
}

bool Engine::HandleMember(const kelpo::MemberHeader& header) {
  lastMember_ = std::string(header.Name());
  if (!Selected(lastMember_)) return Skip(header);
  ++members_;
  if (options_.mode == RunMode::List) {
    told_.MemberBegins(header);
    kelpo::Sink* tap = options_.tap != nullptr && header.method <= 9 ? options_.tap->Tap(header) : nullptr;
    if (tap == nullptr) return Skip(header);
    return DecodeForTap(header, *tap);
  }
  if (header.method > 9) {
    Tell({Step::Method, {Outcome::UnknownMethod, header.method}, &header});
    bool walkOn = Skip(header);
    told_.MemberVerdict(header, Verdict::Unsupported);
    return walkOn;
  }
  switch (options_.mode) {
    case RunMode::Test: {
      told_.MemberBegins(header);
      kelpo::CrcOnlySink sink;
      kelpo::Sink* tap = options_.tap != nullptr ? options_.tap->Tap(header) : nullptr;
      if (tap == nullptr) return DecodeInto(header, sink, nullptr);
      bool walkOn = DecodeInto(header, *tap, nullptr);
      if (!Ended()) options_.tap->Tapped(header, lastVerdict_, -1, {}, {});
      return walkOn;
    }
    case RunMode::Pipe: {
      told_.MemberBegins(header);
      StandardOutputSink sink;
      bool walkOn = DecodeInto(header, sink, nullptr);
      // Nothing more can be piped once standard output has failed.
      if (sink.failed) pipeFailed_ = true;
      return walkOn;
    }
    default:
      if (HandToWorkers(header)) return true;
      // Shown after every member before it.
      Settle();
      if (Ended()) return true;
      return ExtractMember(header);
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

void Engine::WalkOpened(const ArchiveToOpen& archive) {
  lastMember_.clear();
  lastCutShort_ = false;
  members_ = 0;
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
  ArchiveEnd end;
  if (options_.salvage) {
    WalkSalvaging(source, end);
  } else {
    kelpo::Status opened = reader_.Open(source);
    if (opened.ok()) {
      // A pipe's read may wait for as long as its writer likes.
      uint64_t size = 0;
      WalkChain(end, !source.KnownSize(size));
    } else {
      end.how = ArchiveEnd::How::NotRead;
      end.status = opened;
    }
  }
  // What follows is shown after every member before it.
  if (!Settled() || (end.how != ArchiveEnd::How::Salvaged && Ended())) end.how = ArchiveEnd::How::OutputFailed;
  end.lastMember = lastMember_;
  end.lastCutShort = lastCutShort_;
  end.members = members_;
  voice_.ArchiveEnds(end);
  if (int error = source.Close()) Tell({Step::CloseArchive, {Outcome::ReadFailed, error}});
}

void Engine::WalkChain(ArchiveEnd& end, bool readsMayWait) {
  for (;;) {
    // Members with the workers hold the signals that stop a run back: a
    // read that may wait is made with none pending, so that an interrupt
    // meanwhile ends the run at once.
    if (readsMayWait) Settle();
    kelpo::Status status = reader_.NextHeader(end.header);
    if (!status.ok()) {
      end.how = ArchiveEnd::How::Chain;
      end.status = status;
      end.endMarkerSeen = status.outcome == Outcome::EndOfArchive && reader_.EndMarkerSeen();
      return;
    }
    bool walkOn = HandleMember(end.header);
    if (Ended()) {
      end.how = ArchiveEnd::How::OutputFailed;
      return;
    }
    if (!walkOn) {
      end.how = ArchiveEnd::How::Stopped;
      return;
    }
  }
}

namespace {

// A header such as archivers write: a method this version knows and a name
// of no control bytes; not bytes that merely parse as one, such as a run of
// 0x1A.
bool LooksLikeAMember(const kelpo::MemberHeader& header) {
  const std::string_view name = header.Name();
  return header.method >= 1 && header.method <= 9 && !name.empty() &&
         std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

void Engine::WalkSalvaging(kelpo::FileSource& source, ArchiveEnd& end) {
  using SalvageStep = kelpo::Salvage::Step;
  end.how = ArchiveEnd::How::Salvaged;
  kelpo::Salvage salvage(source);
  // A failed first read is the salvage's too, and reported below.
  reader_.Open(salvage.Source());
  // Members found inside other members' data overlap, and decoding each of
  // them whole could make the walk quadratic: the decoding of a salvage
  // stays within a few times the file's size.
  uint64_t walkSpent = 0;
  bool found = false;
  // The stretches passed over, and whether the archive proved damaged.
  auto& skipped = end.skipped;
  bool& damaged = end.damaged;
  ArchiveEnd::Found ending = ArchiveEnd::Found::EndOfFile;
  // The stretch before the first member is told once a member is found
  // behind it: a stub. Where none is, the file may yet be the start of an
  // archive cut short, which the chain walk below tells better.
  std::optional<Problem> stub;
  for (;;) {
    SalvageStep step = salvage.Next();
    if (step.kind == SalvageStep::Kind::End) {
      if (step.endMarker) ending = ArchiveEnd::Found::Marker;
      break;
    }
    if (step.kind == SalvageStep::Kind::PassedOver) {
      skipped.emplace_back(step.offset, step.length);
      // What stands before the first member is a self-extracting program's
      // stub, not damage.
      Problem passed{Step::PassedOver};
      passed.offset = step.offset;
      passed.length = step.length;
      passed.afterAMember = !step.beforeFirst;
      if (step.beforeFirst && !found) {
        stub = passed;
      } else {
        Tell(passed);
      }
      damaged = damaged || !step.beforeFirst;
      continue;
    }
    if (stub) {
      Tell(*stub);
      stub.reset();
    }
    kelpo::MemberHeader header;
    kelpo::Status read = reader_.MoveTo(step.offset);
    if (read.ok()) read = reader_.NextHeader(header);
    if (!read.ok()) {
      // Salvage vouched for the header: only a failed read keeps it away.
      if (salvage.Failure().ok()) {
        end.status = read;
        ending = ArchiveEnd::Found::ReadFailed;
        damaged = true;
      }
      break;
    }
    found = true;
    // A member found by a search follows no member the walk knows of.
    if (step.searched) reader_.ResetCarry();
    if (step.markerDamaged) {
      Tell({Step::MarkerDamaged, {}, &header});
      damaged = true;
    }
    if (step.overlap > 0) {
      Problem inside{Step::InsideMember, {}, &header};
      inside.length = step.overlap;
      Tell(inside);
      damaged = true;
    }
    const uint64_t extent = salvage.Extent();
    const uint64_t claimed = std::min<uint64_t>(header.packedSize, extent - std::min(extent, step.offset));
    const bool decodes = options_.mode != RunMode::List && Selected(std::string(header.Name()));
    if (decodes && walkSpent + claimed > 4 * extent + (1 << 20)) {
      Tell({Step::Overlap, {}, &header});
      damaged = true;
      continue;
    }
    if (decodes) walkSpent += claimed;
    carry_ = decodes && step.searched ? salvage.CarryOf(step.offset) : kelpo::Salvage::Carry::Independent;
    lastSound_ = false;
    bool walkOn = HandleMember(header);
    carry_ = kelpo::Salvage::Carry::Independent;
    if (Ended() || !walkOn) break;
    // Where the walk goes on: the chain of a sound member's packed size, or
    // a search after its header when the chain leads nowhere.
    salvage.MemberDone(lastSound_);
  }
  if (!salvage.Failure().ok()) {
    // Every answer of salvage since has been as though the file ended there.
    end.status = salvage.Failure();
    ending = ArchiveEnd::Found::ReadFailed;
    damaged = true;
  } else if (!found && ending == ArchiveEnd::Found::Marker && skipped.empty()) {
    // The end marker alone: a sound archive that holds no member.
  } else if (!found && ending != ArchiveEnd::Found::ReadFailed) {
    // Salvage finds no member whose data the file does not hold whole. A
    // file that starts with a member header is an archive all the same, cut
    // short or damaged: walked as without salvage, it keeps what it has of
    // that member, and its verdict.
    kelpo::MemberHeader first;
    if (reader_.MoveTo(0).ok() && reader_.NextHeader(first).ok() && LooksLikeAMember(first) &&
        reader_.MoveTo(0).ok()) {
      reader_.ResetCarry();
      skipped.clear();
      damaged = false;
      end = ArchiveEnd{};
      chainAfterSalvage_ = true;
      WalkChain(end, false);
      chainAfterSalvage_ = false;
      return;
    }
    // No stub where no member follows: the file is no archive, as said.
    ending = ArchiveEnd::Found::NoMember;
    damaged = true;
  } else if (ending == ArchiveEnd::Found::EndOfFile && !skipped.empty() &&
             skipped.back().first + skipped.back().second == salvage.Size()) {
    ending = ArchiveEnd::Found::Damaged;  // the file ends in a stretch that was passed over
  }
  end.found = ending;
}
