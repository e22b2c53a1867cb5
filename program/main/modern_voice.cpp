// The modern voice: each event of the walk as the lines, the JSON and the
// problems a modern run shows, and the run's status and counts.
#include "program/main/modern_voice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "program/host/host.h"
#include "kelpo/members.h"
#include "program/main/console_text.h"
#include "program/main/member_selection.h"
#include "program/main/member_words.h"
#include "program/main/modern_json.h"
#include "program/main/modern_words.h"
#include "program/main/nested_walk.h"
#include "program/main/progress_line.h"
#include "program/main/stops.h"
#include "program/main/tree_walk.h"
#include "program/main/unshown_files.h"
#include "program/windows/windows_names.h"

namespace {

using kelpo::Outcome;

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


// A file's name as the console shows it: as a member's name when it holds
// the name's own bytes, else as a path of this machine.
std::string FileToConsole(const MemberFile& file) {
  return file.memberBytes ? kelpo::Cp437ToShownName(file.name) : PathToConsole(file.name);
}

}  // namespace

void ModernVoice::ProblemLine(const std::string& what, const std::string& reason, int status) {
  Worsen(status_, status);
  if (status != StatusSound) ++problems_;
  if (stream_ != nullptr) {
    stream_->Write(true, "kelpo: " + what + ": " + reason + "\n");
    if (stream_->Abandoned()) OutputFailed();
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
      if (command_.json) {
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
        ProblemLine(PathToConsole(piece.path), "cannot create: " + HostErrorText(error), StatusFailed);
      }
      break;
    case Kind::Call:
      break;
  }
  return !outputFailed_;
}

void ModernVoice::OutputFailed() {
  if (outputFailed_) return;
  outputFailed_ = true;
  if (listener_ != nullptr) listener_->OutputFailed();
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
  ProblemLine(spelt_ + ": " + kelpo::Cp437ToShownName(member.Name()), reason, status);
}

void ModernVoice::Out(const std::string& text) {
  // -qq leaves standard output to the data of -p and the JSON document.
  if (outputFailed_ || (command_.silent && !command_.json)) return;
  if (stream_ != nullptr) {
    stream_->Write(false, text);
    if (stream_->Abandoned()) OutputFailed();
    return;
  }
  if (int error = HostConsoleWrite(text)) {
    // The walk hears of it first: the files the console never got to go
    // back before a signal held back meanwhile ends the process.
    OutputFailed();
    if (unshown_ != nullptr) unshown_->AfterFailedWrite();
    ProblemLine("standard output", HostErrorText(error), StatusFailed);
  }
}

void ModernVoice::CloseJsonMember() {
  if (!memberOpen_) return;
  json_.EndObject();
  memberOpen_ = false;
}

void ModernVoice::JsonMember(const kelpo::MemberHeader& h, const Verdict* verdict) {
  CloseJsonMember();
  WriteJsonMember(json_, h, verdict, command_.salvage, h.offset == markerDamagedAt_);
  memberOpen_ = true;
  FlushJson(false);
}

