#include "main/program_run.h"

#include <string>

#include "host/host.h"
#include "kelpo/kelpo.h"
#include "main/archive_name.h"
#include "main/command_line.h"
#include "main/console_text.h"
#include "main/cp437.h"
#include "main/dos_date.h"
#include "main/modern_run.h"
#include "main/output_file.h"
#include "main/pending_files.h"
#include "main/stops.h"

namespace {

// No real path is longer; the rest of an endless typed line is dropped.
constexpr size_t TypedNameLimit = 4096;

void ShowBanner() {
  WriteLine("");
  WriteLine("KELPO Utility");
  WriteLine("Version 4.0, 1/23/88");
  WriteLine("Supports Orvik \"squashed\" files");
  WriteLine("");
}

ArchiveNames GetArchiveName(const std::optional<std::string>& argument) {
  std::string given;
  if (argument) {
    given = *argument;
  } else {
    WritePrompt({"Enter archive filename: "});
    bool ended;
    StopOnIoError(IoCodeOf(HostConsoleReadLine(given, TypedNameLimit, ended)));
    if (given.empty()) FatalStop("");
  }
  return FormArchiveNames(given);
}

// Small members worth handing to the workers come in runs: the workers are
// started only at the fourth, so that an archive of a few members never pays
// for them.
constexpr int SmallMembersBeforeWorkers = 4;

// One run over one archive: the names it shows and the reader it walks with.
class ClassicExtraction {
 public:
  ClassicExtraction(kelpo::ArchiveReader& reader, ArchiveNames names) : reader_(reader), names_(std::move(names)) {}
  ~ClassicExtraction();

  // Extracts every member; true when every one of them came out sound.
  bool ExtractAll();

 private:
  // With `recorded`, the member is decoded already, into memory.
  void ExtractMember(const kelpo::MemberHeader& header, const RecordedMember* recorded = nullptr);
  // Hands a small member's file to the workers; false when the member is
  // not one for them, and nothing is done.
  bool HandToWorkers(const kelpo::MemberHeader& header);
  // Shows the oldest member that the workers are done with, and stops on
  // its failure; false when there is none (with `wait`: when none is
  // pending).
  bool CommitOldest(bool wait);
  // Commits every pending member: the console shows them before anything
  // that follows.
  void Settle();
  static void ConsoleHook(bool ending);
  // Ends the run on a failure of the reader, as the message of its kind.
  void StopOnFailure(kelpo::Status status, const std::string& memberName);

