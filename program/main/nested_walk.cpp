#include "program/main/nested_walk.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "kelpo/members.h"
#include "program/main/archive_folder.h"
#include "program/main/output_file.h"
#include "program/main/unshown_files.h"
#include "program/windows/windows_names.h"

namespace {

using kelpo::Outcome;

// How many numbered names a file or folder may try before it counts as one
// that cannot be made.
constexpr unsigned MostNumberedNames = 1000;

}  // namespace

HeldMember::~HeldMember() { Release(); }

void HeldMember::Begin(uint64_t size, bool sniffOnly) {
  Release();
  state_ = State::Looking;
  sniffOnly_ = sniffOnly;
  size_ = size;
}

void HeldMember::Release() {
  chainHeld_ -= memory_.size();
  std::string().swap(memory_);
  start_.clear();
  written_ = 0;
  if (spool_ >= 0) HostClose(spool_);
  spool_ = -1;
  error_ = 0;
  state_ = State::NotArchive;
}

void HeldMember::Decide(uint64_t size) {
  if (kelpo::StartsLikeArchive(start_, size)) {
    state_ = State::Archive;
    // Room for the whole member at once when it fits the limit, so that
    // growing the memory never takes twice what it holds.
    if (!sniffOnly_ && spool_ < 0 && size <= limit_ - std::min(limit_, chainHeld_)) memory_.reserve(size);
    return;
  }
  chainHeld_ -= memory_.size();
  std::string().swap(memory_);
  state_ = State::NotArchive;
}

void HeldMember::Keep(const uint8_t* bytes, size_t count) {
  if (sniffOnly_) return;
  if (spool_ < 0 && chainHeld_ + count > limit_) {
    // Past the limit: what is held so far goes to the spool, and every
    // byte after it.
    if (int error = HostOpenSpool(spool_)) {
      spool_ = -1;
      error_ = error;
    } else if (int error = HostWriteAll(spool_, reinterpret_cast<const uint8_t*>(memory_.data()), memory_.size())) {
      error_ = error;
    }
    chainHeld_ -= memory_.size();
    std::string().swap(memory_);
    if (error_ != 0) {
      state_ = State::Failed;
      return;
    }
  }
  if (spool_ >= 0) {
    if (int error = HostWriteAll(spool_, bytes, count)) {
      error_ = error;
      state_ = State::Failed;
    }
    return;
  }
  memory_.append(reinterpret_cast<const char*>(bytes), count);
  chainHeld_ += count;
}

int HeldMember::Write(const uint8_t* bytes, size_t count) {
  if (state_ == State::NotArchive || state_ == State::Failed) return 0;
  if (state_ == State::Looking) {
    const size_t wanted = kelpo::ArchiveStartBytes - start_.size();
    start_.append(reinterpret_cast<const char*>(bytes), count < wanted ? count : wanted);
    written_ += count;
    if (start_.size() == kelpo::ArchiveStartBytes) Decide(size_);
    // Held until it is known, and from then on when it is an archive: the
    // start is the archive's first bytes.
    if (state_ != State::NotArchive) Keep(bytes, count);
    return 0;
  }
  Keep(bytes, count);
  written_ += count;
  return 0;
}

bool HeldMember::IsArchive() {
  // A member shorter than a header is judged by what it is.
  if (state_ == State::Looking) Decide(written_);
  if (state_ == State::Failed) {
    return kelpo::StartsLikeArchive(start_, start_.size() == kelpo::ArchiveStartBytes ? size_ : written_);
  }
  return state_ == State::Archive;
}

kelpo::ByteSource& HeldMember::Spool() {
  spoolSource_.Borrow(spool_);
  spoolSource_.Seek(0);
  return spoolSource_;
}

// One archive inside a member, walked by the library's walk: the events go
// to its voice as the engine would tell them, and its members' files are
// made in its folder, held open.
class NestedWalk::Level : public kelpo::WalkListener, private VoiceListener {
 public:
  Level(NestedWalk& run, unsigned depth)
      : run_(run),
        depth_(depth),
        walk_(kelpo::WalkOptions{.salvage = run.o_.salvage}),
        held_(run.held_, run.o_.inMemory) {}

