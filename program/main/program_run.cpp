// The program's entry and the classic run: the banner, the archive's name,
// and the classic voice over the engine.
#include "program/main/program_run.h"

#include <string>

#include "program/host/host.h"
#include "kelpo/kelpo.h"
#include "kelpo/members.h"
#include "program/main/archive_name.h"
#include "program/main/command_line.h"
#include "program/main/console_text.h"
#include "program/main/engine.h"
#include "program/main/modern_run.h"
#include "program/main/stops.h"
#include "program/windows/windows_names.h"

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

// The classic run's voice: the "Extracting:" lines, the question, and a stop
// at the first failure, with the original program's messages.
class ClassicVoice : public Voice {
 public:
  explicit ClassicVoice(ArchiveNames names) : names_(std::move(names)) {}

  // True when a member failed its CRC check or could not be unpacked: the
  // run then ends with StatusUnsound.
  bool unsound() const { return unsound_; }

  void ArchiveBegins(const ArchiveToOpen& archive, int openError) override {
    if (openError != 0) CheckIoResult(OpenFailureCode(archive.path, openError));
  }

  // Every member's line comes before anything is done with it.
  void MemberBegins(const kelpo::MemberHeader& header) override {
    WriteLine({"Extracting: ", kelpo::Cp437ToShownName(header.Name())});
  }

  // The question names the member, as the original program's did.
  Answer AskOverwrite(const kelpo::MemberHeader& header, const MemberFile&) override {
    WritePrompt({"WARNING: ", kelpo::Cp437ToShownName(header.Name()), " already exists. Overwrite(Y/N)?"});
    std::string answer;
    bool ended;
    StopOnIoError(IoCodeOf(HostConsoleReadLine(answer, 1, ended)));
    const bool yes = !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    return {yes ? Answer::Kind::Replace : Answer::Kind::Skip};
  }

  void FileMade(const kelpo::MemberHeader&, const MemberFile&, uint64_t) override {}

  void MemberSkipped(const kelpo::MemberHeader& header, Skipped) override {
    WriteLine({"Skipping: ", kelpo::Cp437ToShownName(header.Name())});
  }

  // The classic run asks about a name in use: only the file system renames.
  void MemberRenamed(const kelpo::MemberHeader& header, const MemberFile& file, Renamed why) override {
    if (why == Renamed::ForTheFileSystem) WriteLine(RenamedLine(kelpo::Cp437ToShownName(header.Name()), file.name));
  }

  void ProblemMet(const Problem& p) override {
    const std::string member = p.member != nullptr ? std::string(p.member->Name()) : "";
    switch (p.step) {
      case Step::Method:
        // Its data is not extracted, so the run must not end as sound.
        WriteLine({"Skipping: ", kelpo::Cp437ToShownName(member), " -- Try a newer version of KELPO"});
        unsound_ = true;
        return;
      case Step::Decode:
        // Whatever its size, the member's CRC alone decides the warning.
        if (p.status.outcome == kelpo::Outcome::CrcMismatch ||
            ((p.status.outcome == kelpo::Outcome::LongerThanHeader ||
              p.status.outcome == kelpo::Outcome::ShorterThanHeader) &&
             p.status.detail == 1)) {
          WriteLine({"WARNING: File ", kelpo::Cp437ToShownName(member), " fails CRC check"});
          unsound_ = true;
          return;
        }
        StopOnFailure(p.status, member);
        return;
      case Step::Skip:
      case Step::Finish:
        StopOnFailure(p.status, member);
        return;
      case Step::Create:
      case Step::Close:
      case Step::CloseArchive:
        CheckIoResult(IoCodeOf(p.status.detail));
        return;
      case Step::Overlap:
      case Step::PassedOver:
      case Step::MarkerDamaged:
      case Step::InsideMember:
      case Step::Carry:
        return;  // salvage is no part of the classic run
      case Step::Folder:
        return;  // the classic run extracts one archive, into its directory
    }
  }

  void MemberVerdict(const kelpo::MemberHeader&, Verdict) override {}

  void ArchiveEnds(const ArchiveEnd& end) override {
    StopOnFailure(end.status, "");
    // A header cut short by the end of the file is damage; a marker alone
    // at the very end is the end marker cut short.
    if (end.how == ArchiveEnd::How::Chain && end.status.outcome == kelpo::Outcome::TruncatedHeader &&
        end.header.method != 0) {
      FatalStop("Missing or invalid header in " + PathToConsole(names_.shown));
    }
  }

 private:
  // Ends the run on a failure of the reader, as the message of its kind.
  void StopOnFailure(kelpo::Status status, const std::string& memberName);

  ArchiveNames names_;
  bool unsound_ = false;
};

void ClassicVoice::StopOnFailure(kelpo::Status status, const std::string& memberName) {
  using kelpo::Outcome;
  switch (status.outcome) {
    case Outcome::Ok:
    case Outcome::CrcMismatch:
    case Outcome::LongerThanHeader:
    case Outcome::ShorterThanHeader:
    case Outcome::EndOfArchive:
    case Outcome::TruncatedHeader:
    case Outcome::UnknownMethod:
      return;
    case Outcome::MissingMarker:
    case Outcome::OutOfOrder:  // the walk cannot go on; never met in this order of calls
    // A member that runs past the end of the file means the archive was cut
    // short: no header can follow it.
    case Outcome::MemberEndsEarly:
      FatalStop("Missing or invalid header in " + PathToConsole(names_.shown));
    case Outcome::InvalidTree:
      FatalStop(kelpo::Cp437ToShownName(memberName) + " has an invalid decode tree");
    case Outcome::StackOverflow:
      FatalStop("Stack overflow");
    case Outcome::BadCodeWidth:
      // The file stays as created, empty; no "Returning to DOS" follows.
      WriteLine({kelpo::Cp437ToShownName(memberName), " packed with ", std::to_string(status.detail),
                 " bits, I can only handle 12"});
      EndProgram(StatusFailed);
    case Outcome::ReadFailed:
      StopOnIoError(IoCodeOf(status.detail));
      return;
    case Outcome::SeekFailed:
    case Outcome::WriteFailed:
      CheckIoResult(IoCodeOf(status.detail));
      return;
  }
}

}  // namespace

int RunProgram(int argc, char** argv) {
  HostGuardStandardStreams();
  CommandLine line = ParseCommandLine(argc, argv);
  if (const auto* error = std::get_if<UsageError>(&line)) {
    HostErrorStreamWrite("kelpo: " + error->message + "\nTry 'kelpo --help' for more information.\n");
    EndProgram(StatusFailed);
  }
  if (const auto* modern = std::get_if<ModernRun>(&line)) {
    if (modern->help || modern->version) {
      int error = HostConsoleWrite(modern->help ? UsageText() : VersionText());
      EndProgram(error == 0 ? StatusSound : StatusFailed);
    }
    EndProgram(RunModern(*modern));
  }
  ShowBanner();
  kelpo::ArchiveReader reader({.threads = ThreadsPay()});
  if (!reader.Allocated()) StopWithErrorNumber(StatusNoMemory);
  ArchiveNames names = GetArchiveName(std::get<ClassicRun>(line).archive);
  ArchiveToOpen archive{ArchivePath(names.given), names.shown, false};
  // Every member extracted here, each name in use asked about; a stop at the
  // first failure.
  EngineOptions options;
  options.stopsAtFirstFailure = true;
  ClassicVoice voice(std::move(names));
  {
    Engine engine(options, reader, voice);
    engine.Walk(archive);
  }
  EndProgram(voice.unsound() ? StatusUnsound : StatusSound);
}