  kelpo::ArchiveReader& reader_;
  ArchiveNames names_;
  // Set once a member failed its CRC check or could not be unpacked: the run
  // then ends with StatusCrcFailed.
  bool unsound_ = false;
  PendingFiles* pending_ = nullptr;
  int smallMembers_ = 0;
  bool committing_ = false;
  static ClassicExtraction* running_;
};

ClassicExtraction* ClassicExtraction::running_ = nullptr;

ClassicExtraction::~ClassicExtraction() {
  if (running_ == this) {
    SetConsoleHook(nullptr);
    running_ = nullptr;
  }
  delete pending_;
}

void ClassicExtraction::ConsoleHook(bool ending) {
  ClassicExtraction* run = running_;
  if (run == nullptr || run->pending_ == nullptr) return;
  if (run->committing_) {
    // A stop while a member is shown: every member after it goes back, and
    // this one too unless its line is out.
    if (ending) run->pending_->Abandon();
    return;
  }
  run->Settle();
}

bool ClassicExtraction::CommitOldest(bool wait) {
  PendingFiles::Job* job = pending_->Oldest(wait);
  if (job == nullptr) return false;
  committing_ = true;
  const std::string shown = Cp437ToConsole(job->header.Name());
  const int writeError = job->writeError;
  const int closeError = job->closeError;
  const bool sizeLimitHit = job->sizeLimitHit;
  WriteLine({"Extracting: ", shown});
  pending_->Retire();
  if (sizeLimitHit) pending_->EndAtSizeLimit();
  // As ExtractMember stops: on the write of the member's bytes, then on the
  // close; the date is set only after a write that went well.
  if (writeError != 0) CheckIoResult(IoCodeOf(writeError));
  CheckIoResult(IoCodeOf(closeError));
  committing_ = false;
  return true;
}

void ClassicExtraction::Settle() {
  if (pending_ == nullptr) return;
  while (CommitOldest(true)) {
  }
  pending_->Release();
}

bool ClassicExtraction::HandToWorkers(const kelpo::MemberHeader& header) {
  // Stored members whose bytes are all read already: decoding one reads
  // nothing, so it can neither fail nor be told apart from the skip that a
  // declined question would make.
  if ((header.method != 1 && header.method != 2) || header.packedSize > PendingFiles::LargestMember ||
      !reader_.MemberBuffered()) {
    return false;
  }
  const std::string memberName(header.Name());
  const std::string name = OutputName(memberName);
  if (!IsFileName(name)) return false;
  if (pending_ == nullptr) {
    if (++smallMembers_ != SmallMembersBeforeWorkers) return false;
    pending_ = PendingFiles::Make();
    if (pending_ == nullptr) return false;
    running_ = this;
    SetConsoleHook(ConsoleHook);
  }
  while (pending_->Full()) CommitOldest(true);
  RecordedMember recorded;
  PendingFiles::Job* job = pending_->Take(reader_, header, name, recorded);
  if (job == nullptr) {
    Settle();
    ExtractMember(header, &recorded);
    return true;
  }
  job->setTime = true;
  job->timeAfterFailedWrite = false;
  pending_->Submit();
  while (CommitOldest(false)) {
  }
  return true;
}

void ClassicExtraction::StopOnFailure(kelpo::Status status, const std::string& memberName) {
  using kelpo::Outcome;
  switch (status.outcome) {
    case Outcome::Ok:
    case Outcome::CrcMismatch:
    case Outcome::EndOfArchive:
    case Outcome::TruncatedHeader:
    case Outcome::UnknownMethod:
      return;
    case Outcome::MissingMarker:
    // A member that runs past the end of the file means the archive was cut
    // short: no header can follow it.
    case Outcome::MemberEndsEarly:
      FatalStop("Missing or invalid header in " + PathToConsole(names_.shown));
    case Outcome::InvalidTree:
      FatalStop(Cp437ToConsole(memberName) + " has an invalid decode tree");
    case Outcome::StackOverflow:
      FatalStop("Stack overflow");
    case Outcome::BadCodeWidth:
      // The file stays as created, empty; no "Returning to DOS" follows.
      WriteLine({Cp437ToConsole(memberName), " packed with ", std::to_string(status.detail),
                 " bits, I can only handle 12"});
      EndProgram(StatusStopped);
    case Outcome::ReadFailed:
      StopOnIoError(IoCodeOf(status.detail));
      return;
    case Outcome::SeekFailed:
    case Outcome::WriteFailed:
      CheckIoResult(IoCodeOf(status.detail));
      return;
  }
}

void ClassicExtraction::ExtractMember(const kelpo::MemberHeader& header, const RecordedMember* recorded) {
  std::string memberName(header.Name());
  std::string shown = Cp437ToConsole(memberName);
  WriteLine({"Extracting: ", shown});
  int file;
  if (!IsFileName(OutputName(memberName)) || !OpenOutputFile(memberName, shown, file)) {
    WriteLine({"Skipping: ", shown});
    StopOnFailure(reader_.SkipMember(), memberName);
    return;
  }
  kelpo::FileSink sink(file);
  kelpo::Status decoded = recorded != nullptr ? recorded->decoded : reader_.Decode(sink);
  StopOnFailure(decoded, memberName);
  if (decoded.outcome == kelpo::Outcome::CrcMismatch) {
    WriteLine({"WARNING: File ", shown, " fails CRC check"});
    unsound_ = true;
  }
  // A decoder that stopped early leaves the rest of its member unread; the
  // next header stands after all of it.
  StopOnFailure(recorded != nullptr ? recorded->HandTo(sink) : reader_.FinishMember(), memberName);
  // The file gets the member's own date; fields that make no real date leave
  // it as writing left it.
  if (auto moment = DecodeDosDateTime(header.date, header.time)) {
    if (auto when = ToLocalTime(*moment)) HostSetFileTime(sink.descriptor(), *when);
  }
  CheckIoResult(IoCodeOf(sink.Close()));
}

bool ClassicExtraction::ExtractAll() {
  kelpo::FileSource source;
  std::string path = ArchivePath(names_.given);
  CheckIoResult(OpenFailureCode(path, source.Open(path)));
  StopOnFailure(reader_.Open(source), "");
  kelpo::MemberHeader header;
  for (;;) {
    kelpo::Status status = reader_.NextHeader(header);
    if (status.ok() && HandToWorkers(header)) continue;
    // What follows is shown after every member before it.
    Settle();
    StopOnFailure(status, "");
    // A header cut short by the end of the file is damage; a marker alone
    // at the very end is the end marker cut short.
    if (status.outcome == kelpo::Outcome::TruncatedHeader && header.method != 0) {
      FatalStop("Missing or invalid header in " + PathToConsole(names_.shown));
    }
    if (!status.ok()) break;
    if (header.method > 9) {
      // Its data is not extracted, so the run must not end as sound.
      WriteLine({"Skipping: ", Cp437ToConsole(header.Name()), " -- Try a newer version of KELPO"});
      unsound_ = true;
      StopOnFailure(reader_.SkipMember(), std::string(header.Name()));
    } else {
      ExtractMember(header);
    }
  }
  Settle();
  CheckIoResult(IoCodeOf(source.Close()));
  return !unsound_;
}

}  // namespace

int RunProgram(int argc, char** argv) {
  HostGuardStandardStreams();
  CommandLine line = ParseCommandLine(argc, argv);
  if (const auto* error = std::get_if<UsageError>(&line)) {
    HostErrorStreamWrite("kelpo: " + error->message + "\nTry 'kelpo --help' for more information.\n");
    EndProgram(StatusStopped);
  }
  if (const auto* modern = std::get_if<ModernRun>(&line)) {
    if (modern->help || modern->version) {
      int error = HostConsoleWrite(modern->help ? UsageText() : VersionText());
      EndProgram(error == 0 ? StatusSuccess : StatusStopped);
    }
    EndProgram(RunModern(*modern));
  }
  ShowBanner();
  kelpo::ArchiveReader reader;
  if (!reader.Allocated()) StopWithErrorNumber(StatusNoMemory);
  ClassicExtraction run(reader, GetArchiveName(std::get<ClassicRun>(line).archive));
  EndProgram(run.ExtractAll() ? StatusSuccess : StatusCrcFailed);
}
