// What the engine tells the one who speaks for a run, its voice: one call per
// event of the walk, each carrying what the engine decided (the file a
// member went to, why it was renamed, how the archive ended), and the one
// question, whose answer comes back whole. The voice's own output failing
// is the one thing told the other way, to the walk the voice speaks for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kelpo/kelpo.h"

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

// Why a member was not extracted, though selected: declined at the question
// (or by an answer for all), kept by the policy of never overwriting, or of
// a name that names no file.
enum class Skipped { Declined, Kept, NoFileName };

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
  // The library's words for how the archive ended (why it is damaged, or no
  // archive at all); empty at a sound end. notAnArchive: nothing in the
  // file is a member, as the library judged it.
  std::string reason{};
  bool notAnArchive = false;
};

// A member's file as the engine made it, or would make it.
struct MemberFile {
  std::string name;  // its name in its folder
  std::string path;  // the folder and the name, for messages
  // The name holds the member name's own bytes (--raw-names), to be shown
  // as a member's name is; else it is a name of this machine, shown so.
  bool memberBytes = false;
};

// Why a member's file has another name than its own.
enum class Renamed {
  ForTheFileSystem,  // the file system cannot keep its own (on Windows: a device's name, a dot at the end)
  TakenByThisRun,    // a file this run made has it: NAME (2).EXT, or the next free number
};

// The answer to the question about a name in use.
struct Answer {
  enum class Kind { Replace, Skip, Rename, ReplaceAll, SkipAll };
  Kind kind = Kind::Skip;
  std::string name{};  // Rename: the name typed, which the engine reduces as a member's
};

// The walk a voice speaks for, told of what the voice alone can know.
class VoiceListener {
 public:
  // A write of the voice's own failed: nothing more can be shown, and the
  // walk ends. Told before the voice says so, so that the files the console
  // never got to are taken back first when the failure raised a signal held
  // back meanwhile: that signal then ends the process, as the write would
  // have without the workers.
  virtual void OutputFailed() = 0;

 protected:
  ~VoiceListener() = default;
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
  // method cannot be unpacked, unless only listed).
  virtual void MemberBegins(const kelpo::MemberHeader& header) = 0;
  // Its name is in use by `file` (as it stands on disk, which several
  // members may come to): replace it, skip the member, give another name,
  // or replace or skip this and every later one.
  virtual Answer AskOverwrite(const kelpo::MemberHeader& header, const MemberFile& file) = 0;
  // Its file gets another name than its own, for the reason told: `file` is
  // what it is to be made as (ForTheFileSystem, told before the create) or
  // what it was made as (TakenByThisRun, told once made).
  virtual void MemberRenamed(const kelpo::MemberHeader& header, const MemberFile& file, Renamed why) = 0;
  // Its file is made, after any question: the member is written into it
  // next. `held` names the file in the run's UnshownFiles when it is held
  // there until its line is shown (0 for none); where files are made ahead
  // of their lines, the voice that shows the line puts it in place.
  virtual void FileMade(const kelpo::MemberHeader& header, const MemberFile& file, uint64_t held) = 0;
  virtual void MemberSkipped(const kelpo::MemberHeader& header, Skipped why) = 0;
  virtual void ProblemMet(const Problem& problem) = 0;
  // Once a member is decoded, or found to be one that cannot be.
  virtual void MemberVerdict(const kelpo::MemberHeader& header, Verdict verdict) = 0;
  virtual void ArchiveEnds(const ArchiveEnd& end) = 0;
  // The walk that this voice speaks for from now on, to tell of a failed
  // output; null once it is over.
  virtual void SpeakFor(VoiceListener* listener) { (void)listener; }
};
