#include "page_walk.h"

#include <algorithm>
#include <new>
#include <string>

namespace page {

namespace {

using kelpo::Outcome;

constexpr uint64_t MiB = 1 << 20;

// A memory sink that tells how far through the member it is, once a MiB.
class ProgressSink : public kelpo::MemorySink {
 public:
  ProgressSink(const kelpo::MemberHeader& header, WalkListener& listener)
      : header_(header), listener_(listener) {
    // Room for what the header promises, when that is believable for its
    // packed size, so the bytes are not copied as they grow. A header that
    // claims more than memory holds only loses the head start.
    uint64_t believable = std::min<uint64_t>({header.unpackedSize, 1024 * uint64_t{header.packedSize} + MiB,
                                              256 * MiB});
    try {
      bytes.reserve(believable);
    } catch (const std::bad_alloc&) {
    }
  }
  int Write(const uint8_t* data, size_t count) override {
    int error = kelpo::MemorySink::Write(data, count);
    if (bytes.size() >= reported_ + MiB) {
      reported_ = bytes.size();
      double part = header_.unpackedSize == 0 ? 1.0 : std::min(1.0, double(bytes.size()) / header_.unpackedSize);
      listener_.Progress(header_.offset + header_.Size() + uint64_t(part * header_.packedSize));
    }
    return error;
  }

 private:
  const kelpo::MemberHeader& header_;
  WalkListener& listener_;
  size_t reported_ = 0;
};

// Raised when a member's bytes do not fit in memory; the walk ends there.
struct OutOfMemory {};

class PageWalk {
 public:
  PageWalk(std::string_view archive, bool salvage, WalkListener& listener)
      : bytes_(archive), salvage_(salvage), listener_(listener) {}

  WalkEnd Run();

 private:
  // Decodes the member whose header was just read and reports it; false
  // when the walk cannot go on past it. `carry` says whether its first
  // bytes repeat the last literal of a member the walk does not know, which
  // makes them a guess; lastSound_ then says whether it came out sound.
  bool DecodeMember(const kelpo::MemberHeader& header,
                    kelpo::Salvage::Carry carry = kelpo::Salvage::Carry::Independent);
  WalkEnd Chain();
  WalkEnd Salvaging();