  void Walk(Voice& voice, HeldMember& bytes, int directory, const std::string& fileName, const std::string& path);

  kelpo::MemberAnswer MemberMet(const kelpo::MemberFound& member) override;
  void MemberEnds(const kelpo::MemberResult& result) override;
  void PassedOver(const kelpo::Stretch& stretch) override;

 private:
  // The voice's output failed: the walk ends.
  void OutputFailed() override { outputFailed_ = true; }
  // The file `name` in the folder, as the voice is told of it.
  MemberFile FileFor(const std::string& name, bool memberBytes) const {
    return {name, folderPath_ + "/" + name, memberBytes};
  }
  const NestedOptions& o() const { return run_.o_; }
  void Tell(const Problem& problem) { voice_->ProblemMet(problem); }
  // Makes the folder, when not made yet: false, with the problem told, when
  // it cannot be.
  bool FolderReady(const kelpo::MemberHeader& header);
  // Creates the member's file as the engine does: a name in use is asked
  // about, or replaced or kept as -o and -n say; a name this walk made is
  // numbered. Its line is shown once it is made; a member skipped is said
  // so, and Stop ends the walk (no folder, no output).
  enum class Created { Made, Skipped, Stop };
  Created CreateFile(const kelpo::MemberHeader& header);
  // Creates `name` in the folder, held in o().unshown as unshown_ when
  // there is one.
  int MakeFile(const std::string& name, bool replace, int& file);
  // `name`, or the first numbered name free of this walk's files when it
  // made one of that name (`numbered`); empty when none is.
  std::string Untaken(const std::string& name, bool& numbered) const;
  ::ArchiveEnd EndOf(const kelpo::ArchiveEnd& end) const;

  NestedWalk& run_;
  const unsigned depth_;
  kelpo::Walk walk_;
  // The member being decoded, for the level below.
  HeldMember held_;

  // The archive being walked: its voice, and the directory its member's
  // file stands in (-1 when nothing is extracted).
  Voice* voice_ = nullptr;
  bool outputFailed_ = false;
  int parent_ = -1;
  std::string fileName_, path_;
  // Its folder once made, the directories making it made, its path as
  // shown, and the errno of one that could not be made.
  int folder_ = -1;
  HostMadeFolders made_;
  std::string folderPath_;
  int folderError_ = 0;
  // The names of the files this walk made in the folder.
  std::set<std::string> created_;
  // The member being extracted: its file, and its name there.
  std::optional<kelpo::FileSink> file_;
  std::optional<TeeSink> tee_;
  std::string name_;
  // The file just made, held in o().unshown until its line is shown; 0
  // for none.
  uint64_t unshown_ = 0;
  std::string lastMember_;
  bool lastCutShort_ = false;
  int members_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> stretches_;
};

void NestedWalk::Level::Walk(Voice& voice, HeldMember& bytes, int directory, const std::string& fileName,
                             const std::string& path) {
  voice_ = &voice;
  outputFailed_ = false;
  voice.SpeakFor(this);
  parent_ = directory;
  fileName_ = fileName;
  path_ = path;
  folder_ = -1;
  folderError_ = 0;
  folderPath_.clear();
  created_.clear();
  lastMember_.clear();
  lastCutShort_ = false;
  members_ = 0;
  stretches_.clear();
  const kelpo::ArchiveEnd end =
      bytes.Spooled() ? walk_.Run(bytes.Spool(), *this) : walk_.Run(bytes.Memory(), *this);
  voice.ArchiveEnds(EndOf(end));
  voice.SpeakFor(nullptr);
  if (folder_ >= 0) {
    // A folder that got no file goes again.
    HostRemoveMadeFolders(folder_, made_);
    HostCloseDirectory(folder_);
    folder_ = -1;
  }
}

