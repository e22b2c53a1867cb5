// The modern run's voice: the product on standard output (the listing, the
// test lines, the "Extracting:" lines, or one JSON document), every problem
// as one line on standard error, and the worst of them as the exit status.
// A voice of a -j walk writes the same into its archive's stream instead,
// which the run's voice shows in archive order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelpo/kelpo.h"
#include "program/main/command_line.h"
#include "program/main/voice.h"
#include "program/main/json_writer.h"
#include "program/main/parallel_walk.h"
#include "program/main/stops.h"

class MemberSelection;
class ProgressLine;
class UnshownFiles;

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

class ModernVoice : public Voice {
 public:
  ModernVoice(const ModernRun& command, const MemberSelection& selection)
      : command_(command), selection_(selection), json_(jsonText_) {}

  int status() const { return status_; }
  // True once a write of standard output failed: nothing more is shown.
  bool OutputEnded() const { return outputFailed_; }
  // The files made before their lines, which a failed write that raised a
  // SIGPIPE held back takes back before the signal ends the process.
  void HoldFilesIn(UnshownFiles* unshown) { unshown_ = unshown; }

  // Every problem is one line on standard error.
  void ProblemLine(const std::string& what, const std::string& reason, int status);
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
    if (command_.json) notArchives_.push_back(path);
  }
  // Files never read: one of a walk that could not be opened or read (its
  // problem told), or archives after the one where the run stopped. Each
  // is counted once, as unfinished.
  void NotRead(uint64_t files) {
    counts_.archives += files;
    counts_.unfinished += files;
  }
  // The progress line, cleared before every problem line.
  void ShowProgressOn(ProgressLine* line) { progress_ = line; }
  // A voice of a -j walk: what it would write goes into `stream`, and its
  // questions are asked by the run's voice `run` on the run's thread, in
  // their turn. Once the run has stopped showing the archive, the walk is
  // told its output failed.
  void WriteInto(ArchiveStream* stream, ModernVoice* run) {
    stream_ = stream;
    runVoice_ = run;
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
    if (!command_.quiet) Out(line + "\n");
  }

  // --nested: the voice of the archive inside `member` of the archive this
  // voice speaks for, begun; its JSON goes into that member's object.
  std::unique_ptr<ModernVoice> BeginNested(const kelpo::MemberHeader& member);
  // Its walk is over: its status and counts are this voice's too.
  void EndNested(ModernVoice& inner);
  // `member` is an archive left unwalked: deeper than the walk goes, or not
  // to be held (`error`).
  void NotWalked(const kelpo::MemberHeader& member, int error);

  void ArchiveBegins(const ArchiveToOpen& archive, int openError) override;
  void MemberBegins(const kelpo::MemberHeader& header) override;
  Answer AskOverwrite(const kelpo::MemberHeader& header, const MemberFile& file) override;
  void MemberRenamed(const kelpo::MemberHeader& header, const MemberFile& file, Renamed why) override;
  void FileMade(const kelpo::MemberHeader& header, const MemberFile& file, uint64_t held) override;
  void MemberSkipped(const kelpo::MemberHeader& header, Skipped why) override;
  void ProblemMet(const Problem& problem) override;
  void MemberVerdict(const kelpo::MemberHeader& header, Verdict verdict) override;
  void ArchiveEnds(const ArchiveEnd& end) override;
  void SpeakFor(VoiceListener* listener) override { listener_ = listener; }

 private:
  // The JSON written so far goes out once it has grown to JsonChunk bytes,
  // or with `all`: the document is written as it goes, never held whole.
  void FlushJson(bool all);
  static constexpr size_t JsonChunk = 16 * 1024;
  void MemberProblem(const kelpo::MemberHeader& member, const std::string& reason, int status);
  // Writes a member's object, left open for what --nested adds to it until
  // the next JSON is written (CloseJsonMember).
  void JsonMember(const kelpo::MemberHeader& header, const Verdict* verdict);
  void CloseJsonMember();
  // After an archive inside a member: this archive's "Archive:" line again,
  // before the next line of its own.
  void ArchiveLineAgain();
  void EndArchive(const char* end, const std::string& error, const ArchiveEnd* salvaged);
  // The archive's totals line or test summary.
  void Summarize(int members);
  // The listing's "Archive:" line and column heads, once.
  void ListHead();
  // The "Extracting:" line of a member and the file made for it.
  std::string ExtractingLine(const kelpo::MemberHeader& header, const MemberFile& file) const;
  // The output failed, or the run stopped showing this -j walk's archive:
  // nothing more is shown, and the walk is told so, once.
  void OutputFailed();

  const ModernRun& command_;
  const MemberSelection& selection_;
  int status_ = StatusSound;
  ProgressLine* progress_ = nullptr;
  ArchiveStream* stream_ = nullptr;
  // A -j walk's voice: the run's voice, which asks the walk's questions.
  ModernVoice* runVoice_ = nullptr;
  // The walk this voice speaks for, told when the output fails.
  VoiceListener* listener_ = nullptr;
  bool summarized_ = false;
  RunCounts counts_;
  // The answers A and N hold for the rest of the run.
  bool overwriteAll_ = false, keepAll_ = false;
  bool outputFailed_ = false;
  // The JSON not yet written out; json_ appends to it.
  std::string jsonText_;
  JsonWriter json_;
  // The files passed over as no archives, for the JSON.
  std::vector<std::string> notArchives_;
  // A -j walk's voice: its archive's JSON value has begun in the stream.
  bool jsonBegun_ = false;
  UnshownFiles* unshown_ = nullptr;
  // A member's JSON object is open (JsonMember).
  bool memberOpen_ = false;
  // The voice of an archive inside a member: the voice that asks the
  // questions of the run, the path of the outermost archive, and the
  // names of the members down to this archive; null and empty for one the
  // run named.
  ModernVoice* asker_ = nullptr;
  std::string outerPath_;
  std::vector<std::string> chain_;
  // The path of the archive being walked, as opened.
  std::string currentPath_;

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
  // Set after an archive inside a member, until the "Archive:" line is
  // shown again before this archive's next member line.
  bool archiveLineDue_ = false;
  // Problems of this archive that make the run's status worse.
  int problems_ = 0;
  // Its selected members that were skipped, not written.
  int skipped_ = 0;
  // The folder its members go into; empty for the run's directory.
  std::string folder_;
  // The words of a folder that could not be made, which ended the walk.
  std::string folderFailed_;
  // With salvage: the offset of the last member found with a damaged
  // marker, which its JSON says.
  uint64_t markerDamagedAt_ = UINT64_MAX;
  // With salvage: the bytes before the first member (a self-extracting
  // program's stub), 0 when it starts at once.
  uint64_t stub_ = 0;
};