  std::string_view bytes_;
  bool salvage_;
  WalkListener& listener_;
  kelpo::ArchiveReader reader_;
  bool anyMember_ = false;
  bool lastSound_ = false;
};

std::string Number(uint64_t n) { return std::to_string(n); }

bool PageWalk::DecodeMember(const kelpo::MemberHeader& h, kelpo::Salvage::Carry carry) {
  anyMember_ = true;
  lastSound_ = false;
  MemberReport report;
  report.header = h;
  report.end = std::min<uint64_t>(h.offset + h.Size() + h.packedSize, bytes_.size());
  if (h.method > 9) {
    report.verdict = Verdict::Unsupported;
    report.reason = "method " + Number(h.method) + " is one this version cannot unpack";
    kelpo::Status skipped = reader_.SkipMember();
    listener_.Member(report);
    listener_.Progress(report.end);
    return skipped.ok();
  }
  bool walkOn = true;
  ProgressSink sink(h, listener_);
  kelpo::Status decoded;
  kelpo::Status finished;
  try {
    decoded = reader_.Decode(sink);
    finished = reader_.FinishMember();
  } catch (const std::bad_alloc&) {
    report.verdict = Verdict::Damaged;
    report.reason = "not decoded whole: there is not enough memory for it";
    report.bytes = &sink.bytes;
    listener_.Member(report);
    throw OutOfMemory{};
  }
  // A member whose data the end of the file cut off is damaged, whatever
  // its CRC says. In salvage the walk places every member itself, and a
  // squeezed member may rightly claim more than the file holds.
  if (!salvage_ && reader_.MemberCutShort() &&
      (decoded.outcome == Outcome::Ok || decoded.outcome == Outcome::CrcMismatch)) {
    decoded = {Outcome::MemberEndsEarly};
  }
  // A member whose first bytes repeat the last literal of a member the walk
  // does not know is a guess, whatever its CRC says.
  const bool guessed = carry != kelpo::Salvage::Carry::Independent &&
                       (decoded.outcome == Outcome::Ok || decoded.outcome == Outcome::CrcMismatch);
  if (guessed) {
    report.verdict = Verdict::Damaged;
    report.reason = carry == kelpo::Salvage::Carry::Depends
                        ? "it depends on the member before it"
                        : "it may depend on the member before it; salvage has decoded too much to tell";
  } else {
    switch (decoded.outcome) {
      case Outcome::Ok:
        break;
      case Outcome::CrcMismatch:
        report.verdict = Verdict::Crc;
        report.reason = "its bytes do not match the CRC stored with them";
        break;
      case Outcome::MemberEndsEarly:
        report.verdict = Verdict::Damaged;
        report.reason = "the file ends inside its data";
        break;
      case Outcome::BadCodeWidth:
        report.verdict = Verdict::Damaged;
        report.reason = "packed with " + std::to_string(decoded.detail) + "-bit codes; method 8 uses 12";
        break;
      default:
        report.verdict = Verdict::Damaged;
        report.reason = kelpo::Describe(decoded.outcome);
        walkOn = decoded.outcome != Outcome::ReadFailed && decoded.outcome != Outcome::SeekFailed;
        break;
    }
  }
  if (!finished.ok()) {
    walkOn = false;
    if (report.verdict == Verdict::Ok) {
      report.verdict = Verdict::Damaged;
      report.reason = kelpo::Describe(finished.outcome);
    }
  }
  report.bytes = &sink.bytes;
  lastSound_ = report.verdict == Verdict::Ok;
  listener_.Member(report);
  listener_.Progress(report.end);
  return walkOn;
}

WalkEnd PageWalk::Chain() {
  kelpo::MemorySource source(bytes_);
  if (kelpo::Status opened = reader_.Open(source); !opened.ok()) {
    return {"damaged", kelpo::Describe(opened.outcome)};
  }
  kelpo::MemberHeader header;
  for (;;) {
    kelpo::Status status = reader_.NextHeader(header);
    if (status.ok()) {
      if (!DecodeMember(header)) return {"damaged", "read failed"};
      continue;
    }
    const std::string where = Number(header.offset);
    switch (status.outcome) {
      case Outcome::EndOfArchive:
        if (reader_.EndMarkerSeen()) return {"marker", ""};
        if (header.offset == 0 && !anyMember_) return {"damaged", "not an ARC archive: it holds no member header"};
        return {"end-of-file", ""};
      case Outcome::TruncatedHeader:
        // A lone marker is the end marker cut short.
        if (header.method == 0) return {"end-of-file", ""};
        return {"damaged", "the file ends inside the member header at offset " + where};
      case Outcome::MemberEndsEarly:
        return {"damaged", "the file ends inside the data of the last member"};
      case Outcome::MissingMarker:
        if (header.offset == 0 && !anyMember_) {
          return {"damaged",
                  "not an ARC archive: no member header at its start (with Salvage ticked, members further on "
                  "may be found)"};
        }
        return {"damaged", "no member header at offset " + where +
                               "; the rest of the file cannot be trusted (Salvage may find more)"};
      default:
        return {"damaged", kelpo::Describe(status.outcome)};
    }
  }
}

// The salvage walk of `kelpo -t -s`, by the library's steps: each member
// in the order the walk meets it, each stretch passed over, then the end.
WalkEnd PageWalk::Salvaging() {
  using Step = kelpo::Salvage::Step;
  kelpo::Salvage salvage(bytes_);
  reader_.Open(salvage.Source());
  const uint64_t size = bytes_.size();
  // Members found inside other members' data overlap, and decoding each of
  // them whole could make the walk quadratic: the decoding of a salvage
  // stays within a few times the file's size.
  uint64_t walkSpent = 0;
  WalkEnd result{"end-of-file", ""};
  uint64_t lastSkipEnd = UINT64_MAX;
  for (;;) {
    Step step = salvage.Next();
    if (step.kind == Step::Kind::End) {
      if (step.endMarker) result.end = "marker";
      break;
    }
    if (step.kind == Step::Kind::PassedOver) {
      listener_.PassedOver(step.offset, step.length, step.beforeFirst);
      lastSkipEnd = step.offset + step.length;
      listener_.Progress(lastSkipEnd);
      continue;
    }
    const std::string where = "the member at offset " + Number(step.offset);
    kelpo::MemberHeader header;
    kelpo::Status read = reader_.MoveTo(step.offset);
    if (read.ok()) read = reader_.NextHeader(header);
    // Salvage vouched for the header: only a failed read keeps it away.
    if (!read.ok()) return {"damaged", kelpo::Describe(read.outcome)};
    // A member found by a search follows no member the walk knows of.
    if (step.searched) reader_.ResetCarry();
    if (step.markerDamaged) listener_.Problem(where + " was found with a damaged marker");
    if (step.overlap > 0) {
      listener_.Problem(where + " starts " + Number(step.overlap) + " bytes inside the data of the member before it");
    }
    uint64_t claimed = std::min<uint64_t>(header.packedSize, size - std::min(size, step.offset));
    if (walkSpent + claimed > 4 * size + MiB) {
      listener_.Problem(where + " was not decoded: it overlaps members already decoded further than salvage allows");
      anyMember_ = true;
      continue;
    }
    walkSpent += claimed;
    kelpo::Salvage::Carry carry =
        step.searched ? salvage.CarryOf(step.offset) : kelpo::Salvage::Carry::Independent;
    if (!DecodeMember(header, carry)) break;
    // Where the walk goes on: the chain of a sound member's packed size, or
    // a search after its header when the chain leads nowhere.
    salvage.MemberDone(lastSound_);
  }
  if (!salvage.Failure().ok()) return {"damaged", kelpo::Describe(salvage.Failure().outcome)};
  if (!anyMember_) return {"damaged", "not an ARC archive: salvage found no member in it"};
  // The file ends in a stretch that was passed over.
  if (result.end == "end-of-file" && lastSkipEnd == size) result.end = "damaged";
  return result;
}

WalkEnd PageWalk::Run() {
  if (!reader_.Allocated()) return {"damaged", "not enough memory to begin"};
  try {
    return salvage_ ? Salvaging() : Chain();
  } catch (const OutOfMemory&) {
    return {"damaged", "not enough memory for the member's bytes; the rest of the archive was not read"};
  }
}

}  // namespace

WalkEnd Walk(std::string_view archive, bool salvage, WalkListener& listener) {
  return PageWalk(archive, salvage, listener).Run();
}

}  // namespace page
