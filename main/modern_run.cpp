#include "main/modern_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "kelpo/kelpo.h"
#include "main/archive_name.h"
#include "main/console_text.h"
#include "main/cp437.h"
#include "main/dos_date.h"
#include "main/json_writer.h"
#include "main/name_pattern.h"
#include "main/output_file.h"
#include "main/pending_files.h"

namespace {

using kelpo::Outcome;

constexpr int StatusSound = 0;
constexpr int StatusDamaged = 1;
constexpr int StatusUnsound = 2;
constexpr int StandardInput = 0;
constexpr int StandardOutput = 1;

// 1 outranks 2, which outranks 0.
void Worsen(int& status, int by) {
  if (by == StatusDamaged || (by == StatusUnsound && status == StatusSound)) status = by;
}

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

const char* MethodName(uint8_t method) {
  switch (method) {
    case 1:
    case 2:
      return "stored";
    case 3:
      return "packed";
    case 4:
      return "squeezed";
    case 5:
    case 6:
    case 7:
    case 8:
      return "crunched";
    case 9:
      return "squashed";
    default:
      return nullptr;
  }
}

// The saving in percent, rounded half away from zero; negative when the
// packed data is the larger.
long SavedPercent(uint64_t size, uint64_t packed) {
  if (size == 0) return 0;
  long long num = 100 * (static_cast<long long>(size) - static_cast<long long>(packed));
  long long den = static_cast<long long>(size);
  return static_cast<long>((num >= 0 ? num + den / 2 : num - den / 2) / den);
}

// What the JSON report and the test lines call a member's verdict.
enum class Verdict { Ok, Crc, Damaged, Unsupported };

const char* VerdictWord(Verdict v) {
  switch (v) {
    case Verdict::Ok:
      return "ok";
    case Verdict::Crc:
      return "crc";
    case Verdict::Damaged:
      return "damaged";
    case Verdict::Unsupported:
      return "unsupported";
  }
  return "";
}

// One archive to walk, as the command line named it.
struct ArchiveToOpen {
  std::string path;   // what is opened, and shown on the "Archive:" line
  std::string spelt;  // what the user wrote, for messages
  bool standardInput = false;
};

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class CollectionRun {
 public:
  CollectionRun(const ModernRun& options, kelpo::ArchiveReader& reader)
      : o_(options), reader_(reader), patternUsed_(options.members.size(), false), json_(jsonText_) {}
  ~CollectionRun() { delete pending_; }

  int Run();

 private:
  // Every problem is one line on standard error.
  void Problem(const std::string& what, const std::string& reason, int status);
  void MemberProblem(const std::string& member, const std::string& reason, int status);
  // The product on standard output; a failure to write it ends the run.
  void Out(const std::string& text);

  bool ExpandArchive(const std::string& operand, std::vector<ArchiveToOpen>& into);
  void Walk(const ArchiveToOpen& archive);
  bool Selected(std::string_view name);
  // Each returns false when the archive cannot be walked any further.
  bool ListMember(const kelpo::MemberHeader& header);
  bool TestMember(const kelpo::MemberHeader& header);
  bool PipeMember(const kelpo::MemberHeader& header);
  // With `recorded`, the member is decoded already, into memory.
  bool ExtractMember(const kelpo::MemberHeader& header, const RecordedMember* recorded = nullptr);
  // Hands a small member's file to the workers; false when the member is
  // not one for them, and nothing is done.
  bool HandToWorkers(const kelpo::MemberHeader& header);
  // Shows the oldest member that the workers are done with, and reports its
  // failures; false when there is none (with `wait`: when none is pending).
  bool CommitOldest(bool wait);
  // Commits every pending member: the console shows them before anything
  // that follows.
  void Settle();
  bool Skip(const std::string& member);
  // After Decode, and FinishMember or its like: the verdict.
  // `cutShort` tells that the end of the file cut the member's data off.
  Verdict Finish(const std::string& member, kelpo::Status decoded, kelpo::Status finished, bool cutShort,
                 bool& walkOn);
  void JsonMember(const kelpo::MemberHeader& header, const Verdict* verdict);
  void EndArchive(const char* end, const std::string& error);
  // Opens the archive and begins its report; false when it cannot be opened.
  bool BeginArchive(const ArchiveToOpen& archive, kelpo::FileSource& source);
  // Hands the member to the mode's routine; false when the walk cannot go on.
  bool HandleMember(const kelpo::MemberHeader& header);
  void WalkSalvaging(kelpo::FileSource& source);
  // The archive's totals line or test summary.
  void Summarize();

  const ModernRun& o_;
  kelpo::ArchiveReader& reader_;
  int status_ = StatusSound;
  bool outputFailed_ = false;
  std::vector<bool> patternUsed_;
  std::string jsonText_;
  JsonWriter json_;

  // The archive being walked.
  const ArchiveToOpen* archive_ = nullptr;
  std::string shownArchive_;
  int members_ = 0;
  int unsound_ = 0;
  uint64_t totalSize_ = 0;
  uint64_t totalPacked_ = 0;
  std::string lastMember_;
  // Set once the archive itself proved damaged: its header chain broke, or
  // its last member was cut short by the end of the file.
  bool damaged_ = false;
  bool lastCutShort_ = false;
  std::string spelt_;
  // With salvage: the stretches passed over, as offset and length.
  std::vector<std::pair<uint64_t, uint64_t>> skipped_;

  PendingFiles* pending_ = nullptr;
  int smallMembers_ = 0;
  bool committing_ = false;
};

// Small members worth handing to the workers come in runs: the workers are
// started only at the fourth, so that an archive of a few members never pays
// for them.
constexpr int SmallMembersBeforeWorkers = 4;

void CollectionRun::Problem(const std::string& what, const std::string& reason, int status) {
  if (pending_ != nullptr && !committing_) {
    // The members before it are shown first; when that fails the output,
    // the walk has ended with them, and this never came to be.
    bool failedBefore = outputFailed_;
    Settle();
    if (outputFailed_ && !failedBefore) return;
  }
  Worsen(status_, status);
  HostErrorStreamWrite("kelpo: " + what + ": " + reason + "\n");
  if (pending_ != nullptr) pending_->AbandonOnHeldSignal();
}

void CollectionRun::MemberProblem(const std::string& member, const std::string& reason, int status) {
  Problem(spelt_ + ": " + Cp437ToConsole(member), reason, status);
}

void CollectionRun::Out(const std::string& text) {
  if (outputFailed_) return;
  if (pending_ != nullptr && !committing_) {
    Settle();
    if (outputFailed_) return;
  }
  if (int error = HostConsoleWrite(text)) {
    if (pending_ != nullptr) pending_->AbandonOnHeldSignal();
    outputFailed_ = true;
    Problem("standard output", HostErrorText(error), StatusDamaged);
  }
}

bool CollectionRun::ExpandArchive(const std::string& operand, std::vector<ArchiveToOpen>& into) {
  if (operand == "-") {
    into.push_back({"-", "-", true});
    return true;
  }
  std::string last = LastComponent(operand);
  if (HasWildcards(last)) {
    std::string prefix = operand.substr(0, operand.size() - last.size());
    std::vector<std::string> names;
    if (int error = HostListDirectory(prefix.empty() ? "." : prefix, names)) {
      Problem(PathToConsole(operand), HostErrorText(error), StatusDamaged);
      return false;
    }
    std::sort(names.begin(), names.end());
    bool any = false;
    for (const std::string& name : names) {
      if (!MatchesPattern(last, name) || !HostIsRegularFile(prefix + name)) continue;
      into.push_back({prefix + name, prefix + name, false});
      any = true;
    }
    if (!any) Problem(PathToConsole(operand), "no archive matches", StatusDamaged);
    return any;
  }
  // A name that exists as given is opened as given, so /dev/stdin and a
  // process substitution work; otherwise the classic name rules apply.
  if (HostNameExists(operand)) {
    into.push_back({operand, operand, false});
  } else {
    into.push_back({ArchivePath(FormArchiveNames(operand).given), operand, false});
  }
  return true;
}

bool CollectionRun::Selected(std::string_view name) {
  if (o_.members.empty()) return true;
  bool selected = false;
  for (size_t i = 0; i < o_.members.size(); ++i) {
    if (MatchesPattern(o_.members[i], name)) {
      patternUsed_[i] = true;
      selected = true;
    }
  }
  return selected;
}

bool CollectionRun::Skip(const std::string& member) {
  kelpo::Status skipped = reader_.SkipMember();
  if (skipped.ok()) return true;
  MemberProblem(member, std::string(kelpo::Describe(skipped.outcome)) + ": " + HostErrorText(skipped.detail),
                StatusDamaged);
  return false;
}

void CollectionRun::JsonMember(const kelpo::MemberHeader& h, const Verdict* verdict) {
  json_.BeginObject();
  json_.Key("name");
  json_.String(Cp437ToUtf8(h.Name()));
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
  if (verdict != nullptr) {
    json_.Key("status");
    json_.String(VerdictWord(*verdict));
  }
  json_.EndObject();
}

bool CollectionRun::ListMember(const kelpo::MemberHeader& h) {
  if (o_.json) {
    JsonMember(h, nullptr);
  } else {
    char line[160];
    const char* name = MethodName(h.method);
    std::string method = name != nullptr ? name : std::to_string(h.method);
    long saved = SavedPercent(h.unpackedSize, h.packedSize);
    auto moment = DecodeDosDateTime(h.date, h.time);
    std::string when = moment ? FormatDateTime(*moment) : "-                  ";
    std::snprintf(line, sizeof line, "%10u  %-8s %10u %4ld%%  %s  %04x  ", h.unpackedSize, method.c_str(),
                  h.packedSize, saved, when.c_str(), h.crc);
    Out(line + Cp437ToConsole(h.Name()) + "\n");
  }
  totalSize_ += h.unpackedSize;
  totalPacked_ += h.packedSize;
  return Skip(std::string(h.Name()));
}

Verdict CollectionRun::Finish(const std::string& member, kelpo::Status decoded, kelpo::Status finished,
                              bool cutShort, bool& walkOn) {
  walkOn = true;
  Verdict verdict = Verdict::Ok;
  // A member whose data the end of the file cut off is damaged, whatever its
  // CRC says; the archive ends with it.
  // In salvage the walk places every member itself, and a squeezed member
  // may rightly claim more than the file holds.
  lastCutShort_ = !o_.salvage && cutShort;
  if (lastCutShort_ && (decoded.outcome == Outcome::Ok || decoded.outcome == Outcome::CrcMismatch)) {
    decoded = {Outcome::MemberEndsEarly};
  }
  switch (decoded.outcome) {
    case Outcome::Ok:
      break;
    case Outcome::CrcMismatch:
      verdict = Verdict::Crc;
      MemberProblem(member, "CRC check failed", StatusUnsound);
      break;
    case Outcome::MemberEndsEarly:
      verdict = Verdict::Damaged;
      MemberProblem(member, "the file ends inside its data", StatusDamaged);
      break;
    case Outcome::BadCodeWidth:
      verdict = Verdict::Damaged;
      MemberProblem(member, "packed with " + std::to_string(decoded.detail) + "-bit codes; method 8 uses 12",
                    StatusDamaged);
      break;
    case Outcome::ReadFailed:
    case Outcome::SeekFailed:
    case Outcome::WriteFailed:
      verdict = Verdict::Damaged;
      MemberProblem(member, std::string(kelpo::Describe(decoded.outcome)) + ": " + HostErrorText(decoded.detail),
                    StatusDamaged);
      walkOn = decoded.outcome == Outcome::WriteFailed;
      break;
    default:
      verdict = Verdict::Damaged;
      MemberProblem(member, kelpo::Describe(decoded.outcome), StatusDamaged);
      break;
  }
  if (!finished.ok() && decoded.outcome != Outcome::WriteFailed) {
    MemberProblem(member, std::string(kelpo::Describe(finished.outcome)) + ": " + HostErrorText(finished.detail),
                  StatusDamaged);
    if (finished.outcome != Outcome::WriteFailed) walkOn = false;
    if (verdict == Verdict::Ok) verdict = Verdict::Damaged;
  }
  if (verdict != Verdict::Ok) ++unsound_;
  return verdict;
}

bool CollectionRun::TestMember(const kelpo::MemberHeader& h) {
  std::string member(h.Name());
  Verdict verdict = Verdict::Ok;
  bool walkOn = true;
  if (h.method > 9) {
    verdict = Verdict::Unsupported;
    ++unsound_;
    MemberProblem(member, "method " + std::to_string(h.method) + " is one this version cannot unpack",
                  StatusUnsound);
    walkOn = Skip(member);
  } else {
    kelpo::CrcOnlySink sink;
    kelpo::Status decoded = reader_.Decode(sink);
    kelpo::Status finished = reader_.FinishMember();
    verdict = Finish(member, decoded, finished, reader_.MemberCutShort(), walkOn);
  }
  if (o_.json) {
    JsonMember(h, &verdict);
  } else if (!o_.quiet) {
    static const char* const Words[] = {"OK", "CRC check failed", "damaged", "method cannot be unpacked"};
    char line[64];
    std::snprintf(line, sizeof line, "%-14s", (Cp437ToConsole(member)).c_str());
    Out(std::string(line) + "  " + Words[static_cast<int>(verdict)] + "\n");
  }
  return walkOn;
}

bool CollectionRun::PipeMember(const kelpo::MemberHeader& h) {
  std::string member(h.Name());
  if (h.method > 9) {
    MemberProblem(member, "method " + std::to_string(h.method) + " is one this version cannot unpack",
                  StatusUnsound);
    return Skip(member);
  }
  StandardOutputSink sink;
  bool walkOn;
  kelpo::Status decoded = reader_.Decode(sink);
  kelpo::Status finished = reader_.FinishMember();
  Finish(member, decoded, finished, reader_.MemberCutShort(), walkOn);
  // Nothing more can be piped once standard output has failed.
  if (sink.failed) outputFailed_ = true;
  return walkOn;
}

bool CollectionRun::ExtractMember(const kelpo::MemberHeader& h, const RecordedMember* recorded) {
  std::string member(h.Name());
  std::string shown = Cp437ToConsole(member);
  if (h.method > 9) {
    MemberProblem(member, "method " + std::to_string(h.method) + " is one this version cannot unpack; skipped",
                  StatusUnsound);
    return Skip(member);
  }
  if (!o_.quiet) Out("Extracting: " + shown + "\n");
  std::string name = OutputName(member);
  if (o_.cp437) name = Cp437ToFileName(name);
  if (!IsFileName(name)) {
    if (!o_.quiet) Out("Skipping: " + shown + "\n");
    MemberProblem(member, "the name names no file; skipped", StatusSound);
    return Skip(member);
  }
  std::string path = o_.directory ? *o_.directory + "/" + name : name;
  // A name that is free is taken at once; only one in use asks for the policy.
  int file;
  int createError = HostCreateNew(path, file);
  if (createError == EEXIST) {
    bool replace = o_.overwrite == OverwritePolicy::Always;
    if (o_.overwrite == OverwritePolicy::Ask && !archive_->standardInput) {
      Out("WARNING: " + shown + " already exists. Overwrite(Y/N)?");
      std::string answer;
      bool ended;
      HostConsoleReadLine(answer, 1, ended);
      replace = !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    }
    if (!replace) {
      if (!o_.quiet) Out("Skipping: " + shown + "\n");
      return Skip(member);
    }
    createError = HostCreate(path, file);
  }
  if (createError != 0) {
    MemberProblem(member, "cannot create " + PathToConsole(path) + ": " + HostErrorText(createError),
                  StatusDamaged);
    return Skip(member);
  }
  kelpo::FileSink sink(file);
  bool walkOn;
  kelpo::Status decoded = recorded != nullptr ? recorded->decoded : reader_.Decode(sink);
  // A recorded member's bytes were all in the buffer: the file did not cut it off.
  kelpo::Status finished = recorded != nullptr ? recorded->HandTo(sink) : reader_.FinishMember();
  Finish(member, decoded, finished, recorded == nullptr && reader_.MemberCutShort(), walkOn);
  if (o_.restoreDates) {
    if (auto moment = DecodeDosDateTime(h.date, h.time)) {
      if (auto when = ToLocalTime(*moment)) HostSetFileTime(sink.descriptor(), *when);
    }
  }
  if (int error = sink.Close()) {
    MemberProblem(member, "cannot close " + PathToConsole(path) + ": " + HostErrorText(error), StatusDamaged);
  }
  return walkOn;
}

bool CollectionRun::HandToWorkers(const kelpo::MemberHeader& h) {
  // Stored members whose bytes are all read already: decoding one reads
  // nothing, so it can neither fail nor be told apart from the skip that a
  // declined question would make. A salvage walk goes its own way.
  if (o_.salvage || (h.method != 1 && h.method != 2) || h.packedSize > PendingFiles::LargestMember ||
      !reader_.MemberBuffered()) {
    return false;
  }
  const std::string member(h.Name());
  std::string name = OutputName(member);
  if (o_.cp437) name = Cp437ToFileName(name);
  if (!IsFileName(name)) return false;
  if (pending_ == nullptr) {
    if (++smallMembers_ != SmallMembersBeforeWorkers) return false;
    pending_ = PendingFiles::Make();
    if (pending_ == nullptr) return false;
  }
  while (pending_->Full()) CommitOldest(true);
  // The walk has ended with the member just shown.
  if (outputFailed_) return true;
  const std::string path = o_.directory ? *o_.directory + "/" + name : name;
  RecordedMember recorded;
  PendingFiles::Job* job = pending_->Take(reader_, h, path, recorded);
  if (job == nullptr) {
    Settle();
    if (outputFailed_) return true;
    return ExtractMember(h, &recorded);
  }
  job->setTime = o_.restoreDates;
  job->timeAfterFailedWrite = true;
  pending_->Submit();
  while (CommitOldest(false)) {
  }
  return true;
}

bool CollectionRun::CommitOldest(bool wait) {
  PendingFiles::Job* job = pending_->Oldest(wait);
  if (job == nullptr) return false;
  committing_ = true;
  const std::string member(job->header.Name());
  const std::string path = job->path;
  const int writeError = job->writeError;
  const int closeError = job->closeError;
  const bool sizeLimitHit = job->sizeLimitHit;
  if (!o_.quiet) Out("Extracting: " + Cp437ToConsole(member) + "\n");
  pending_->Retire();
  if (sizeLimitHit) pending_->EndAtSizeLimit();
  // As ExtractMember reports: the write of the member's bytes, then the
  // close; the date is set after the write, whatever came of it.
  bool walkOn;
  Finish(member, kelpo::Status{},
         writeError != 0 ? kelpo::Status{Outcome::WriteFailed, writeError} : kelpo::Status{}, false, walkOn);
  if (closeError != 0) {
    MemberProblem(member, "cannot close " + PathToConsole(path) + ": " + HostErrorText(closeError), StatusDamaged);
  }
  committing_ = false;
  // The walk ends with this member: those after it go back.
  if (outputFailed_) pending_->Abandon();
  return true;
}

void CollectionRun::Settle() {
  if (pending_ == nullptr) return;
  while (CommitOldest(true)) {
  }
  pending_->Release();
}

void CollectionRun::EndArchive(const char* end, const std::string& error) {
  if (!o_.json) return;
  json_.EndArray();
  if (o_.salvage) {
    json_.Key("skipped");
    json_.BeginArray();
    for (const auto& [offset, length] : skipped_) {
      json_.BeginObject();
      json_.Key("offset");
      json_.Unsigned(offset);
      json_.Key("length");
      json_.Unsigned(length);
      json_.EndObject();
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
}

bool CollectionRun::HandleMember(const kelpo::MemberHeader& header) {
  std::string member(header.Name());
  lastMember_ = member;
  if (!Selected(member)) return Skip(member);
  ++members_;
  switch (o_.mode) {
    case RunMode::List:
      return ListMember(header);
    case RunMode::Test:
      return TestMember(header);
    case RunMode::Pipe:
      return PipeMember(header);
    case RunMode::Extract:
      if (HandToWorkers(header)) return true;
      // Shown after every member before it.
      Settle();
      if (outputFailed_) return true;
      return ExtractMember(header);
  }
  return true;
}

bool CollectionRun::BeginArchive(const ArchiveToOpen& archive, kelpo::FileSource& source) {
  archive_ = &archive;
  shownArchive_ = PathToConsole(archive.path);
  spelt_ = PathToConsole(archive.spelt);
  members_ = unsound_ = 0;
  totalSize_ = totalPacked_ = 0;
  lastMember_.clear();
  skipped_.clear();
  damaged_ = false;
  lastCutShort_ = false;
  if (o_.json) {
    json_.BeginObject();
    json_.Key("archive");
    json_.String(PathToUtf8(archive.path));
    json_.Key("members");
    json_.BeginArray();
  }
  int openError = 0;
  if (archive.standardInput) {
    source.Adopt(StandardInput);
  } else {
    openError = source.Open(archive.path);
  }
  if (openError != 0) {
    Problem(spelt_, HostErrorText(openError), StatusDamaged);
    EndArchive("damaged", HostErrorText(openError));
    return false;
  }
  if (!o_.json && o_.mode != RunMode::Pipe) Out("Archive: " + shownArchive_ + "\n");
  if (o_.mode == RunMode::List && !o_.json) {
    Out("    Length  Method       Packed Saved  Date       Time      CRC   Name\n");
  }
  return true;
}

void CollectionRun::Summarize() {
  if (o_.json) return;
  if (o_.mode == RunMode::List) {
    char line[160];
    long saved = SavedPercent(totalSize_, totalPacked_);
    std::snprintf(line, sizeof line, "%10llu  %-8s %10llu %4ld%%  %d member%s\n",
                  static_cast<unsigned long long>(totalSize_), "", static_cast<unsigned long long>(totalPacked_),
                  saved, members_, members_ == 1 ? "" : "s");
    Out(line);
  } else if (o_.mode == RunMode::Test) {
    std::string counted = std::to_string(members_) + " member" + (members_ == 1 ? "" : "s");
    if (unsound_ == 0 && !damaged_) {
      Out("No errors in " + counted + " of " + shownArchive_ + "\n");
    } else if (unsound_ == 0) {
      Out(counted + " of " + shownArchive_ + " sound, but the archive is damaged\n");
    } else {
      Out(std::to_string(unsound_) + " of " + counted + " of " + shownArchive_ + " failed" +
          (damaged_ ? "; the archive is damaged\n" : "\n"));
    }
  }
}

void CollectionRun::Walk(const ArchiveToOpen& archive) {
  kelpo::FileSource source;
  if (!BeginArchive(archive, source)) return;
  if (o_.salvage) {
    WalkSalvaging(source);
    return;
  }
  kelpo::Status opened = reader_.Open(source);
  if (!opened.ok()) {
    std::string error = "read failed: " + HostErrorText(opened.detail);
    Problem(spelt_, error, StatusDamaged);
    EndArchive("damaged", error);
    return;
  }

  kelpo::MemberHeader header;
  for (;;) {
    kelpo::Status status = reader_.NextHeader(header);
    if (status.ok()) {
      bool walkOn = HandleMember(header);
      if (outputFailed_) {
        EndArchive("damaged", "standard output failed");
        return;
      }
      if (!walkOn) {
        // The problem's own line has said what failed.
        damaged_ = true;
        EndArchive("damaged", "read failed");
        break;
      }
      continue;
    }
    // What follows is shown after every member before it.
    Settle();
    if (outputFailed_) {
      EndArchive("damaged", "standard output failed");
      return;
    }
    std::string error;
    const char* end = "damaged";
    bool reported = false;
    char where[64];
    std::snprintf(where, sizeof where, "%llu", static_cast<unsigned long long>(header.offset));
    switch (status.outcome) {
      case Outcome::EndOfArchive:
        end = reader_.EndMarkerSeen() ? "marker" : "end-of-file";
        if (!reader_.EndMarkerSeen() && header.offset == 0 && lastMember_.empty()) {
          error = "not an ARC archive: it holds no member header";
          end = "damaged";
        }
        break;
      case Outcome::TruncatedHeader:
        if (header.method == 0) {
          end = "end-of-file";  // a lone marker: the end marker cut short
        } else {
          error = std::string("the file ends inside the member header at offset ") + where;
        }
        break;
      case Outcome::MemberEndsEarly:
        error = "the file ends inside the data of member " + Cp437ToConsole(lastMember_);
        // Said already, on the member's own line, when it was decoded.
        if (lastCutShort_) reported = true;
        break;
      case Outcome::MissingMarker:
        error = header.offset == 0 && lastMember_.empty()
                    ? "not an ARC archive: no member header at its start (--salvage may find members further on)"
                    : std::string("no member header at offset ") + where +
                          "; the rest of the file cannot be trusted (--salvage may find more)";
        break;
      default:
        error = std::string(kelpo::Describe(status.outcome)) + ": " + HostErrorText(status.detail);
        break;
    }
    if (!error.empty()) {
      damaged_ = true;
      if (!reported) Problem(spelt_, error, StatusDamaged);
    }
    EndArchive(end, error);
    break;
  }
  Summarize();
}

void CollectionRun::WalkSalvaging(kelpo::FileSource& source) {
  HostWholeFile whole;
  if (int error = HostLoadWhole(source.descriptor(), whole)) {
    std::string text = "read failed: " + HostErrorText(error);
    Problem(spelt_, text, StatusDamaged);
    EndArchive("damaged", text);
    return;
  }
  std::string_view bytes(reinterpret_cast<const char*>(whole.data), whole.size);
  kelpo::MemorySource memory(bytes);
  kelpo::Salvage salvage(bytes);
  reader_.Open(memory);
  const uint64_t size = bytes.size();
  uint64_t walkBudget = 4 * size + (1 << 20);
  uint64_t at = 0;
  bool found = false;
  const char* end = "end-of-file";
  std::string error;
  for (;;) {
    kelpo::Salvage::Place place = salvage.At(at);
    if (place == kelpo::Salvage::Place::EndOfFile) break;
    if (place == kelpo::Salvage::Place::EndMarker) {
      end = "marker";
      break;
    }
    if (place == kelpo::Salvage::Place::Nothing) {
      uint64_t next = salvage.Search(at);
      skipped_.emplace_back(at, next - at);
      // What stands before the first member is a self-extracting program's
      // stub, not damage.
      Problem(spelt_, "passed over " + std::to_string(next - at) + " bytes at offset " + std::to_string(at) +
                          (found ? "" : " before the first member"),
              found ? StatusDamaged : StatusSound);
      damaged_ = damaged_ || found;
      at = next;
      if (at == size) break;
      continue;
    }
    kelpo::MemberHeader header;
    reader_.MoveTo(at);
    if (!reader_.NextHeader(header).ok()) break;  // At() vouched for it
    found = true;
    // Members found inside other members' data overlap, and decoding each
    // of them whole could make the walk quadratic: the decoding of a salvage
    // stays within a few times the file's size.
    uint64_t claimed = std::min<uint64_t>(header.packedSize, size - at);
    bool decodes = o_.mode != RunMode::List && Selected(std::string(header.Name()));
    if (decodes && claimed > walkBudget) {
      MemberProblem(std::string(header.Name()),
                    "not decoded: it overlaps members already decoded further than salvage allows",
                    StatusDamaged);
      damaged_ = true;
      at += header.method == 1 ? 25 : 29;
      continue;
    }
    if (decodes) walkBudget -= claimed;
    bool walkOn = HandleMember(header);
    if (outputFailed_ || !walkOn) break;
    // Where the chain of packed sizes leads, unless nothing can be trusted
    // there: then the packed size may be what was damaged, and the search
    // starts again right after this member's header.
    uint64_t next = salvage.End(at);
    if (next <= size && salvage.At(next) != kelpo::Salvage::Place::Nothing) {
      at = next;
    } else {
      at += header.method == 1 ? 25 : 29;
      if (at >= size) break;
      uint64_t resumed = salvage.Search(at);
      if (resumed != at) {
        skipped_.emplace_back(at, resumed - at);
        Problem(spelt_, "passed over " + std::to_string(resumed - at) + " bytes at offset " + std::to_string(at),
                StatusDamaged);
      }
      damaged_ = true;
      at = resumed;
      if (at == size) break;
    }
  }
  if (!found) {
    error = "not an ARC archive: salvage found no member in it";
    end = "damaged";
    damaged_ = true;
    Problem(spelt_, error, StatusDamaged);
  } else if (std::string_view(end) != "marker" && !skipped_.empty() &&
             skipped_.back().first + skipped_.back().second == size) {
    end = "damaged";  // the file ends in a stretch that was passed over
  }
  EndArchive(end, error);
  Summarize();
  HostReleaseWhole(whole);
}

int CollectionRun::Run() {
  if (o_.directory && o_.mode == RunMode::Extract) {
    if (int error = HostMakeDirectories(*o_.directory)) {
      Problem(PathToConsole(*o_.directory), HostErrorText(error), StatusDamaged);
      return status_;
    }
  }
  std::vector<ArchiveToOpen> archives;
  ExpandArchive(o_.archive, archives);
  if (o_.json) {
    json_.BeginObject();
    json_.Key("archives");
    json_.BeginArray();
  }
  for (const ArchiveToOpen& archive : archives) {
    Walk(archive);
    if (outputFailed_) break;
  }
  for (size_t i = 0; i < o_.members.size(); ++i) {
    if (!patternUsed_[i]) Problem(Cp437ToConsole(o_.members[i]), "no member matches", StatusDamaged);
  }
  if (o_.json) {
    json_.EndArray();
    json_.Key("status");
    json_.Integer(status_);
    json_.EndObject();
    jsonText_ += '\n';
    Out(jsonText_);
  }
  return status_;
}

}  // namespace

int RunModern(const ModernRun& options) {
  kelpo::ArchiveReader reader;
  if (!reader.Allocated()) {
    HostErrorStreamWrite("kelpo: not enough memory\n");
    return StatusDamaged;
  }
  return CollectionRun(options, reader).Run();
}
