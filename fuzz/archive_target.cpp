// In-process fuzz target: the input is a whole archive. It is walked twice
// with the library's reader, every member of methods 1 to 9 decoded and the
// rest skipped, until a header that is not Ok:
//
// - from a MemorySource, which seeks and knows its size, checking each step
//   against the archive's own bytes: where each header must start (a decoder
//   that reads past its member's packed data, or a skip that lands short,
//   moves it), what each field holds, and which outcomes each method may
//   have at all;
// - from a source that cannot seek and hands out a few bytes per read, which
//   puts a buffer refill at nearly every byte of the decoders' input. Nothing
//   the walk reports may depend on how the bytes arrive, so both walks must
//   agree step by step.
//
// Then the library's walk goes over it three times: decoding every member,
// and decoding only some (from memory and from the trickle), where each
// member decoded must come out as in the whole walk.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/target_checks.h"
#include "kelpo/kelpo.h"

namespace {

using kelpo::Outcome;
using kelpo_target::Name;

constexpr uint8_t Marker = 0x1A;
constexpr uint64_t ShortestHeader = 25;  // method 1 has no unpacked size
// For the whole walk: more than any seed decodes to (at most 936,000 bytes),
// and enough for a member to slide the LZW decoders' window several times;
// see CappedCrcSink.
constexpr uint64_t OutputCap = 1u << 20;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads like a pipe: no seek, no size, and reads of 1 to 16 bytes, now and
// then of up to 8 KiB, in an order fixed by the input's size so that a run
// can be repeated.
class TrickleSource : public kelpo::ByteSource {
 public:
  TrickleSource(const uint8_t* data, size_t size) : data_(data), size_(size), state_(size * 2654435761u + 1) {}
  int Read(uint8_t* destination, size_t count, size_t& got) override {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    uint32_t r = static_cast<uint32_t>(state_ >> 33);
    size_t chunk = (r & 7) != 0 ? 1 + (r >> 3) % 16 : 1 + (r >> 3) % 8192;
    got = std::min({count, chunk, size_ - position_});
    std::memcpy(destination, data_ + position_, got);
    position_ += got;
    return 0;
  }
  int Seek(uint64_t) override { return ESPIPE; }
  bool KnownSize(uint64_t&) override { return false; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  uint64_t state_;
};

// What one call of NextHeader, and the decode or skip that follows an Ok
// header, reported.
struct Step {
  kelpo::Status header;
  kelpo::MemberHeader fields;
  bool sourceEnded = false;
  kelpo::Status decode;
  kelpo::Status finish;
  uint16_t crc = 0;
};

bool SameStatus(const kelpo::Status& a, const kelpo::Status& b) {
  return a.outcome == b.outcome && a.detail == b.detail;
}

bool SameFields(const kelpo::MemberHeader& a, const kelpo::MemberHeader& b) {
  return a.method == b.method && std::memcmp(a.name, b.name, sizeof a.name) == 0 &&
         a.packedSize == b.packedSize && a.date == b.date && a.time == b.time && a.crc == b.crc &&
         a.unpackedSize == b.unpackedSize && a.offset == b.offset;
}

// The header fields as the archive's bytes at `at` give them, with the
// fields that the input does not hold read as 0.
kelpo::MemberHeader HeaderAt(const uint8_t* data, size_t size, uint64_t at) {
  uint8_t raw[29] = {};
  uint64_t have = std::min<uint64_t>(29, size - at);
  std::memcpy(raw, data + at, static_cast<size_t>(have));
  kelpo::MemberHeader h;
  h.method = raw[1];
  std::memcpy(h.name, raw + 2, sizeof h.name);
  h.packedSize = Le32(raw + 15);
  h.date = Le16(raw + 19);
  h.time = Le16(raw + 21);
  h.crc = Le16(raw + 23);
  h.unpackedSize = h.method == 1 ? h.packedSize : Le32(raw + 25);
  h.offset = at;
  return h;
}

bool DecodeOutcomeAllowed(uint8_t method, const kelpo::Status& s, const kelpo::MemberHeader& h,
                          const uint8_t* data, size_t size) {
  switch (s.outcome) {
    case Outcome::Ok:
    case Outcome::CrcMismatch:
    case Outcome::WriteFailed:  // only CappedCrcSink refuses bytes
      return s.outcome != Outcome::WriteFailed || s.detail == ENOSPC;
    case Outcome::LongerThanHeader:
    case Outcome::ShorterThanHeader:
      return s.detail == 0 || s.detail == 1;
    case Outcome::InvalidTree:
      return method == 4;
    case Outcome::StackOverflow:
      return method >= 5;
    case Outcome::BadCodeWidth: {
      if (method != 8) return false;
      // The width byte is the member's first packed byte, or -1 without one.
      uint64_t at = h.offset + h.Size();
      int width = h.packedSize > 0 && at < size ? data[at] : -1;
      return s.detail == width && width != 12;
    }
    default:
      return false;
  }
}

std::vector<Step> Walk(kelpo::ByteSource& source, const uint8_t* data, size_t size, bool checkAgainstBytes) {
  std::vector<Step> steps;
  kelpo::ArchiveReader& reader = kelpo_target::PrimedReader();
  kelpo::Status opened = reader.Open(source);
  KELPO_TARGET_CHECK(opened.ok(), "Open: %s", Name(opened.outcome));
  kelpo_target::CappedCrcSink sink(OutputCap);
  // Where the next header must start: after the previous header and all of
  // its packed data, whatever the decoder took of it.
  uint64_t expected = 0;
  for (;;) {
    Step step;
    step.header = reader.NextHeader(step.fields);
    step.sourceEnded = reader.SourceEnded();
    const kelpo::MemberHeader& h = step.fields;
    const Outcome o = step.header.outcome;
    // Each Ok header takes at least ShortestHeader bytes of the input, so the
    // walk ends within this many steps.
    KELPO_TARGET_CHECK(steps.size() <= size / ShortestHeader, "step %zu of a %zu-byte input", steps.size(),
                       size);
    if (checkAgainstBytes) {
      switch (o) {
        case Outcome::Ok:
          KELPO_TARGET_CHECK(expected + h.Size() <= size && data[expected] == Marker,
                             "Ok header at %llu, input %zu bytes", static_cast<unsigned long long>(h.offset), size);
          KELPO_TARGET_CHECK(h.method != 0, "Ok header of method 0");
          break;
        case Outcome::EndOfArchive:
          // Either the input ends right where a header would start, or the
          // end marker stands there.
          KELPO_TARGET_CHECK(expected == size || (expected + 2 <= size && data[expected] == Marker &&
                                                  data[expected + 1] == 0),
                             "end of archive at %llu of %zu", static_cast<unsigned long long>(expected), size);
          break;
        case Outcome::MemberEndsEarly:
          KELPO_TARGET_CHECK(expected > size && !steps.empty(), "member ends early at %llu of %zu",
                             static_cast<unsigned long long>(expected), size);
          break;
        case Outcome::MissingMarker:
          KELPO_TARGET_CHECK(expected < size && data[expected] != Marker, "missing marker at %llu",
                             static_cast<unsigned long long>(expected));
          break;
        case Outcome::TruncatedHeader:
          KELPO_TARGET_CHECK(expected < size && data[expected] == Marker &&
                                 expected + h.Size() > size,
                             "truncated header at %llu of %zu", static_cast<unsigned long long>(expected), size);
          break;
        default:
          KELPO_TARGET_CHECK(false, "NextHeader from memory: %s", Name(o));
      }
      if (o == Outcome::Ok || o == Outcome::TruncatedHeader || o == Outcome::MissingMarker ||
          (o == Outcome::EndOfArchive && expected < size)) {
        KELPO_TARGET_CHECK(h.offset == expected, "header at %llu, expected at %llu",
                           static_cast<unsigned long long>(h.offset), static_cast<unsigned long long>(expected));
      }
      if (o == Outcome::Ok || o == Outcome::TruncatedHeader) {
        KELPO_TARGET_CHECK(SameFields(h, HeaderAt(data, size, expected)), "header fields at %llu differ from the input",
                           static_cast<unsigned long long>(expected));
      }
    }
    if (o != Outcome::Ok) {
      steps.push_back(step);
      return steps;
    }
    expected = h.offset + h.Size() + h.packedSize;
    if (h.method <= 9) {
      const uint64_t offeredBefore = sink.offered();
      step.decode = reader.Decode(sink);
      step.crc = reader.MemberCrc();
      KELPO_TARGET_CHECK(DecodeOutcomeAllowed(h.method, step.decode, h, data, size),
                         "method %d decodes to %s (detail %d)", h.method, Name(step.decode.outcome),
                         step.decode.detail);
      if (step.decode.outcome == Outcome::Ok || step.decode.outcome == Outcome::CrcMismatch) {
        KELPO_TARGET_CHECK((step.decode.outcome == Outcome::Ok) == (step.crc == h.crc),
                           "%s with CRC %04x, header %04x", Name(step.decode.outcome), step.crc, h.crc);
      }
      step.finish = reader.FinishMember();
      // The rest of the member is skipped without a failure from either
      // source; only the capped sink can refuse the bytes still held.
      KELPO_TARGET_CHECK(step.finish.ok() || (step.finish.outcome == Outcome::WriteFailed && sink.offered() > OutputCap),
                         "FinishMember after %s: %s", Name(step.decode.outcome), Name(step.finish.outcome));
      kelpo_target::CheckYieldAgainstHeader(h, step.decode, sink.offered() - offeredBefore, step.crc,
                                            sink.offered() > OutputCap);
    } else {
      step.decode = reader.Decode(sink);
      KELPO_TARGET_CHECK(step.decode.outcome == Outcome::UnknownMethod && step.decode.detail == h.method,
                         "method %d decodes to %s (detail %d)", h.method, Name(step.decode.outcome),
                         step.decode.detail);
      step.finish = reader.SkipMember();
      KELPO_TARGET_CHECK(step.finish.ok(), "SkipMember: %s", Name(step.finish.outcome));
    }
    steps.push_back(step);
  }
}

// What the library's walk told of one member it decoded.
struct Told {
  uint32_t index = 0;
  kelpo::MemberResult result;
};

// The library's walk, decoding the members that `decodes` picks (by their
// index) and skipping the rest, each into a sink of its own whose cap is
// what the walk's output budget has left.
class Picker : public kelpo::WalkListener {
 public:
  explicit Picker(uint32_t decodes) : decodes_(decodes) {}
  kelpo::MemberAnswer MemberMet(const kelpo::MemberFound& m) override {
    KELPO_TARGET_CHECK(m.index == met_, "member %u met as %u", met_, m.index);
    ++met_;
    if (((decodes_ >> (m.index % 32)) & 1) == 0) return kelpo::MemberAnswer::Skip();
    sink_.emplace(OutputCap - std::min(OutputCap, spent_));
    index_ = m.index;
    return kelpo::MemberAnswer::DecodeInto(*sink_);
  }
  void MemberEnds(const kelpo::MemberResult& r) override {
    KELPO_TARGET_CHECK(sink_.has_value(), "a verdict on a member not decoded");
    spent_ += sink_->offered();
    KELPO_TARGET_CHECK(r.verdict == kelpo::Verdict::Unsupported || !r.cutShort || r.verdict == kelpo::Verdict::Damaged,
                       "a member cut short is %s", kelpo::VerdictWord(r.verdict));
    KELPO_TARGET_CHECK((r.verdict == kelpo::Verdict::Ok) == (r.outcome == Outcome::Ok && r.reason.empty()),
                       "verdict %s for %s (%s)", kelpo::VerdictWord(r.verdict), Name(r.outcome), r.reason.c_str());
    told.push_back({index_, r});
    sink_.reset();
  }
  void ArchiveEnds(const kelpo::ArchiveEnd& e) override {
    KELPO_TARGET_CHECK(e.members == met_, "%u members ended, %u met", e.members, met_);
  }
  std::vector<Told> told;

