// The modern voice: each event of the walk as the lines, the JSON and the
// problems a modern run shows, and the run's status and counts.
#include "main/modern_voice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "host/host.h"
#include "kelpo/members.h"
#include "main/console_text.h"
#include "main/member_selection.h"
#include "main/member_words.h"
#include "main/modern_words.h"
#include "main/nested_walk.h"
#include "main/output_file.h"
#include "main/progress_line.h"
#include "main/stops.h"
#include "main/tree_walk.h"
#include "main/unshown_files.h"
#include "main/windows_names.h"

namespace {

using kelpo::Outcome;

// The shape of the --json document (docs/json.md), counted up whenever a
// script could notice a change in it.
constexpr uint64_t JsonFormat = 2;

// 1 outranks 2, which outranks 0.
void Worsen(int& status, int by) {
  if (by == StatusFailed || (by == StatusUnsound && status == StatusSound)) status = by;
}

// The saving in percent, rounded half away from zero; negative when the
// packed data is the larger.
long SavedPercent(uint64_t size, uint64_t packed) {
  if (size == 0) return 0;
  long long num = 100 * (static_cast<long long>(size) - static_cast<long long>(packed));
  long long den = static_cast<long long>(size);
  return static_cast<long>((num >= 0 ? num + den / 2 : num - den / 2) / den);
}


// "1 member", "3 members".
std::string Counted(uint64_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::string LastComponent(const std::string& path) {
  size_t slash = LastPathSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a file of a walk is no archive, as the JSON says it.
const char* const NotAnArchiveWhy = "it starts like no ARC archive, and its name ends in no .ARC, .ARK or .SDN";

}  // namespace

void ModernVoice::Problem(const std::string& what, const std::string& reason, int status) {
  Worsen(status_, status);
  if (status != StatusSound) ++problems_;
  if (stream_ != nullptr) {
    FlushHeldLine();
    stream_->Write(true, "kelpo: " + what + ": " + reason + "\n");
    return;
  }
  if (progress_ != nullptr) progress_->Clear();
  HostErrorStreamWrite("kelpo: " + what + ": " + reason + "\n");
  if (progress_ != nullptr) progress_->Restore();
  if (unshown_ != nullptr) unshown_->AfterFailedWrite();
}

bool ModernVoice::Show(const ArchiveStream::Piece& piece) {
  using Kind = ArchiveStream::Piece::Kind;
  switch (piece.kind) {
    case Kind::Error:
      if (progress_ != nullptr) progress_->Clear();
      HostErrorStreamWrite(piece.text);
      // Problem lines, each of its own: the progress line comes back below.
      if (progress_ != nullptr) progress_->Restore();
      if (unshown_ != nullptr) unshown_->AfterFailedWrite();
      break;
    case Kind::Output:
      // JSON goes on in the run's own document, as it was begun.
      if (o_.json) {
        jsonText_ += piece.text;
        FlushJson(false);
      } else {
        Out(piece.text);
      }
      break;
    case Kind::JsonStart:
      json_.Raw(piece.text);
      FlushJson(false);
      break;
    case Kind::File:
      // Once its line is out the file takes its own name; one whose line
      // never is goes back.
      if (unshown_ == nullptr) break;
      unshown_->LineComing();
      if (!piece.text.empty()) Out(piece.text);
      if (outputFailed_) {
        unshown_->TakeBack(piece.file);
      } else if (int error = unshown_->Shown(piece.file)) {
        Problem(PathToConsole(piece.path), "cannot create: " + HostErrorText(error), StatusFailed);
      }
      break;
    case Kind::Call:
      break;
  }
  return !outputFailed_;
}

int ModernVoice::LineShownFor(UnshownFiles& files, uint64_t id, const std::string& path, uint64_t bytes) {
  if (stream_ == nullptr) return Voice::LineShownFor(files, id, path, bytes);
  // The member's line goes with it, so that the run's thread puts the file
  // in place as it shows the line.
  ArchiveStream::Piece piece;
  piece.kind = ArchiveStream::Piece::Kind::File;
  piece.text = std::move(heldLine_);
  heldLine_.clear();
  piece.path = path;
  piece.file = id;
  piece.bytes = bytes;
  stream_->Write(std::move(piece));
  return 0;
}

void ModernVoice::FlushJson(bool all) {
  if (jsonText_.empty() || (!all && jsonText_.size() < JsonChunk)) return;
  if (stream_ != nullptr) {
    stream_->Write({jsonBegun_ ? ArchiveStream::Piece::Kind::Output : ArchiveStream::Piece::Kind::JsonStart,
                    std::move(jsonText_)});
    jsonBegun_ = true;
  } else {
    Out(jsonText_);
  }
  jsonText_.clear();
}

void ModernVoice::TakeOver(const ModernVoice& walk) {
  Worsen(status_, walk.status_);
  const RunCounts& c = walk.counts_;
  counts_.archives += c.archives;
  counts_.sound += c.sound;
  counts_.damaged += c.damaged;
  counts_.notArchives += c.notArchives;
  counts_.members += c.members;
  counts_.failed += c.failed;
  counts_.listed += c.listed;
  counts_.unfinished += c.unfinished;
  counts_.skipped += c.skipped;
}

void ModernVoice::MemberProblem(const kelpo::MemberHeader& member, const std::string& reason, int status) {
  Problem(spelt_ + ": " + kelpo::Cp437ToShownName(member.Name()), reason, status);
}

void ModernVoice::Out(const std::string& text) {
  // -qq leaves standard output to the data of -p and the JSON document.
  if (outputFailed_ || (o_.silent && !o_.json)) return;
  if (stream_ != nullptr) {
    FlushHeldLine();
    stream_->Write(false, text);
    return;
  }
  if (int error = HostConsoleWrite(text)) {
    WriteFailed();
    if (unshown_ != nullptr) unshown_->AfterFailedWrite();
    outputFailed_ = true;
    Problem("standard output", HostErrorText(error), StatusFailed);
  }
}

void ModernVoice::BeginRun() {
  if (!o_.json) return;
  json_.BeginObject();
  json_.Key("format");
  json_.Unsigned(JsonFormat);
  json_.Key("archives");
  json_.BeginArray();
}

void ModernVoice::EndRun() {
  if (!o_.json) {
    // Standard output of -p carries the members' data alone.
    if (summarized_ && o_.mode != RunMode::Pipe) {
      const RunCounts& c = counts_;
      const std::string members =
          o_.mode == RunMode::List
              ? Counted(c.members, "member") + " listed"
              : Counted(c.members, "member") + " (" + std::to_string(c.members - c.failed - c.skipped) + " sound, " +
                    std::to_string(c.failed) + " failed, " + std::to_string(c.skipped) + " skipped)";
      // The unfinished are named only when there are any.
      Out("Summary: " + Counted(c.archives, "archive") + " (" + std::to_string(c.sound) + " sound, " +
          std::to_string(c.damaged) + " damaged, " + std::to_string(c.notArchives) +
          (c.notArchives == 1 ? " not an archive" : " not archives") +
          (c.unfinished == 0 ? "" : ", " + std::to_string(c.unfinished) + " unfinished") + "), " + members + "\n");
    }
    return;
  }
  json_.EndArray();
  if (o_.recursive) {
    json_.Key("not_archives");
    json_.BeginArray();
    for (const std::string& path : notArchives_) {
      json_.BeginObject();
      json_.Key("path");
      json_.Path(path);
      if (!IsUtf8(path)) {
        json_.Key("path_bytes");
        json_.String(Base64(path));
      }
      json_.Key("why");
      json_.String(NotAnArchiveWhy);
      json_.EndObject();
    }
    json_.EndArray();
  }
  if (summarized_) {
    const RunCounts& c = counts_;
    json_.Key("summary");
    json_.BeginObject();
    const std::pair<const char*, uint64_t> fields[] = {
        {"archives", c.archives},        {"sound", c.sound},           {"damaged", c.damaged},
        {"not_archives", c.notArchives}, {"unfinished", c.unfinished}, {"members", c.members},
        {"failed", c.failed},            {"skipped", c.skipped},       {"listed", c.listed}};
    for (const auto& [key, value] : fields) {
      json_.Key(key);
      json_.Unsigned(value);
    }
    json_.EndObject();
  }
  json_.Key("status");
  json_.Integer(status_);
  json_.EndObject();
  jsonText_ += '\n';
  Out(jsonText_);
}

void ModernVoice::CloseJsonMember() {
  if (!memberOpen_) return;
  json_.EndObject();
  memberOpen_ = false;
}

void ModernVoice::JsonMember(const kelpo::MemberHeader& h, const Verdict* verdict) {
  CloseJsonMember();
  json_.BeginObject();
  json_.Key("name");
  json_.String(kelpo::Cp437ToUtf8(h.Name()));
  // Past ASCII the name shown is not the name's bytes: they come too.
  const std::string_view bytes = h.Name();
  if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    json_.Key("name_bytes");
    json_.String(Base64(bytes));
  }
  json_.Key("method");
  json_.Unsigned(h.method);
  json_.Key("packed_size");
  json_.Unsigned(h.packedSize);
  json_.Key("size");
  json_.Unsigned(h.unpackedSize);
  json_.Key("crc");
  json_.Unsigned(h.crc);
  json_.Key("dos_date");
  json_.Unsigned(h.date);
  json_.Key("dos_time");
  json_.Unsigned(h.time);
  json_.Key("date");
  if (auto moment = kelpo::DecodeDosDateTime(h.date, h.time)) {
    json_.String(kelpo::FormatIsoDateTime(*moment));
  } else {
    json_.Null();
  }
  json_.Key("offset");
  json_.Unsigned(h.offset);
  if (o_.salvage) {
    json_.Key("marker");
    json_.String(h.offset == markerDamagedAt_ ? "damaged" : "sound");
  }
  if (verdict != nullptr) {
    json_.Key("status");
    json_.String(kelpo::VerdictWord(*verdict));
  }
  memberOpen_ = true;
  FlushJson(false);
}

std::unique_ptr<ModernVoice> ModernVoice::BeginNested(const kelpo::MemberHeader& member) {
  auto inner = std::make_unique<ModernVoice>(o_, selection_);
  inner->progress_ = progress_;
  inner->unshown_ = unshown_;
  inner->asker_ = asker_ != nullptr ? asker_ : this;
  inner->outerPath_ = chain_.empty() ? currentPath_ : outerPath_;
  inner->chain_ = chain_;
  inner->chain_.emplace_back(member.Name());
  // A run that walks an archive inside another walks several: each counts.
  CountArchives();
  inner->CountArchives();
  if (o_.json) {
    // Its object is the value of the member's "nested", written by the
    // inner voice straight after what this one has written so far.
    json_.Key("nested");
    FlushJson(true);
  }
  ArchiveToOpen archive{inner->outerPath_, shownArchive_ + " > " + kelpo::Cp437ToShownName(member.Name())};
  // It starts like an archive: one that proves none is damaged.
  archive.judged = true;
  inner->ArchiveBegins(archive, 0);
  return inner;
}

void ModernVoice::EndNested(ModernVoice& inner) {
  if (o_.json) json_.Raw("");
  TakeOver(inner);
  outputFailed_ = outputFailed_ || inner.outputFailed_;
  // The lines after it are this archive's again: its head comes again
  // before the next of them.
  listHeadDue_ = o_.mode == RunMode::List && !o_.json;
  archiveLineDue_ = false;
  archiveLineDue_ = o_.mode != RunMode::List && !o_.json && !o_.quiet;
}

void ModernVoice::NotWalked(const kelpo::MemberHeader& member, int error) {
  const std::string why = error != 0 ? "an archive that cannot be held to walk: " + HostErrorText(error)
                                     : "an archive more than " + std::to_string(NestedWalk::MostDepth) +
                                           " archives down: left as a plain member, not walked";
  MemberProblem(member, why, error != 0 ? StatusFailed : StatusSound);
  if (o_.json && memberOpen_) {
    json_.Key("nested_note");
    json_.String(why);
  }
}

void ModernVoice::ArchiveLineAgain() {
  if (!archiveLineDue_) return;
  archiveLineDue_ = false;
  Out("Archive: " + shownArchive_ + "\n");
}

void ModernVoice::ArchiveBegins(const ArchiveToOpen& archive, int openError) {
  currentPath_ = archive.path;
  // An archive inside a member is shown by its chain, safe for the console
  // already.
  shownArchive_ = chain_.empty() ? PathToConsole(archive.path) : archive.spelt;
  spelt_ = chain_.empty() ? PathToConsole(archive.spelt) : archive.spelt;
  unsound_ = 0;
  totalSize_ = totalPacked_ = 0;
  damaged_ = false;
  notArchive_ = false;
  judged_ = archive.judged;
  problems_ = 0;
  skipped_ = 0;
  folderFailed_.clear();
  folder_ = archive.folder;
  markerDamagedAt_ = UINT64_MAX;
  stub_ = 0;
  if (o_.json) {
    json_.BeginObject();
    json_.Key("archive");
    json_.Path(archive.path);
    // A path that is not UTF-8 has its bytes too, which a script can open
    // whatever its JSON reader makes of the escapes above.
    if (!IsUtf8(archive.path)) {
      json_.Key("archive_bytes");
      json_.String(Base64(archive.path));
    }
    if (!chain_.empty()) {
      json_.Key("chain");
      json_.BeginArray();
      for (const std::string& name : chain_) json_.String(kelpo::Cp437ToUtf8(name));
      json_.EndArray();
    }
    json_.Key("members");
    json_.BeginArray();
  }
  if (openError != 0) {
    const std::string reason = archive.standardInput && openError == ENOTTY
                                   ? "standard input is a terminal, not an archive"
                                   : WalkErrorText(openError);
    Problem(spelt_, reason, StatusFailed);
    EndArchive("damaged", reason, nullptr);
    if (summarized_) {
      ++counts_.archives;
      ++counts_.unfinished;
    }
    return;
  }
  // -q leaves a test or an extraction its problems and the summary alone;
  // a listing keeps its lines, which are what was asked for, and the line
  // that says whose members they are.
  // A listing's head waits for its first member, or its totals: a file
  // that proves no archive gets its problem line alone.
  listHeadDue_ = o_.mode == RunMode::List && !o_.json;
  if (!o_.json && o_.mode != RunMode::Pipe && o_.mode != RunMode::List && !o_.quiet) {
    Out("Archive: " + shownArchive_ + "\n");
  }
}

void ModernVoice::ListHead() {
  if (!listHeadDue_) return;
  listHeadDue_ = false;
  Out("Archive: " + shownArchive_ + "\n");
  Out("    Length  Method       Packed Saved  Date       Time      CRC   Name\n");
}

void ModernVoice::MemberShown(const kelpo::MemberHeader& h) {
  if (o_.mode == RunMode::Extract && !o_.quiet && stream_ == nullptr) ArchiveLineAgain();
  if (o_.mode == RunMode::Extract) {
    // Shown once the file is created, after any question: a kept file has
    // its one "Skipping:" line instead. A walk of -j keeps the line back
    // until it knows whether a file made ahead goes with it (LineShownFor).
    if (stream_ != nullptr) {
      FlushHeldLine();
      if (!o_.quiet) heldLine_ = ExtractingLine(h);
    } else if (!o_.quiet) {
      Out(ExtractingLine(h));
    }
    renamedTo_.clear();
    renamedByRun_.clear();
    return;
  }
  if (o_.mode != RunMode::List) return;  // a tested member's line comes with its verdict
  if (o_.json) {
    JsonMember(h, nullptr);
  } else {
    ListHead();
    char line[160];
    long saved = SavedPercent(h.unpackedSize, h.packedSize);
    auto moment = kelpo::DecodeDosDateTime(h.date, h.time);
    std::string when = moment ? kelpo::FormatDateTime(*moment) : "-                  ";
    std::snprintf(line, sizeof line, "%10u  %-9s%10u %4ld%%  %s  %04x  ", h.unpackedSize,
                  MethodName(h.method).c_str(), h.packedSize, saved, when.c_str(), h.crc);
    Out(line + kelpo::Cp437ToShownName(h.Name()) + "\n");
  }
  totalSize_ += h.unpackedSize;
  totalPacked_ += h.packedSize;
}

std::string ModernVoice::FileNameOf(const kelpo::MemberHeader& h) const {
  return ::FileNameOf(std::string(h.Name()), !o_.rawNames).name;
}

std::string ModernVoice::FileNameToConsole(const std::string& name) const {
  return !o_.rawNames || !renamedTo_.empty() ? PathToConsole(name) : kelpo::Cp437ToShownName(name);
}

std::string ModernVoice::ExtractingLine(const kelpo::MemberHeader& h) const {
  std::string member = kelpo::Cp437ToShownName(h.Name());
  // A name the user typed is shown as a path of this machine.
  std::string file = !renamedByRun_.empty() ? renamedByRun_
                     : !renamedTo_.empty() ? PathToConsole(renamedTo_)
                     : !o_.rawNames || NamesForWindows ? PathToConsole(FileNameOf(h))
                                         : kelpo::Cp437ToShownName(FileNameOf(h));
  if (file == member) return "Extracting: " + member + "\n";
  return "Extracting: " + file + "  (member " + member + ")\n";
}

bool ModernVoice::AskOverwrite(const kelpo::MemberHeader& h, const std::string& fileName) {
  // The run's answers A and N hold inside archives in archives too.
  if (run_ == nullptr && asker_ != nullptr) return asker_->AskOverwrite(h, fileName);
  if (run_ != nullptr) {
    // Asked by the run's voice, whose answers A and N hold for the whole run.
    bool replace = false;
    FlushHeldLine();
    stream_->OnRunThread([&] { replace = run_->AskOverwrite(h, fileName); });
    return replace;
  }
  renaming_ = false;
  bool replace = overwriteAll_;
  if (!overwriteAll_ && !keepAll_) {
    // The question is asked whatever -q or -qq say: an answer is awaited.
    // It names the file as it stands on disk, which several members may
    // come to, and the member when that is not the same.
    const std::string member = kelpo::Cp437ToShownName(h.Name());
    const std::string file = FileNameToConsole(fileName);
    std::string prompt = "Overwrite " + (file == member ? file : file + " (member " + member + ")") +
                         "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
    // Asked on standard error, as cp -i asks: standard output may go to a
    // file or a pipe, where nobody would see the question.
    if (progress_ != nullptr) progress_->Clear();
    HostErrorStreamWrite(prompt);
    std::string answer;
    bool ended;
    HostConsoleReadLine(answer, 1, ended);
    const char first = answer.empty() ? 0 : answer[0];
    replace = first == 'y' || first == 'Y' || first == 'A';
    overwriteAll_ = first == 'A';
    keepAll_ = first == 'N';
    renaming_ = first == 'r' || first == 'R';
  }
  return replace;
}

std::string ModernVoice::NewName() {
  if (run_ == nullptr && asker_ != nullptr) {
    asker_->renamedTo_.clear();
    std::string name = asker_->NewName();
    renamedTo_ = asker_->renamedTo_;
    return name;
  }
  if (run_ != nullptr) {
    std::string name;
    FlushHeldLine();
    stream_->OnRunThread([&] {
      run_->renamedTo_.clear();
      name = run_->NewName();
      renamedTo_ = run_->renamedTo_;
    });
    return name;
  }
  if (!renaming_) return {};
  renaming_ = false;
  if (progress_ != nullptr) progress_->Clear();
  HostErrorStreamWrite("New name: ");
  std::string name;
  bool ended;
  HostConsoleReadLine(name, 4096, ended);
  renamedTo_ = TypedFileName(name).name;
  return name;
}

void ModernVoice::MemberSkipped(const kelpo::MemberHeader& h, Skipped why) {
  ++skipped_;
  if (!o_.quiet) {
    ArchiveLineAgain();
    bool kept = why == Skipped::Declined && o_.overwrite == OverwritePolicy::Never;
    const char* said = why == Skipped::NoFileName ? " (no name)\n" : kept ? " (exists)\n" : "\n";
    Out("Skipping: " + kelpo::Cp437ToShownName(h.Name()) + said);
  }
  renamedTo_.clear();
  renamedByRun_.clear();
}

void ModernVoice::MemberRenamed(const kelpo::MemberHeader& h, const std::string& fileName) {
  MemberProblem(h, RenamedReason(fileName), StatusSound);
}

void ModernVoice::ProblemMet(const ::Problem& p) {
  // Only the archive's own steps (PassedOver, CloseArchive) come without a member.
  static const kelpo::MemberHeader None;
  const kelpo::MemberHeader& h = p.member != nullptr ? *p.member : None;
  switch (p.step) {
    case Step::PassedOver:
      // What stands before the first member is a self-extracting program's
      // stub, not damage: a note beside the members, not a problem.
      if (!p.afterAMember) {
        stub_ = p.length;
        if (!o_.quiet && !o_.json && o_.mode != RunMode::Pipe) {
          ListHead();
          Out("Stub: " + Counted(p.length, "byte") + " before the first member, passed over\n");
        }
        return;
      }
      break;
    case Step::MarkerDamaged:
      markerDamagedAt_ = h.offset;
      break;
    case Step::Renamed:
      renamedByRun_ = FileNameToConsole(LastComponent(p.path));
      MemberProblem(h, "its file name was taken by an earlier member of this run; written as " + renamedByRun_,
                    StatusSound);
      return;
    default:
      break;
  }
  const ProblemWords words = WordsOf(p, o_.mode);
  if (words.reason.empty()) return;
  if (p.step == Step::Folder) folderFailed_ = words.reason;
  if (words.aboutArchive) {
    Problem(spelt_, words.reason, words.status);
  } else {
    MemberProblem(h, words.reason, words.status);
  }
}

void ModernVoice::MemberVerdict(const kelpo::MemberHeader& h, Verdict verdict) {
  if (verdict != Verdict::Ok) ++unsound_;
  if (progress_ != nullptr) progress_->AddBytes(h.packedSize);
  if (o_.mode != RunMode::Test) return;
  if (o_.json) {
    JsonMember(h, &verdict);
  } else if (!o_.quiet) {
    ArchiveLineAgain();
    static const char* const Words[] = {"OK", "CRC check failed", "damaged", "method cannot be unpacked"};
    // Padded by the columns the terminal shows, not by bytes.
    Out(PadToWidth(kelpo::Cp437ToShownName(h.Name()), 14) + "  " + Words[static_cast<int>(verdict)] + "\n");
  }
}

void ModernVoice::EndArchive(const char* end, const std::string& error, const ArchiveEnd* salvaged) {
  if (!o_.json) return;
  CloseJsonMember();
  json_.EndArray();
  if (o_.salvage) {
    json_.Key("stub");
    json_.Unsigned(stub_);
    json_.Key("skipped");
    json_.BeginArray();
    if (salvaged != nullptr) {
      for (const auto& [offset, length] : salvaged->skipped) {
        json_.BeginObject();
        json_.Key("offset");
        json_.Unsigned(offset);
        json_.Key("length");
        json_.Unsigned(length);
        json_.EndObject();
      }
    }
    json_.EndArray();
  }
  json_.Key("end");
  json_.String(end);
  json_.Key("error");
  if (error.empty()) {
    json_.Null();
  } else {
    json_.String(error);
  }
  json_.EndObject();
  FlushJson(true);
}

void ModernVoice::ArchiveEnds(const ArchiveEnd& e) {
  using How = ArchiveEnd::How;
  if (stream_ != nullptr) FlushHeldLine();
  switch (e.how) {
    case How::NotRead: {
      std::string error = "read failed: " + HostErrorText(e.status.detail);
      Problem(spelt_, error, StatusFailed);
      EndArchive("damaged", error, &e);
      return;
    }
    case How::OutputFailed:
      // The run stopped in this archive, at a failed output or a full disk.
      EndArchive("damaged", "standard output failed", &e);
      if (summarized_) {
        ++counts_.archives;
        ++counts_.unfinished;
        counts_.members += e.members;
        counts_.failed += unsound_;
      }
      return;
    case How::Stopped:
      // The problem's own line has said what failed.
      if (!folderFailed_.empty()) {
        EndArchive("damaged", folderFailed_, &e);
        if (summarized_) {
          // Its folder is made before its first file: none of its members
          // came out.
          ++counts_.archives;
          ++counts_.unfinished;
          counts_.members += e.members;
          counts_.failed += e.members;
        }
        return;
      }
      damaged_ = true;
      EndArchive("damaged", "read failed", &e);
      break;
    case How::Salvaged:
    case How::Chain: {
      const EndWords words = WordsOfEnd(e);
      notArchive_ = words.notArchive;
      if (e.how == How::Salvaged) {
        damaged_ = e.damaged;
      } else if (!words.error.empty()) {
        damaged_ = true;
      }
      if (!words.error.empty() && !words.reported) Problem(spelt_, words.error, StatusFailed);
      EndArchive(words.end, words.error, &e);
      break;
    }
  }
  Summarize(e.members);
  if (summarized_) {
    ++counts_.archives;
    counts_.members += e.members;
    counts_.failed += unsound_;
    counts_.skipped += skipped_;
    if (o_.mode == RunMode::List) counts_.listed += e.members;
    if (notArchive_ && !judged_) {
      ++counts_.notArchives;
    } else if (unsound_ == 0 && !damaged_ && problems_ == 0) {
      ++counts_.sound;
    } else {
      ++counts_.damaged;
    }
  }
}

void ModernVoice::Summarize(int members) {
  // -q drops the lines per archive; the run's summary counts them.
  if (o_.mode == RunMode::List && !notArchive_) ListHead();
  if (o_.json || o_.quiet) return;
  if (o_.mode == RunMode::List) {
    if (notArchive_) return;
    char line[160];
    long saved = SavedPercent(totalSize_, totalPacked_);
    std::snprintf(line, sizeof line, "%10llu  %-8s %10llu %4ld%%  %d member%s\n",
                  static_cast<unsigned long long>(totalSize_), "", static_cast<unsigned long long>(totalPacked_),
                  saved, members, members == 1 ? "" : "s");
    Out(line);
  } else if (o_.mode == RunMode::Test) {
    std::string counted = std::to_string(members) + " member" + (members == 1 ? "" : "s");
    if (notArchive_) {
      Out(shownArchive_ + " is not an ARC archive\n");
    } else if (members == 0 && unsound_ == 0 && !damaged_) {
      // Nothing was tested: say why rather than report no errors.
      Out(selection_.Chooses() ? "No member of " + shownArchive_ + " is selected\n"
                               : shownArchive_ + " holds no member\n");
    } else if (unsound_ == 0 && !damaged_) {
      Out("No errors in " + counted + " of " + shownArchive_ + "\n");
    } else if (unsound_ == 0) {
      Out(counted + " of " + shownArchive_ + " sound, but the archive is damaged\n");
    } else {
      Out(std::to_string(unsound_) + " of " + counted + " of " + shownArchive_ + " failed" +
          (damaged_ ? "; the archive is damaged\n" : "\n"));
    }
  }
}
