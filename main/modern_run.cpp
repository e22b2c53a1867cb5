// The modern run: the archives and members the command line names, and the
// modern voice over the engine, which writes the product on standard output,
// each problem as one line on standard error, and ranks the exit status.
#include "main/modern_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "kelpo/kelpo.h"
#include "main/archive_folder.h"
#include "main/archive_name.h"
#include "main/console_text.h"
#include "main/cp437.h"
#include "main/dos_date.h"
#include "main/engine.h"
#include "main/json_writer.h"
#include "main/member_selection.h"
#include "main/member_words.h"
#include "main/name_pattern.h"
#include "main/output_file.h"
#include "main/parallel_walk.h"
#include "main/progress_line.h"
#include "main/run_files.h"
#include "main/stops.h"
#include "main/tree_walk.h"
#include "main/unshown_files.h"
#include "main/windows_names.h"

namespace {

using kelpo::Outcome;

// The shape of the --json document (docs/json.md), counted up whenever a
// script could notice a change in it.
constexpr uint64_t JsonFormat = 1;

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

// What a run over several archives counts for its summary.
// Members are sound, failed or skipped (declined at the question, kept by
// -n, or named so that they name no file); a listing checks none, and
// counts them listed.
struct RunCounts {
  uint64_t archives = 0, sound = 0, damaged = 0, notArchives = 0, members = 0, failed = 0, skipped = 0, listed = 0;
  // Archives that could not be opened (named but missing, gone or changed
  // since the walk, unreadable), whose folder could not be made, or at
  // which the run stopped: not read to their end.
  uint64_t unfinished = 0;
};

std::string LastComponent(const std::string& path) {
  size_t slash = LastPathSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name that only ARC archives bear: .ARC, .ARK or .SDN, in any case. A
// walked file so named is an archive even when its content does not start
// like one: one that does not open as an archive is damaged, not passed
// over. (.PAK is not among them: other formats use it too.)
bool NamedLikeAnArchive(const std::string& path) {
  const std::string name = LastComponent(path);
  if (name.size() < 5 || name[name.size() - 4] != '.') return false;
  std::string extension = name.substr(name.size() - 3);
  for (char& c : extension) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return extension == "ARC" || extension == "ARK" || extension == "SDN";
}

// Why a file of a walk is no archive, as the JSON says it.
const char* const NotAnArchiveWhy = "it starts like no ARC archive, and its name ends in no .ARC, .ARK or .SDN";

// The modern run's voice: the product on standard output (the listing, the
// test lines, the "Extracting:" lines, or one JSON document), every problem
// as one line on standard error, and the worst of them as the status.
class ModernVoice : public Voice {
 public:
  ModernVoice(const ModernRun& options, const MemberSelection& selection)
      : o_(options), selection_(selection), json_(jsonText_) {}

  int status() const { return status_; }
  // A walk of -j ends too when the run has stopped showing its archive.
  bool OutputFailed() const override { return outputFailed_ || (stream_ != nullptr && stream_->Abandoned()); }
  // The files made before their lines, which a failed write that raised a
  // SIGPIPE held back takes back before the signal ends the process.
  void HoldFilesIn(UnshownFiles* unshown) { unshown_ = unshown; }

  // Every problem is one line on standard error.
  void Problem(const std::string& what, const std::string& reason, int status);
  // The product on standard output; a failure to write it ends the run.
  void Out(const std::string& text);
  // The JSON document around the archives' reports.
  void BeginRun();
  void EndRun();
  // A run over several archives: each is counted, and the run ends with a
  // summary of them.
  void CountArchives() { summarized_ = true; }
  // A file of a walk that is not an archive: passed over, but counted, and
  // listed in the JSON.
  void PassedOverNotArchive(const std::string& path) {
    ++counts_.notArchives;
    if (o_.json) notArchives_.push_back(path);
  }
  // The progress line, cleared before every problem line.
  void ShowProgressOn(ProgressLine* line) { progress_ = line; }
  // A voice of a -j walk: what it would write goes into `stream`, and its
  // questions are asked by the run's voice `run` on the run's thread, in
  // their turn.
  void WriteInto(ArchiveStream* stream, ModernVoice* run) {
    stream_ = stream;
    run_ = run;
  }
  // Shows a piece that a -j walk's voice wrote into its stream, and puts a
  // file in place once its line is shown; false once the output failed.
  bool Show(const ArchiveStream::Piece& piece);
  // Takes over the status, counts and JSON of a -j walk's voice once its
  // archive is shown, as if this voice had walked it.
  void TakeOver(const ModernVoice& walk);
  // A line of the run's own on standard output, not the product of a member
  // (the folder an archive goes into); -q drops it with the archives' lines.
  void Note(const std::string& line) {
    if (!o_.quiet) Out(line + "\n");
  }

  void ArchiveBegins(const ArchiveToOpen& archive, int openError) override;
  void MemberShown(const kelpo::MemberHeader& header) override;
  bool AskOverwrite(const kelpo::MemberHeader& header, const std::string& fileName) override;
  std::string NewName() override;
  bool ShownOnceCreated() const override { return true; }
  void MemberSkipped(const kelpo::MemberHeader& header, Skipped why) override;
  void MemberRenamed(const kelpo::MemberHeader& header, const std::string& fileName) override;
  void ProblemMet(const ::Problem& problem) override;
  void MemberVerdict(const kelpo::MemberHeader& header, Verdict verdict) override;
  void ArchiveEnds(const ArchiveEnd& end) override;
  int LineShownFor(UnshownFiles& files, uint64_t id, const std::string& path, uint64_t bytes) override;

 private:
  // The JSON written so far goes out once it has grown to JsonChunk bytes,
  // or with `all`: the document is written as it goes, never held whole.
  void FlushJson(bool all);
  // A -j walk's "Extracting:" line held back goes into the stream alone.
  void FlushHeldLine() {
    if (!heldLine_.empty()) stream_->Write(false, std::move(heldLine_));
    heldLine_.clear();
  }
  static constexpr size_t JsonChunk = 16 * 1024;
  void MemberProblem(const kelpo::MemberHeader& member, const std::string& reason, int status);
  void JsonMember(const kelpo::MemberHeader& header, const Verdict* verdict);
  void EndArchive(const char* end, const std::string& error, const ArchiveEnd* salvaged);
  // The archive's totals line or test summary.
  void Summarize(int members);
  // The listing's "Archive:" line and column heads, once.
  void ListHead();
  // The name a member's file gets, and how the "Extracting:" line shows it.
  std::string FileNameOf(const kelpo::MemberHeader& header) const;
  std::string ExtractingLine(const kelpo::MemberHeader& header) const;
  // A file's name as the console shows it: one the user typed, or one made
  // of it, as a path of this machine; else as FileNameOf's are shown.
  std::string FileNameToConsole(const std::string& name) const {
    return !o_.rawNames || !renamedTo_.empty() ? PathToConsole(name) : Cp437ToConsole(name);
  }

  const ModernRun& o_;
  const MemberSelection& selection_;
  int status_ = StatusSound;
  ProgressLine* progress_ = nullptr;
  ArchiveStream* stream_ = nullptr;
  ModernVoice* run_ = nullptr;
  bool summarized_ = false;
  RunCounts counts_;
  // The answers A and N hold for the rest of the run.
  bool overwriteAll_ = false, keepAll_ = false;
  // The answer r: read the new name, for NewName to hand over.
  bool renaming_ = false;
  bool outputFailed_ = false;
  // The JSON not yet written out; json_ appends to it.
  std::string jsonText_;
  JsonWriter json_;
  // The files passed over as no archives, for the JSON.
  std::vector<std::string> notArchives_;
  // A -j walk's voice: its archive's JSON value has begun in the stream.
  bool jsonBegun_ = false;
  // A -j walk's last "Extracting:" line, until its file or anything else
  // follows it into the stream.
  std::string heldLine_;
  UnshownFiles* unshown_ = nullptr;

  // The archive being walked.
  std::string shownArchive_;
  std::string spelt_;
  int unsound_ = 0;
  uint64_t totalSize_ = 0;
  uint64_t totalPacked_ = 0;
  // Set once the archive itself proved damaged: its header chain broke, or
  // its last member was cut short by the end of the file.
  bool damaged_ = false;
  // Set when the file proved to be no archive at all.
  bool notArchive_ = false;
  // Set for a file that a walk took for an archive (ArchiveToOpen::judged):
  // one that proves none is damaged.
  bool judged_ = false;
  // Set while the listing's head is still to be shown.
  bool listHeadDue_ = false;
  // Problems of this archive that make the run's status worse.
  int problems_ = 0;
  // Its selected members that were skipped, not written.
  int skipped_ = 0;
  // The folder its members go into; empty for the run's directory.
  std::string folder_;
  // The words of a folder that could not be made, which ended the walk.
  std::string folderFailed_;
  // The name the user gave a member's file at the question, for its line.
  std::string renamedTo_;
  // The name the run gave a member's file, as shown, when an earlier file
  // of the run had taken its own.
  std::string renamedByRun_;
  // With salvage: the offset of the last member found with a damaged
  // marker, which its JSON says.
  uint64_t markerDamagedAt_ = UINT64_MAX;
  // With salvage: the bytes before the first member (a self-extracting
  // program's stub), 0 when it starts at once.
  uint64_t stub_ = 0;
};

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
  Problem(spelt_ + ": " + Cp437ToConsole(member.Name()), reason, status);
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

void ModernVoice::JsonMember(const kelpo::MemberHeader& h, const Verdict* verdict) {
  json_.BeginObject();
  json_.Key("name");
  json_.String(Cp437ToUtf8(h.Name()));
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
  if (auto moment = DecodeDosDateTime(h.date, h.time)) {
    json_.String(FormatIsoDateTime(*moment));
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
  json_.EndObject();
  FlushJson(false);
}

void ModernVoice::ArchiveBegins(const ArchiveToOpen& archive, int openError) {
  shownArchive_ = PathToConsole(archive.path);
  spelt_ = PathToConsole(archive.spelt);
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
    auto moment = DecodeDosDateTime(h.date, h.time);
    std::string when = moment ? FormatDateTime(*moment) : "-                  ";
    std::snprintf(line, sizeof line, "%10u  %-9s%10u %4ld%%  %s  %04x  ", h.unpackedSize,
                  MethodName(h.method).c_str(), h.packedSize, saved, when.c_str(), h.crc);
    Out(line + Cp437ToConsole(h.Name()) + "\n");
  }
  totalSize_ += h.unpackedSize;
  totalPacked_ += h.packedSize;
}

std::string ModernVoice::FileNameOf(const kelpo::MemberHeader& h) const {
  return ::FileNameOf(std::string(h.Name()), !o_.rawNames).name;
}

std::string ModernVoice::ExtractingLine(const kelpo::MemberHeader& h) const {
  std::string member = Cp437ToConsole(h.Name());
  // A name the user typed is shown as a path of this machine.
  std::string file = !renamedByRun_.empty() ? renamedByRun_
                     : !renamedTo_.empty() ? PathToConsole(renamedTo_)
                     : !o_.rawNames || NamesForWindows ? PathToConsole(FileNameOf(h))
                                         : Cp437ToConsole(FileNameOf(h));
  if (file == member) return "Extracting: " + member + "\n";
  return "Extracting: " + file + "  (member " + member + ")\n";
}

bool ModernVoice::AskOverwrite(const kelpo::MemberHeader& h, const std::string& fileName) {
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
    const std::string member = Cp437ToConsole(h.Name());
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
    bool kept = why == Skipped::Declined && o_.overwrite == OverwritePolicy::Never;
    const char* said = why == Skipped::NoFileName ? " (no name)\n" : kept ? " (exists)\n" : "\n";
    Out("Skipping: " + Cp437ToConsole(h.Name()) + said);
  }
  renamedTo_.clear();
  renamedByRun_.clear();
}

void ModernVoice::MemberRenamed(const kelpo::MemberHeader& h, const std::string& fileName) {
  MemberProblem(h, RenamedReason(fileName), StatusSound);
}

void ModernVoice::ProblemMet(const ::Problem& p) {
  using kelpo::Outcome;
  // Only the archive's own steps (PassedOver, CloseArchive) come without a member.
  static const kelpo::MemberHeader None;
  const kelpo::MemberHeader& h = p.member != nullptr ? *p.member : None;
  const kelpo::Status s = p.status;
  const std::string failed = std::string(kelpo::Describe(s.outcome)) + ": " + HostErrorText(s.detail);
  switch (p.step) {
    case Step::Skip:
    case Step::Finish:
      MemberProblem(h, failed, StatusFailed);
      return;
    case Step::Create:
      MemberProblem(h, "cannot create " + PathToConsole(p.path) + ": " + HostErrorText(s.detail), StatusFailed);
      return;
    case Step::Close:
      MemberProblem(h, "cannot close " + PathToConsole(p.path) + ": " + HostErrorText(s.detail), StatusFailed);
      return;
    case Step::Method:
      MemberProblem(h,
                    "method " + std::to_string(h.method) + " is one this version cannot unpack" +
                        (o_.mode == RunMode::Extract ? "; skipped" : ""),
                    StatusUnsound);
      return;
    case Step::Overlap:
      MemberProblem(h, "not decoded: it overlaps members already decoded further than salvage allows",
                    StatusFailed);
      return;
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
      Problem(spelt_, "passed over " + std::to_string(p.length) + " bytes at offset " + std::to_string(p.offset),
              StatusFailed);
      return;
    case Step::MarkerDamaged:
      markerDamagedAt_ = h.offset;
      MemberProblem(h, "found with a damaged marker", StatusFailed);
      return;
    case Step::InsideMember:
      MemberProblem(h, "starts " + std::to_string(p.length) + " bytes inside the data of the member before it",
                    StatusFailed);
      return;
    case Step::Carry:
      MemberProblem(h,
                    p.carry == kelpo::Salvage::Carry::Depends
                        ? "depends on the member before it"
                        : "may depend on the member before it; salvage has decoded too much to tell",
                    StatusFailed);
      return;
    case Step::CloseArchive:
      return;  // the archive was read to where the walk ended
    case Step::Folder:
      folderFailed_ = "cannot create " + PathToConsole(p.path) + ": " + HostErrorText(s.detail);
      Problem(spelt_, folderFailed_, StatusFailed);
      return;
    case Step::Renamed:
      renamedByRun_ = FileNameToConsole(LastComponent(p.path));
      MemberProblem(h, "its file name was taken by an earlier member of this run; written as " + renamedByRun_,
                    StatusSound);
      return;
    case Step::Decode:
      break;
  }
  switch (s.outcome) {
    case Outcome::CrcMismatch:
      MemberProblem(h, "CRC check failed", StatusUnsound);
      break;
    case Outcome::MemberEndsEarly:
      MemberProblem(h, "the file ends inside its data", StatusFailed);
      break;
    case Outcome::BadCodeWidth:
      MemberProblem(h, "packed with " + std::to_string(s.detail) + "-bit codes; method 8 uses 12", StatusFailed);
      break;
    case Outcome::ReadFailed:
    case Outcome::SeekFailed:
    case Outcome::WriteFailed:
      MemberProblem(h, failed, StatusFailed);
      break;
    default:
      MemberProblem(h, OutcomeWords(s), StatusFailed);
      break;
  }
}

void ModernVoice::MemberVerdict(const kelpo::MemberHeader& h, Verdict verdict) {
  if (verdict != Verdict::Ok) ++unsound_;
  if (o_.mode != RunMode::Test) return;
  if (o_.json) {
    JsonMember(h, &verdict);
  } else if (!o_.quiet) {
    static const char* const Words[] = {"OK", "CRC check failed", "damaged", "method cannot be unpacked"};
    // Padded by the columns the terminal shows, not by bytes.
    Out(PadToWidth(Cp437ToConsole(h.Name()), 14) + "  " + Words[static_cast<int>(verdict)] + "\n");
  }
}

void ModernVoice::EndArchive(const char* end, const std::string& error, const ArchiveEnd* salvaged) {
  if (!o_.json) return;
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
    case How::Salvaged: {
      std::string error;
      const char* end = "end-of-file";
      switch (e.found) {
        case ArchiveEnd::Found::Marker:
          end = "marker";
          break;
        case ArchiveEnd::Found::EndOfFile:
          break;
        case ArchiveEnd::Found::Damaged:
          end = "damaged";  // the file ends in a stretch that was passed over
          break;
        case ArchiveEnd::Found::NoMember:
          notArchive_ = true;
          error = "not an ARC archive: salvage found no member in it";
          end = "damaged";
          Problem(spelt_, error, StatusFailed);
          break;
        case ArchiveEnd::Found::ReadFailed:
          error = std::string(kelpo::Describe(e.status.outcome)) + ": " + HostErrorText(e.status.detail);
          end = "damaged";
          Problem(spelt_, error, StatusFailed);
          break;
      }
      damaged_ = e.damaged;
      EndArchive(end, error, &e);
      break;
    }
    case How::Chain: {
      using kelpo::Outcome;
      std::string error;
      const char* end = "damaged";
      bool reported = false;
      char where[64];
      std::snprintf(where, sizeof where, "%llu", static_cast<unsigned long long>(e.header.offset));
      switch (e.status.outcome) {
        case Outcome::EndOfArchive:
          end = e.endMarkerSeen ? "marker" : "end-of-file";
          if (!e.endMarkerSeen && e.header.offset == 0 && e.lastMember.empty()) {
            error = "not an ARC archive: it holds no member header";
            notArchive_ = true;
            end = "damaged";
          }
          break;
        case Outcome::TruncatedHeader:
          if (e.header.method == 0) {
            end = "end-of-file";  // a lone marker: the end marker cut short
          } else {
            error = std::string("the file ends inside the member header at offset ") + where;
          }
          break;
        case Outcome::MemberEndsEarly:
          error = "the file ends inside the data of member " + Cp437ToConsole(e.lastMember);
          // Said already, on the member's own line, when it was decoded.
          if (e.lastCutShort) reported = true;
          break;
        case Outcome::MissingMarker:
              notArchive_ = e.header.offset == 0 && e.lastMember.empty();
          error = notArchive_
                      ? "not an ARC archive: no member header at its start (--salvage may find members further on)"
                      : std::string("no member header at offset ") + where +
                            "; the rest of the file cannot be trusted (--salvage may find more)";
          break;
        default:
          error = std::string(kelpo::Describe(e.status.outcome)) + ": " + HostErrorText(e.status.detail);
          break;
      }
      if (!error.empty()) {
        damaged_ = true;
        if (!reported) Problem(spelt_, error, StatusFailed);
      }
      EndArchive(end, error, &e);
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

// A file a walk took for an archive.
ArchiveToOpen Judged(const std::string& path, const std::string& spelt) {
  ArchiveToOpen archive{path, spelt, false};
  archive.judged = true;
  return archive;
}

// One archive of the run, and what names its folder when the run extracts
// several: its path below the directory operand, or else its last component.
struct Planned {
  ArchiveToOpen archive;
  std::string folderKey;
  // Under -j, the folder the engine made for it, held until it is shown.
  int folderHandle = -1;
};

// The archives an ARCHIVE operand names, in the order they are walked;
// false, with the problem told, when it names none. Under -r a directory is
// walked, and its files that are not archives are passed over and counted.
bool ExpandArchive(const ModernRun& o, const std::string& operand, std::vector<Planned>& into, ModernVoice& voice) {
  if (operand == "-") {
    into.push_back({{"-", "-", true}, "-"});
    return true;
  }
  std::function<bool(HostFile)> salvageFinds;
  if (o.recursive && o.salvage) {
    // A self-extracting program: salvage finds a member behind its stub.
    salvageFinds = [](HostFile file) {
      kelpo::FileSource source;
      source.Adopt(file);
      uint64_t size = 0;
      if (source.Seek(0) != 0 || !source.KnownSize(size)) return false;
      kelpo::Salvage salvage(source);
      return salvage.Search(0) < size;
    };
  }
  const ArchiveTest content = ContentArchiveTest(salvageFinds);
  // Under -r a file named, by itself or by a pattern, is judged as a walk
  // judges the files it finds, so that `find ... -exec kelpo -r {} +` counts
  // what a walk does: an archive by its content or its name, else passed
  // over and counted. A file that cannot be read is left to the walk of
  // the archive, which says why.
  auto judge = [&](const std::string& path, const std::string& spelt, const std::string& folderKey) {
    bool archive = NamedLikeAnArchive(path);
    HostFile file;
    if (!archive && HostOpenRead(path, file) == 0) {
      int readError = 0;
      archive = content(file, readError) || readError != 0;
      HostClose(file);
    } else {
      archive = true;
    }
    if (archive) {
      into.push_back({Judged(path, spelt), folderKey});
    } else {
      voice.PassedOverNotArchive(path);
    }
  };
  if (o.recursive && HostFollowedEntryKind(operand) == HostEntry::Directory) {
    TreeWalk walk(operand, content, NamedLikeAnArchive);
    WalkStep step;
    while (walk.Next(step)) {
      switch (step.kind) {
        case WalkStep::Kind::Archive: {
          // Opened later as the file the walk found, never by its path.
          ArchiveToOpen archive = Judged(step.path, step.path);
          archive.open = [file = std::move(step.file)](int& descriptor) { return OpenWalked(file, descriptor); };
          into.push_back({std::move(archive), step.below});
          break;
        }
        case WalkStep::Kind::NotArchive:
          voice.PassedOverNotArchive(step.path);
          break;
        case WalkStep::Kind::Unreadable:
          voice.Problem(PathToConsole(step.path), WalkErrorText(step.error), StatusFailed);
          break;
      }
    }
    return true;
  }
  std::string last = LastComponent(operand);
  if (HasWildcards(last)) {
    std::string prefix = operand.substr(0, operand.size() - last.size());
    std::vector<std::string> names;
    if (int error = HostListDirectory(prefix.empty() ? "." : prefix, names)) {
      voice.Problem(PathToConsole(operand), HostErrorText(error), StatusFailed);
      return false;
    }
    std::sort(names.begin(), names.end());
    bool any = false;
    for (const std::string& name : names) {
      if (!MatchesPattern(last, name) || !HostIsRegularFile(prefix + name)) continue;
      if (o.recursive) {
        judge(prefix + name, prefix + name, name);
      } else {
        into.push_back({{prefix + name, prefix + name, false}, name});
      }
      any = true;
    }
    if (!any) voice.Problem(PathToConsole(operand), "no archive matches", StatusFailed);
    return any;
  }
  // A name that exists as given is opened as given, so /dev/stdin and a
  // process substitution work; otherwise the classic name rules apply.
  std::string path = HostNameExists(operand) ? operand : ArchivePath(FormArchiveNames(operand).given);
  if (o.recursive && HostIsRegularFile(path)) {
    judge(path, operand, LastComponent(path));
  } else {
    into.push_back({{path, operand, false}, LastComponent(path)});
  }
  return true;
}

// Walks one archive: the engine makes its folder, if it has one, when its
// first file is about to be made.
void WalkIn(Engine& engine, ArchiveToOpen& archive) { engine.Walk(archive); }

// How many archives a run may work on at once: -j N, but one for a run
// that -j cannot speed up without changing what it does. Members piped go
// one after another, and standard input is one stream. An extraction may
// ask a question only in the turn of the archive that asks it, which a
// walk ahead can keep to when no two archives share a folder and none of
// its files stands there yet: with -o or -n, or when every archive goes
// into a folder of its own that the run creates: none is there yet.
unsigned JobsFor(const ModernRun& o, const std::vector<Planned>& archives) {
  unsigned jobs = o.jobs == 0 ? HostUsableCores() : o.jobs;
  if (jobs > archives.size()) jobs = static_cast<unsigned>(archives.size());
  if (jobs <= 1 || o.mode == RunMode::Pipe) return 1;
  for (const Planned& planned : archives) {
    if (planned.archive.standardInput || (o.mode == RunMode::Extract && planned.archive.folder.empty())) return 1;
  }
  if (o.mode == RunMode::Extract && o.overwrite == OverwritePolicy::Ask) {
    for (const Planned& planned : archives) {
      if (HostEntryKind(planned.archive.folder) != HostEntry::Missing) return 1;
    }
  }
  return jobs;
}

// -j: several archives at once (main/parallel_walk.h). Each of `jobs`
// walkers has a reader, an engine's options and a selection of its own, and
// each archive a voice of its own that writes into the archive's stream,
// which the run's voice shows in archive order; a question is asked by the
// run's voice in its turn. The output, the questions and the status are
// those of a run one archive after another. False when a reader could not
// be had, and nothing is done.
bool WalkJobs(unsigned jobs, const ModernRun& o, const EngineOptions& shared, std::vector<Planned>& archives,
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
    voices[i] = std::make_unique<ModernVoice>(o, w.selection);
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
  auto finished = [&](size_t i) {
    closeFolder(i);
    voice.TakeOver(*voices[i]);
    voices[i].reset();
    progress.Update(i + 1);
    if (fullDisk[i]) stoppedAtFullDisk = true;
    return !voice.OutputFailed() && !stoppedAtFullDisk;
  };
  WalkInParallel(archives.size(), jobs, walk, show, finished);
  // The files of lines never shown, in archives after the one where the run
  // stopped, go back.
  if (shared.unshown != nullptr) shared.unshown->TakeBackAll();
  for (size_t i = 0; i < archives.size(); ++i) closeFolder(i);
  // A pattern went unused only when it found nothing in any walker's
  // archives.
  for (const auto& w : walkers) selection.TakeUsed(w->selection);
  return true;
}

int RunArchives(const ModernRun& o, kelpo::ArchiveReader& reader) {
  MemberSelection selection(o);
  ModernVoice voice(o, selection);
  EngineOptions options;
  // The target directory is made and opened in one go, and held open for
  // the run: every folder and file of the run is made relative to it. The
  // current directory that cannot be opened is left to the engine, which
  // then makes its files by path.
  HostDirectory target = -1;
  if (o.directory && o.mode == RunMode::Extract) {
    if (int error = HostMakeDirectoriesAt(HostCurrentDirectory, *o.directory, target)) {
      voice.Problem(PathToConsole(*o.directory), HostErrorText(error), StatusFailed);
      return voice.status();
    }
  } else if (o.mode == RunMode::Extract && HostOpenDirectory(".", target) != 0) {
    target = -1;
  }
  options.directoryHandle = target;
  options.mode = o.mode;
  options.directory = o.directory;
  options.overwrite = o.overwrite;
  options.restoreDates = o.restoreDates;
  // The modern run names files as it shows their members, unless
  // --raw-names keeps the names' own bytes.
  options.cp437 = !o.rawNames;
  options.salvage = o.salvage;
  // In salvage the walk places every member itself, and a squeezed member
  // may rightly claim more than the file holds.
  options.cutShortIsDamage = !o.salvage;
  options.selection = &selection;
  options.renameTakenNames = true;
  // One registry of what the run made, whichever walker made it.
  RunFiles made;
  options.runFiles = &made;
  options.stopAtFullDisk = true;
  std::vector<Planned> archives;
  for (const std::string& operand : o.archives) ExpandArchive(o, operand, archives, voice);
  // A run over several archives (or a walk, however many it finds) counts
  // them, and one that extracts gives each a folder of its own.
  const bool several = o.recursive || o.archives.size() > 1 || archives.size() > 1;
  if (several) voice.CountArchives();
  if (several && o.mode == RunMode::Extract) {
    ArchiveFolders folders(o.directory ? *o.directory : "");
    for (Planned& planned : archives) {
      if (planned.archive.standardInput) continue;  // extracts into the target itself
      ArchiveFolders::Folder folder = folders.For(planned.folderKey);
      planned.archive.folder = folder.path;
      planned.archive.folderBelow = folder.below;
      if (folder.suffixed) {
        voice.Note("Folder " + PathToConsole(folder.path) + " for " + PathToConsole(planned.archive.spelt) + ", as " +
                   PathToConsole(folder.wanted) + " is taken");
      }
    }
  }
  voice.BeginRun();
  ProgressLine progress = MakeProgressLine(ProgressLine::Unit::Archives, archives.size(), o.progress, o.quiet);
  voice.ShowProgressOn(&progress);
  bool stoppedAtFullDisk = false;
  const unsigned jobs = JobsFor(o, archives);
  // Here, before any walker starts: each then only reads the zone's rules.
  if (options.mode == RunMode::Extract && options.restoreDates) LoadLocalTimeRules();
  // A member's line names the file made for it, so the file comes first;
  // until the line is out, a stop takes it back. A walk of -j writes its
  // files ahead of their lines, under temporary names.
  std::optional<UnshownFiles> unshown;
  if (o.mode == RunMode::Extract) {
    unshown.emplace(jobs > 1);
    options.unshown = &*unshown;
    voice.HoldFilesIn(&*unshown);
  }
  if (jobs > 1 && WalkJobs(jobs, o, options, archives, selection, voice, progress, stoppedAtFullDisk)) {
    // Done by the walkers.
  } else {
    Engine engine(options, reader, voice);
    for (size_t i = 0; i < archives.size(); ++i) {
      WalkIn(engine, archives[i].archive);
      progress.Update(i + 1);
      // A full disk ends the whole run, every archive after too.
      if (engine.Ended()) break;
    }
    stoppedAtFullDisk = engine.StoppedAtFullDisk();
  }
  progress.Finish();
  HostCloseDirectory(target);
  // Past a full disk the members after were never reached.
  for (const std::string& pattern : stoppedAtFullDisk ? std::vector<std::string>{} : selection.Unused()) {
    voice.Problem(Cp437ToConsole(pattern), "no member matches", StatusFailed);
  }
  voice.EndRun();
  return voice.status();
}

}  // namespace

int RunModern(const ModernRun& options) {
  kelpo::ArchiveReader reader({.threads = ThreadsPay()});
  if (!reader.Allocated()) {
    HostErrorStreamWrite("kelpo: not enough memory\n");
    return StatusFailed;
  }
  return RunArchives(options, reader);
}