 private:
  uint32_t decodes_;
  uint32_t met_ = 0;
  uint32_t index_ = 0;
  uint64_t spent_ = 0;
  std::optional<kelpo_target::CappedCrcSink> sink_;
};

// A member decoded after members skipped comes out as the walk that decodes
// every member gives it: the same verdict, outcome and CRC (unless either
// walk's output cap refused its bytes), over a source that seeks and over
// one that cannot.
void CheckWalks(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kelpo::Walk walk(kelpo_target::PrimedReader(), {});
  Picker all(~0u);
  const kelpo::ArchiveEnd allEnd = walk.Run(bytes, all);
  const uint32_t pick = size > 0 ? 0x55555555u ^ (data[size - 1] * 0x01010101u) : 0;
  Picker some(pick);
  kelpo::MemorySource memory(bytes);
  const kelpo::ArchiveEnd someEnd = walk.Run(memory, some);
  Picker trickled(pick);
  TrickleSource trickle(data, size);
  walk.Run(trickle, trickled);
  KELPO_TARGET_CHECK(allEnd.how == someEnd.how || someEnd.how == kelpo::ArchiveEnd::How::Stopped ||
                         allEnd.how == kelpo::ArchiveEnd::How::Stopped,
                     "the walks end %d and %d", static_cast<int>(allEnd.how), static_cast<int>(someEnd.how));
  for (const Picker* partial : {&some, &trickled}) {
    for (const Told& t : partial->told) {
      const Told* whole = nullptr;
      for (const Told& w : all.told) {
        if (w.index == t.index) whole = &w;
      }
      if (whole == nullptr) continue;
      const kelpo::MemberResult& a = whole->result;
      const kelpo::MemberResult& b = t.result;
      if (a.outcome == Outcome::WriteFailed || b.outcome == Outcome::WriteFailed) continue;
      KELPO_TARGET_CHECK(a.verdict == b.verdict && a.outcome == b.outcome && a.crc == b.crc,
                         "member %u (method %d): %s/%s CRC %04x in the whole walk, %s/%s CRC %04x alone", t.index,
                         b.header.method, kelpo::VerdictWord(a.verdict), Name(a.outcome), a.crc,
                         kelpo::VerdictWord(b.verdict), Name(b.outcome), b.crc);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kelpo::MemorySource memory(bytes);
  const std::vector<Step> fromMemory = Walk(memory, data, size, true);
  TrickleSource trickle(data, size);
  const std::vector<Step> fromTrickle = Walk(trickle, data, size, false);
  KELPO_TARGET_CHECK(fromMemory.size() == fromTrickle.size(), "%zu steps from memory, %zu from a trickle",
                     fromMemory.size(), fromTrickle.size());
  for (size_t i = 0; i < fromMemory.size(); ++i) {
    const Step& a = fromMemory[i];
    const Step& b = fromTrickle[i];
    KELPO_TARGET_CHECK(SameStatus(a.header, b.header) && SameFields(a.fields, b.fields) &&
                           a.sourceEnded == b.sourceEnded,
                       "step %zu: header %s at %llu from memory, %s at %llu from a trickle", i, Name(a.header.outcome),
                       static_cast<unsigned long long>(a.fields.offset), Name(b.header.outcome),
                       static_cast<unsigned long long>(b.fields.offset));
    KELPO_TARGET_CHECK(SameStatus(a.decode, b.decode) && SameStatus(a.finish, b.finish) && a.crc == b.crc,
                       "step %zu (method %d): decode %s/%s, CRC %04x from memory; %s/%s, CRC %04x from a trickle", i,
                       a.fields.method, Name(a.decode.outcome), Name(a.finish.outcome), a.crc, Name(b.decode.outcome),
                       Name(b.finish.outcome), b.crc);
  }
  CheckWalks(data, size);
  return 0;
}