::ArchiveEnd NestedWalk::Level::EndOf(const kelpo::ArchiveEnd& end) const {
  using How = kelpo::ArchiveEnd::How;
  ::ArchiveEnd e;
  e.lastMember = lastMember_;
  e.lastCutShort = lastCutShort_;
  e.members = members_;
  e.header = end.header;
  e.header.offset = end.offset;
  if (outputFailed_) {
    e.how = ::ArchiveEnd::How::OutputFailed;
  } else if (o().salvage) {
    e.how = ::ArchiveEnd::How::Salvaged;
    e.damaged = end.damageMet;
    e.skipped = stretches_;
    e.status = {end.outcome, end.error};
    e.found = end.how == How::Marker                    ? ::ArchiveEnd::Found::Marker
              : end.outcome == Outcome::ReadFailed ? ::ArchiveEnd::Found::ReadFailed
              : end.how == How::NotAnArchive       ? ::ArchiveEnd::Found::NoMember
              : end.how == How::Damaged            ? ::ArchiveEnd::Found::Damaged
                                                   : ::ArchiveEnd::Found::EndOfFile;
    e.damaged = e.damaged || end.how == How::Damaged || end.how == How::NotAnArchive;
  } else if (end.how == How::Stopped) {
    e.how = ::ArchiveEnd::How::Stopped;
  } else {
    e.how = ::ArchiveEnd::How::Chain;
    e.endMarkerSeen = end.how == How::Marker;
    e.status = {end.how == How::Marker || end.how == How::EndOfFile ? Outcome::EndOfArchive : end.outcome,
                end.error};
  }
  return e;
}

void NestedWalk::Level::PassedOver(const kelpo::Stretch& stretch) {
  stretches_.emplace_back(stretch.offset, stretch.length);
  Problem passed{Step::PassedOver};
  passed.offset = stretch.offset;
  passed.length = stretch.length;
  passed.afterAMember = !stretch.beforeFirst;
  Tell(passed);
}

kelpo::MemberAnswer NestedWalk::Level::MemberMet(const kelpo::MemberFound& member) {
  const kelpo::MemberHeader& h = member.header;
  if (outputFailed_) return kelpo::MemberAnswer::Stop();
  lastMember_ = std::string(h.Name());
  lastCutShort_ = false;
  ++members_;
  if (member.markerDamaged) Tell({Step::MarkerDamaged, {}, &h});
  if (member.overlap > 0) {
    Problem inside{Step::InsideMember, {}, &h};
    inside.length = member.overlap;
    Tell(inside);
  }
  // A member one level too deep is looked at only, for the note.
  const bool deeper = depth_ < MostDepth;
  if (o().mode == RunMode::List) {
    voice_->MemberBegins(h);
    if (h.method > 9) return kelpo::MemberAnswer::Skip();
    held_.Begin(h.unpackedSize, !deeper);
    return kelpo::MemberAnswer::DecodeInto(held_);
  }
  if (h.method > 9) {
    Tell({Step::Method, {Outcome::UnknownMethod, h.method}, &h});
    voice_->MemberVerdict(h, kelpo::Verdict::Unsupported);
    return kelpo::MemberAnswer::Skip();
  }
  held_.Begin(h.unpackedSize, !deeper);
  if (o().mode != RunMode::Extract) {
    voice_->MemberBegins(h);
    return kelpo::MemberAnswer::DecodeInto(held_);
  }
  switch (CreateFile(h)) {
    case Created::Made:
      break;
    case Created::Skipped:
      return outputFailed_ ? kelpo::MemberAnswer::Stop() : kelpo::MemberAnswer::Skip();
    case Created::Stop:
      return kelpo::MemberAnswer::Stop();
  }
  tee_.emplace(*file_, held_);
  return kelpo::MemberAnswer::DecodeInto(*tee_);
}

