#include "main/program_run.h"

#include <string>

#include "host/host.h"
#include "kelpo/kelpo.h"
#include "main/archive_name.h"
#include "main/output_file.h"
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

ArchiveNames GetArchiveName(int argc, char** argv) {
  std::string given;
  if (argc > 1) {
    given = argv[1];
  } else {
    WritePrompt({"Enter archive filename: "});
    bool ended;
    StopOnIoError(IoCodeOf(HostConsoleReadLine(given, TypedNameLimit, ended)));
    if (given.empty()) FatalStop("");
  }
  return FormArchiveNames(given);
}

// One run over one archive: the names it shows and the reader it walks with.
class ClassicRun {
 public:
  ClassicRun(kelpo::ArchiveReader& reader, ArchiveNames names) : reader_(reader), names_(std::move(names)) {}

  // Extracts every member; true when every one of them passed its CRC check.
  bool ExtractAll();

 private:
  void ExtractMember(const std::string& memberName);
  // Ends the run on a failure of the reader, as the message of its kind.
  void StopOnFailure(kelpo::Status status, const std::string& memberName);

  kelpo::ArchiveReader& reader_;
  ArchiveNames names_;
  bool crcFailed_ = false;
};

void ClassicRun::StopOnFailure(kelpo::Status status, const std::string& memberName) {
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
      FatalStop("Missing or invalid header in " + names_.shown);
    case Outcome::InvalidTree:
      FatalStop(memberName + " has an invalid decode tree");
    case Outcome::StackOverflow:
      FatalStop("Stack overflow");
    case Outcome::BadCodeWidth:
      // The file stays as created, empty; no "Returning to DOS" follows.
      WriteLine({memberName, " packed with ", std::to_string(status.detail), " bits, I can only handle 12"});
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

void ClassicRun::ExtractMember(const std::string& memberName) {
  WriteLine({"Extracting: ", memberName});
  int file;
  if (!IsFileName(OutputName(memberName)) || !OpenOutputFile(memberName, file)) {
    WriteLine({"Skipping: ", memberName});
    StopOnFailure(reader_.SkipMember(), memberName);
    return;
  }
  kelpo::FileSink sink(file);
  kelpo::Status decoded = reader_.Decode(sink);
  StopOnFailure(decoded, memberName);
  if (decoded.outcome == kelpo::Outcome::CrcMismatch) {
    WriteLine({"WARNING: File ", memberName, " fails CRC check"});
    crcFailed_ = true;
  }
  // A decoder that stopped early leaves the rest of its member unread; the
  // next header stands after all of it.
  StopOnFailure(reader_.FinishMember(), memberName);
  CheckIoResult(IoCodeOf(sink.Close()));
}

bool ClassicRun::ExtractAll() {
  kelpo::FileSource source;
  std::string path = ArchivePath(names_.given);
  CheckIoResult(OpenFailureCode(path, source.Open(path)));
  StopOnFailure(reader_.Open(source), "");
  kelpo::MemberHeader header;
  for (;;) {
    kelpo::Status status = reader_.NextHeader(header);
    StopOnFailure(status, "");
    // A header cut short by the end of the file is taken as far as it goes,
    // its missing fields read as 0; one cut before its method byte is the end.
    bool member = status.ok() || (status.outcome == kelpo::Outcome::TruncatedHeader && header.method != 0);
    if (!member) break;
    std::string memberName(header.Name());
    if (header.method > 9) {
      WriteLine({"Skipping: ", memberName, " -- Try a newer version of KELPO"});
      StopOnFailure(reader_.SkipMember(), memberName);
    } else {
      ExtractMember(memberName);
    }
  }
  CheckIoResult(IoCodeOf(source.Close()));
  return !crcFailed_;
}

}  // namespace

int RunProgram(int argc, char** argv) {
  HostGuardStandardStreams();
  ShowBanner();
  kelpo::ArchiveReader reader;
  if (!reader.Allocated()) StopWithErrorNumber(StatusNoMemory);
  ClassicRun run(reader, GetArchiveName(argc, argv));
  EndProgram(run.ExtractAll() ? StatusSuccess : StatusCrcFailed);
}
