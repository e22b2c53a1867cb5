#include "program/main/member_words.h"

#include "program/host/host.h"

namespace {

std::string FailedOperation(const char* plain, const char* operation, int error) {
  return std::string(plain) + " (" + operation + " failed: " + HostErrorText(error) + ")";
}

}  // namespace

std::string OutcomeWords(kelpo::Status status) {
  using kelpo::Outcome;
  switch (status.outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::EndOfArchive:
      return "the end of the archive";
    case Outcome::MemberEndsEarly:
      return "damaged: the archive is cut short inside its data (the file ends before the member does)";
    case Outcome::MissingMarker:
      return "damaged: the archive's chain of members is broken (no member header where one should start)";
    case Outcome::TruncatedHeader:
      return "damaged: the archive is cut short (the file ends inside a member header)";
    case Outcome::CrcMismatch:
      return "damaged: its data is not what was archived (CRC check failed)";
    case Outcome::InvalidTree:
      return "damaged: its compressed data is corrupt (invalid decode tree)";
    case Outcome::BadCodeWidth:
      if (status.detail < 0) return "damaged: its compressed data is corrupt (method 8 without its code width)";
      return "damaged: its compressed data is corrupt (packed with " + std::to_string(status.detail) +
             "-bit codes; method 8 uses 12)";
    case Outcome::StackOverflow:
      return "damaged: its compressed data is corrupt (a string overflows the decode stack)";
    case Outcome::UnknownMethod: {
      std::string name = MethodName(static_cast<uint8_t>(status.detail));
      std::string number = std::to_string(status.detail);
      return "not unpacked: it uses a method this version does not know (method " + number +
             (name != number ? ", " + name : "") + ")";
    }
    case Outcome::ReadFailed:
      return FailedOperation("the archive could not be read", "read", status.detail);
    case Outcome::SeekFailed:
      return FailedOperation("the archive could not be read", "seek", status.detail);
    case Outcome::WriteFailed:
      return FailedOperation("the file could not be written", "write", status.detail);
    case Outcome::LongerThanHeader:
      return "damaged: its data makes more bytes than the archive recorded (longer than its header says)";
    case Outcome::ShorterThanHeader:
      return "damaged: its data makes fewer bytes than the archive recorded (shorter than its header says)";
    case Outcome::OutOfOrder:
      return "the archive could not be read (a call out of order)";
  }
  return "damaged: " + std::string(kelpo::Describe(status.outcome));
}