void NestedWalk::Level::MemberEnds(const kelpo::MemberResult& r) {
  const kelpo::MemberHeader& h = r.header;
  if (o().mode != RunMode::List) {
    lastCutShort_ = r.cutShort;
    if (r.verdict != kelpo::Verdict::Ok) {
      if (r.carry != kelpo::CarryDepends::No) {
        Problem problem{Step::Carry, {}, &h};
        problem.carry =
            r.carry == kelpo::CarryDepends::Yes ? kelpo::Salvage::Carry::Depends : kelpo::Salvage::Carry::Unknown;
        Tell(problem);
      } else if (r.overBudget) {
        Tell({Step::Overlap, {}, &h});
      } else {
        const int detail = r.outcome == Outcome::BadCodeWidth ? r.codeWidth
                           : r.outcome == Outcome::LongerThanHeader || r.outcome == Outcome::ShorterThanHeader
                               ? static_cast<int>(r.crcFailed)
                               : r.error;
        Tell({Step::Decode, {r.outcome, detail}, &h});
      }
    }
    voice_->MemberVerdict(h, r.verdict);
  }
  std::string path;
  if (file_) {
    path = folderPath_ + "/" + name_;
    if (o().restoreDates) DateOutputFile(file_->descriptor(), h);
    if (int error = file_->Close()) Tell({Step::Close, {Outcome::WriteFailed, error}, &h, path});
    tee_.reset();
    file_.reset();
  }
  if (!outputFailed_) run_.AfterMember(depth_ + 1, *voice_, h, held_, path.empty() ? -1 : folder_, name_, path);
  held_.Release();
}

bool NestedWalk::Level::FolderReady(const kelpo::MemberHeader& header) {
  if (folder_ >= 0) return true;
  if (folderError_ != 0) return false;
  // Beside the member's file, named as an archive's folder is, with the
  // first free number when something else has the name, or another inner
  // archive of the run took it.
  const size_t slash = LastPathSeparator(path_);
  const std::string above = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  const std::string wanted = FolderNameOf(fileName_);
  for (unsigned n = 1; n <= MostNumberedNames; ++n) {
    const std::string name = n == 1 ? wanted : NumberedName(wanted, n);
    const size_t cut = LastPathSeparator(name);
    const std::string shown = above + (cut == std::string::npos ? name : name.substr(cut + 1));
    if (run_.folders_.count(shown) != 0) continue;
    folderError_ = HostMakeFolderAt(parent_, name, folder_, made_);
    if (folderError_ == EEXIST || folderError_ == ENOTDIR || folderError_ == ELOOP) continue;
    folderPath_ = shown;
    if (folderError_ == 0) {
      run_.folders_.insert(shown);
      return true;
    }
    break;
  }
  if (folderError_ == 0) folderError_ = EEXIST;
  folder_ = -1;
  Tell({Step::Folder, {Outcome::WriteFailed, folderError_}, &header, folderPath_.empty() ? above + wanted : folderPath_});
  return false;
}

int NestedWalk::Level::MakeFile(const std::string& name, bool replace, int& file) {
  if (o().unshown != nullptr) return o().unshown->Create(folder_, name, replace, file, unshown_);
  return replace ? HostCreateAt(folder_, name, file) : HostCreateNewAt(folder_, name, file);
}

std::string NestedWalk::Level::Untaken(const std::string& name, bool& numbered) const {
  numbered = created_.count(name) != 0;
  if (!numbered) return name;
  // A file this walk made is never replaced by a later member: this one
  // gets the first of NAME (2).EXT, NAME (3).EXT, ... not made yet.
  for (unsigned n = 2; n <= MostNumberedNames; ++n) {
    std::string numberedName = NumberedName(name, n);
    if (created_.count(numberedName) == 0) return numberedName;
  }
  return {};
}

