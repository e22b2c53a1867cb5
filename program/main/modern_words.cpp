// The modern run's words for problems and for the ends of archives.
#include "program/main/modern_words.h"

#include <cstdio>

#include "program/host/host.h"
#include "kelpo/members.h"
#include "program/main/console_text.h"
#include "program/main/member_words.h"
#include "program/main/stops.h"

ProblemWords WordsOf(const Problem& p, RunMode mode) {
  using kelpo::Outcome;
  const kelpo::Status s = p.status;
  const std::string failed = std::string(kelpo::Describe(s.outcome)) + ": " + HostErrorText(s.detail);
  switch (p.step) {
    case Step::Skip:
    case Step::Finish:
      return {failed, StatusFailed};
    case Step::Create:
      return {"cannot create " + PathToConsole(p.path) + ": " + HostErrorText(s.detail), StatusFailed};
    case Step::Close:
      return {"cannot close " + PathToConsole(p.path) + ": " + HostErrorText(s.detail), StatusFailed};
    case Step::Method:
      return {"method " + std::to_string(p.member->method) + " is one this version cannot unpack" +
                  (mode == RunMode::Extract ? "; skipped" : ""),
              StatusUnsound};
    case Step::Overlap:
      return {"not decoded: it overlaps members already decoded further than salvage allows", StatusFailed};
    case Step::PassedOver:
      return {"passed over " + std::to_string(p.length) + " bytes at offset " + std::to_string(p.offset),
              StatusFailed, true};
    case Step::MarkerDamaged:
      return {"found with a damaged marker", StatusFailed};
    case Step::InsideMember:
      return {"starts " + std::to_string(p.length) + " bytes inside the data of the member before it", StatusFailed};
    case Step::Carry:
      return {p.carry == kelpo::Salvage::Carry::Depends
                  ? "depends on the member before it"
                  : "may depend on the member before it; salvage has decoded too much to tell",
              StatusFailed};
    case Step::CloseArchive:
      return {{}, StatusSound};  // the archive was read to where the walk ended
    case Step::Folder:
      return {"cannot create " + PathToConsole(p.path) + ": " + HostErrorText(s.detail), StatusFailed, true};
    case Step::Decode:
      break;
  }
  switch (s.outcome) {
    case Outcome::CrcMismatch:
      return {"CRC check failed", StatusUnsound};
    case Outcome::MemberEndsEarly:
      return {"the file ends inside its data", StatusFailed};
    case Outcome::BadCodeWidth:
      return {"packed with " + std::to_string(s.detail) + "-bit codes; method 8 uses 12", StatusFailed};
    case Outcome::ReadFailed:
    case Outcome::SeekFailed:
    case Outcome::WriteFailed:
      return {failed, StatusFailed};
    default:
      return {OutcomeWords(s), StatusFailed};
  }
}

EndWords WordsOfEnd(const ArchiveEnd& e) {
  using kelpo::Outcome;
  EndWords words;
  if (e.how == ArchiveEnd::How::Salvaged) {
    words.end = "end-of-file";
    switch (e.found) {
      case ArchiveEnd::Found::Marker:
        words.end = "marker";
        break;
      case ArchiveEnd::Found::EndOfFile:
        break;
      case ArchiveEnd::Found::Damaged:
        words.end = "damaged";  // the file ends in a stretch that was passed over
        break;
      case ArchiveEnd::Found::NoMember:
        words.notArchive = true;
        words.error = e.reason;
        words.end = "damaged";
        break;
      case ArchiveEnd::Found::ReadFailed:
        words.error = std::string(kelpo::Describe(e.status.outcome)) + ": " + HostErrorText(e.status.detail);
        words.end = "damaged";
        break;
    }
    return words;
  }
  char where[64];
  std::snprintf(where, sizeof where, "%llu", static_cast<unsigned long long>(e.header.offset));
  switch (e.status.outcome) {
    case Outcome::EndOfArchive:
      words.end = e.endMarkerSeen ? "marker" : "end-of-file";
      if (e.notAnArchive) {
        words.error = e.reason;
        words.notArchive = true;
        words.end = "damaged";
      }
      break;
    case Outcome::TruncatedHeader:
      if (e.header.method == 0) {
        words.end = "end-of-file";  // a lone marker: the end marker cut short
      } else {
        words.error = std::string("the file ends inside the member header at offset ") + where;
      }
      break;
    case Outcome::MemberEndsEarly:
      words.error = "the file ends inside the data of member " + kelpo::Cp437ToShownName(e.lastMember);
      // Said already, on the member's own line, when it was decoded.
      words.reported = e.lastCutShort;
      break;
    case Outcome::MissingMarker:
      words.notArchive = e.notAnArchive;
      words.error = words.notArchive
                        ? e.reason + " (--salvage may find members further on)"
                        : std::string("no member header at offset ") + where +
                              "; the rest of the file cannot be trusted (--salvage may find more)";
      break;
    default:
      words.error = std::string(kelpo::Describe(e.status.outcome)) + ": " + HostErrorText(e.status.detail);
      break;
  }
  return words;
}

// "1 member", "3 members".
std::string Counted(uint64_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}