std::unique_ptr<ModernVoice> ModernVoice::BeginNested(const kelpo::MemberHeader& member) {
  auto inner = std::make_unique<ModernVoice>(command_, selection_);
  inner->progress_ = progress_;
  inner->unshown_ = unshown_;
  inner->asker_ = asker_ != nullptr ? asker_ : this;
  inner->outerPath_ = chain_.empty() ? currentPath_ : outerPath_;
  inner->chain_ = chain_;
  inner->chain_.emplace_back(member.Name());
  // A run that walks an archive inside another walks several: each counts.
  CountArchives();
  inner->CountArchives();
  if (command_.json) {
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
  if (command_.json) json_.Raw("");
  TakeOver(inner);
  // An output that failed inside ends this walk too.
  if (inner.outputFailed_) OutputFailed();
  // The lines after it are this archive's again: its head comes again
  // before the next of them.
  listHeadDue_ = command_.mode == RunMode::List && !command_.json;
  archiveLineDue_ = false;
  archiveLineDue_ = command_.mode != RunMode::List && !command_.json && !command_.quiet;
}

void ModernVoice::NotWalked(const kelpo::MemberHeader& member, int error) {
  const std::string why = error != 0 ? "an archive that cannot be held to walk: " + HostErrorText(error)
                                     : "an archive more than " + std::to_string(NestedWalk::MostDepth) +
                                           " archives down: left as a plain member, not walked";
  MemberProblem(member, why, error != 0 ? StatusFailed : StatusSound);
  if (command_.json && memberOpen_) {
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
  if (command_.json) {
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
    ProblemLine(spelt_, reason, StatusFailed);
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
  listHeadDue_ = command_.mode == RunMode::List && !command_.json;
  if (!command_.json && command_.mode != RunMode::Pipe && command_.mode != RunMode::List && !command_.quiet) {
    Out("Archive: " + shownArchive_ + "\n");
  }
}

void ModernVoice::ListHead() {
  if (!listHeadDue_) return;
  listHeadDue_ = false;
  Out("Archive: " + shownArchive_ + "\n");
  Out("    Length  Method       Packed Saved  Date       Time      CRC   Name\n");
}

void ModernVoice::MemberBegins(const kelpo::MemberHeader& h) {
  // A -j walk ends once the run has stopped showing its archive.
  if (stream_ != nullptr && stream_->Abandoned()) OutputFailed();
  // An extracted member is shown once its file is made (FileMade); a tested
  // member's line comes with its verdict.
  if (command_.mode != RunMode::List) return;
  if (command_.json) {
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

void ModernVoice::FileMade(const kelpo::MemberHeader& h, const MemberFile& file, uint64_t held) {
  if (stream_ != nullptr && stream_->Abandoned()) OutputFailed();
  // Shown once the file is made, after any question: a kept file has its
  // one "Skipping:" line instead.
  if (!command_.quiet && stream_ == nullptr) ArchiveLineAgain();
  std::string line = command_.quiet ? std::string() : ExtractingLine(h, file);
  if (stream_ == nullptr || held == 0) {
    if (!line.empty()) Out(line);
    return;
  }
  // A -j walk's file was made ahead of its line under a name of the run's
  // own: the line goes into the stream with it, and the run's thread puts
  // the file in place as it shows the line.
  ArchiveStream::Piece piece;
  piece.kind = ArchiveStream::Piece::Kind::File;
  piece.text = std::move(line);
  piece.path = file.path;
  piece.file = held;
  piece.bytes = h.unpackedSize;
  stream_->Write(std::move(piece));
}

std::string ModernVoice::ExtractingLine(const kelpo::MemberHeader& h, const MemberFile& made) const {
  std::string member = kelpo::Cp437ToShownName(h.Name());
  std::string file = FileToConsole(made);
  if (file == member) return "Extracting: " + member + "\n";
  return "Extracting: " + file + "  (member " + member + ")\n";
}

Answer ModernVoice::AskOverwrite(const kelpo::MemberHeader& h, const MemberFile& file) {
  // The run's answers A and N hold inside archives in archives too.
  if (runVoice_ == nullptr && asker_ != nullptr) return asker_->AskOverwrite(h, file);
  if (runVoice_ != nullptr) {
    // Asked by the run's voice, whose answers A and N hold for the whole run.
    Answer answer;
    stream_->OnRunThread([&] { answer = runVoice_->AskOverwrite(h, file); });
    return answer;
  }
  if (overwriteAll_) return {Answer::Kind::ReplaceAll};
  if (keepAll_) return {Answer::Kind::SkipAll};
  // The question is asked whatever -q or -qq say: an answer is awaited.
  // It names the file as it stands on disk, which several members may
  // come to, and the member when that is not the same.
  const std::string member = kelpo::Cp437ToShownName(h.Name());
  const std::string shown = FileToConsole(file);
  std::string prompt = "Overwrite " + (shown == member ? shown : shown + " (member " + member + ")") +
                       "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  // Asked on standard error, as cp -i asks: standard output may go to a
  // file or a pipe, where nobody would see the question.
  if (progress_ != nullptr) progress_->Clear();
  HostErrorStreamWrite(prompt);
  std::string answer;
  bool ended;
  HostConsoleReadLine(answer, 1, ended);
  const char first = answer.empty() ? 0 : answer[0];
  overwriteAll_ = first == 'A';
  keepAll_ = first == 'N';
  if (first == 'y' || first == 'Y') return {Answer::Kind::Replace};
  if (overwriteAll_) return {Answer::Kind::ReplaceAll};
  if (keepAll_) return {Answer::Kind::SkipAll};
  if (first != 'r' && first != 'R') return {Answer::Kind::Skip};
  if (progress_ != nullptr) progress_->Clear();
  HostErrorStreamWrite("New name: ");
  std::string name;
  HostConsoleReadLine(name, 4096, ended);
  return {Answer::Kind::Rename, std::move(name)};
}

void ModernVoice::MemberSkipped(const kelpo::MemberHeader& h, Skipped why) {
  ++skipped_;
  if (!command_.quiet) {
    ArchiveLineAgain();
    const char* said = why == Skipped::NoFileName ? " (no name)\n" : why == Skipped::Kept ? " (exists)\n" : "\n";
    Out("Skipping: " + kelpo::Cp437ToShownName(h.Name()) + said);
  }
}

void ModernVoice::MemberRenamed(const kelpo::MemberHeader& h, const MemberFile& file, Renamed why) {
  if (why == Renamed::ForTheFileSystem) {
    MemberProblem(h, RenamedReason(file.name), StatusSound);
  } else {
    MemberProblem(h, "its file name was taken by an earlier member of this run; written as " + FileToConsole(file),
                  StatusSound);
  }
}

void ModernVoice::ProblemMet(const Problem& p) {
  // Only the archive's own steps (PassedOver, CloseArchive) come without a member.
  static const kelpo::MemberHeader None;
  const kelpo::MemberHeader& h = p.member != nullptr ? *p.member : None;
  switch (p.step) {
    case Step::PassedOver:
      // What stands before the first member is a self-extracting program's
      // stub, not damage: a note beside the members, not a problem.
      if (!p.afterAMember) {
        stub_ = p.length;
        if (!command_.quiet && !command_.json && command_.mode != RunMode::Pipe) {
          ListHead();
          Out("Stub: " + Counted(p.length, "byte") + " before the first member, passed over\n");
        }
        return;
      }
      break;
    case Step::MarkerDamaged:
      markerDamagedAt_ = h.offset;
      break;
    default:
      break;
  }
  const ProblemWords words = WordsOf(p, command_.mode);
  if (words.reason.empty()) return;
  if (p.step == Step::Folder) folderFailed_ = words.reason;
  if (words.aboutArchive) {
    ProblemLine(spelt_, words.reason, words.status);
  } else {
    MemberProblem(h, words.reason, words.status);
  }
}

void ModernVoice::MemberVerdict(const kelpo::MemberHeader& h, Verdict verdict) {
  if (stream_ != nullptr && stream_->Abandoned()) OutputFailed();
  if (verdict != Verdict::Ok) ++unsound_;
  if (progress_ != nullptr) progress_->AddBytes(h.packedSize);
  if (command_.mode != RunMode::Test) return;
  if (command_.json) {
    JsonMember(h, &verdict);
  } else if (!command_.quiet) {
    ArchiveLineAgain();
    static const char* const Words[] = {"OK", "CRC check failed", "damaged", "method cannot be unpacked"};
    // Padded by the columns the terminal shows, not by bytes.
    Out(PadToWidth(kelpo::Cp437ToShownName(h.Name()), 14) + "  " + Words[static_cast<int>(verdict)] + "\n");
  }
}

void ModernVoice::EndArchive(const char* end, const std::string& error, const ArchiveEnd* salvaged) {
  if (!command_.json) return;
  CloseJsonMember();
  static const std::vector<std::pair<uint64_t, uint64_t>> None;
  WriteJsonArchiveEnd(json_, end, error, command_.salvage, stub_, salvaged != nullptr ? salvaged->skipped : None);
  FlushJson(true);
}

void ModernVoice::ArchiveEnds(const ArchiveEnd& e) {
  using How = ArchiveEnd::How;
  switch (e.how) {
    case How::NotRead: {
      std::string error = "read failed: " + HostErrorText(e.status.detail);
      ProblemLine(spelt_, error, StatusFailed);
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
      if (!words.error.empty() && !words.reported) ProblemLine(spelt_, words.error, StatusFailed);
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
    if (command_.mode == RunMode::List) counts_.listed += e.members;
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
  if (command_.mode == RunMode::List && !notArchive_) ListHead();
  if (command_.json || command_.quiet) return;
  if (command_.mode == RunMode::List) {
    if (notArchive_) return;
    char line[160];
    long saved = SavedPercent(totalSize_, totalPacked_);
    std::snprintf(line, sizeof line, "%10llu  %-8s %10llu %4ld%%  %d member%s\n",
                  static_cast<unsigned long long>(totalSize_), "", static_cast<unsigned long long>(totalPacked_),
                  saved, members, members == 1 ? "" : "s");
    Out(line);
  } else if (command_.mode == RunMode::Test) {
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