NestedWalk::Level::Created NestedWalk::Level::CreateFile(const kelpo::MemberHeader& h) {
  voice_->MemberBegins(h);
  const kelpo::SafeName named = FileNameOf(std::string(h.Name()), o().cp437);
  if (!kelpo::IsFileName(named.name)) {
    voice_->MemberSkipped(h, Skipped::NoFileName);
    return Created::Skipped;
  }
  // The name holds the member's own bytes unless made a name of this
  // machine's, as the engine's do.
  bool memberBytes = !o().cp437 && !NamesForWindows;
  if (named.renamed) voice_->MemberRenamed(h, FileFor(named.name, memberBytes), Renamed::ForTheFileSystem);
  // Nothing of the archive can be made without its folder.
  if (!FolderReady(h)) return Created::Stop;
  bool numbered = false;
  std::string name = Untaken(named.name, numbered);
  int file = -1;
  int error = name.empty() ? EEXIST : MakeFile(name, false, file);
  while (error == EEXIST && !name.empty()) {
    Answer answer{o().overwrite == OverwritePolicy::Always ? Answer::Kind::Replace : Answer::Kind::Skip};
    if (o().overwrite == OverwritePolicy::Ask) answer = voice_->AskOverwrite(h, FileFor(name, memberBytes));
    if (answer.kind == Answer::Kind::Rename) {
      // A name typed instead is a member's name like any other.
      const kelpo::SafeName typed = TypedFileName(answer.name);
      if (kelpo::IsFileName(typed.name)) {
        memberBytes = false;
        if (typed.renamed) voice_->MemberRenamed(h, FileFor(typed.name, false), Renamed::ForTheFileSystem);
        name = Untaken(typed.name, numbered);
        error = name.empty() ? EEXIST : MakeFile(name, false, file);
        continue;
      }
    }
    if (answer.kind != Answer::Kind::Replace && answer.kind != Answer::Kind::ReplaceAll) {
      voice_->MemberSkipped(h, o().overwrite == OverwritePolicy::Never ? Skipped::Kept : Skipped::Declined);
      return Created::Skipped;
    }
    error = MakeFile(name, true, file);
    // Still in use once replaced: a failure to create, not a new question.
    if (error == EEXIST) break;
  }
  const MemberFile made = FileFor(name, memberBytes);
  const std::string& path = made.path;
  if (error != 0) {
    Tell({Step::Create, {Outcome::WriteFailed, error}, &h, path});
    return Created::Skipped;
  }
  if (numbered) voice_->MemberRenamed(h, made, Renamed::TakenByThisRun);
  created_.insert(name);
  // The file is made before its line, which names it: it stays only once
  // the line is out. Made ahead of its line, it is put in place by the
  // voice that shows it.
  if (unshown_ != 0 && !o().unshown->AheadOfLines()) o().unshown->LineComing();
  const uint64_t held = std::exchange(unshown_, 0);
  voice_->FileMade(h, made, held);
  if (held != 0) {
    if (outputFailed_) {
      HostClose(file);
      o().unshown->TakeBack(held);
      return Created::Stop;
    }
    if (int shown = o().unshown->AheadOfLines() ? 0 : o().unshown->Shown(held)) {
      HostClose(file);
      Tell({Step::Create, {Outcome::WriteFailed, shown}, &h, path});
      return Created::Skipped;
    }
  }
  file_.emplace().Adopt(file);
  name_ = name;
  return Created::Made;
}

NestedWalk::NestedWalk(const NestedOptions& options, Voice& top, NestedVoices& voices)
    : o_(options), top_(top), voices_(voices), topHeld_(held_, options.inMemory) {}

NestedWalk::~NestedWalk() = default;

kelpo::Sink* NestedWalk::Tap(const kelpo::MemberHeader& header) {
  topHeld_.Begin(header.unpackedSize, MostDepth == 0);
  return &topHeld_;
}

void NestedWalk::Tapped(const kelpo::MemberHeader& header, kelpo::Verdict, int directory,
                        const std::string& fileName, const std::string& path) {
  // Walked whatever the member's verdict: a damaged inner archive says so
  // itself, and gives what it still holds.
  AfterMember(1, top_, header, topHeld_, fileName.empty() ? -1 : directory, fileName, path);
  topHeld_.Release();
}

void NestedWalk::AfterMember(unsigned depth, Voice& outer, const kelpo::MemberHeader& header, HeldMember& held,
                             int directory, const std::string& fileName, const std::string& path) {
  if (!held.IsArchive()) return;
  if (depth > MostDepth || held.Error() != 0) {
    voices_.NotWalked(outer, header, held.Error());
    return;
  }
  while (levels_.size() < depth) levels_.push_back(std::make_unique<Level>(*this, static_cast<unsigned>(levels_.size()) + 1));
  Level& level = *levels_[depth - 1];
  Voice& inner = voices_.Begin(outer, header);
  level.Walk(inner, held, directory, fileName, path);
  voices_.End(outer, inner);
}
