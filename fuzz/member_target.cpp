// In-process fuzz target: the first byte chooses the method (member_input.h),
// the rest is one member's packed data. The member is stored two or three
// times in one archive in memory and each copy decoded by the same reader,
// into sinks that keep the bytes. Checked for every decode:
//
// - the output never exceeds what the method can make of that much data
//   (OutputBound), so a decoder that makes bytes from nothing, or runs on past
//   its data, is caught even where the cap of CappedMemorySink would stop it;
// - a stored member decodes to exactly its packed data;
// - Decode hands the sink whole blocks only, and the CRC the reader reports
//   is the CRC of what the sink got in the end;
// - the outcome is one the method can have, and Ok exactly when the CRC
//   matches;
// - no copy yields more than its header's original size, and the outcome
//   says how what it yielded compares with that size (CheckYieldAgainstHeader).
//
// Across the decodes: a decoder keeps nothing from one member to the next but
// the RLE-90 expander's last literal. Methods 1, 2, 5 and 9 do not pass
// through the expander, so two copies must decode to the same bytes. For the
// other methods that literal is the same after the first copy as after the
// second, so of three copies the second and third must agree byte for byte.
// Every copy must have the same length, and the same outcome but for the
// first two copies of those methods, of which only one may match the CRC.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/member_input.h"
#include "fuzz/target_checks.h"
#include "library/input/archive_input.h"  // IoBufferSize, the size of a whole block
#include "kelpo/kelpo.h"

namespace {

using kelpo::Outcome;
using kelpo_target::Name;

// Past the second slide of the LZW decoders' window (at 208 KiB of output,
// then every 128 KiB), and twice the largest member of the seeds; see
// CappedMemorySink.
constexpr size_t OutputCap = 512u << 10;
constexpr int MostCopies = 3;

// The most output `n` packed bytes can yield under `method`, damaged or not.
uint64_t OutputBound(uint8_t method, uint64_t n) {
  // An RLE-90 pair of marker and count stands for at most 254 bytes; any
  // other value for at most one. Squeezed symbols reach 32767, and a pair
  // then stands for 32766.
  constexpr uint64_t RlePerValue = 127;
  constexpr uint64_t RlePerSymbol = 16383;
  // The crunched stack stops a string at 4095 bytes, the dynamic LZW stack
  // at 8192.
  constexpr uint64_t CrunchString = 4095;
  constexpr uint64_t DynamicString = 8192;
  const uint64_t crunchCodes = 2 * n / 3;  // 12 bits each
  switch (method) {
    case 1:
    case 2:
      return n;
    case 3:
      return RlePerValue * n;
    case 4:
      return RlePerSymbol * 8 * n;  // a symbol takes at least one bit
    case 5:
      return CrunchString * crunchCodes;
    case 6:
    case 7:
      return RlePerValue * CrunchString * crunchCodes;
    case 8:
      // The first byte is the code width; codes take at least 9 bits.
      return n == 0 ? 0 : RlePerValue * DynamicString * (8 * (n - 1) / 9);
    default:
      return DynamicString * (8 * n / 9);
  }
}

bool PassesThroughRle(uint8_t method) { return method == 3 || method == 4 || method == 6 || method == 7 || method == 8; }

struct Result {
  kelpo::Status decode;
  kelpo::Status finish;
  uint16_t crc = 0;
  uint64_t offered = 0;
  bool sinkFailed = false;
  std::string bytes;
};

bool DecodeOutcomeAllowed(uint8_t method, const kelpo::Status& s, std::string_view packed, bool sinkFailed) {
  switch (s.outcome) {
    case Outcome::Ok:
    case Outcome::CrcMismatch:
      return true;
    case Outcome::LongerThanHeader:
    case Outcome::ShorterThanHeader:
      return method >= 3 && (s.detail == 0 || s.detail == 1);
    case Outcome::WriteFailed:
      return sinkFailed && s.detail == ENOSPC;
    case Outcome::InvalidTree:
      return method == 4;
    case Outcome::StackOverflow:
      return method >= 5;
    case Outcome::BadCodeWidth: {
      int width = packed.empty() ? -1 : static_cast<uint8_t>(packed[0]);
      return method == 8 && s.detail == width && width != 12;
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t method = kelpo_target::MethodOfInput(data[0]);
  const std::string_view packed(reinterpret_cast<const char*>(data) + 1, size - 1);
  const uint64_t n = packed.size();
  // Right for a stored member; for the others, a CRC that rarely matches.
  const uint16_t headerCrc = kelpo_target::Crc16(data + 1, packed.size());
  const int copies = PassesThroughRle(method) ? 3 : 2;
  // A stored member's size is its packed size; the others may make up to
  // the cap, where the reader stops them.
  const uint32_t headerSize = method <= 2 ? static_cast<uint32_t>(n) : static_cast<uint32_t>(OutputCap);
  const std::string archive = kelpo_target::ArchiveOfMember(method, packed, headerCrc, copies, headerSize);
  const uint64_t headerLength = kelpo::MemberHeader::SizeOf(method);

  kelpo::ArchiveReader& reader = kelpo_target::PrimedReader();
  kelpo::MemorySource source(archive);
  kelpo::Status opened = reader.Open(source);
  KELPO_TARGET_CHECK(opened.ok(), "Open: %s", Name(opened.outcome));

  Result results[MostCopies];
  for (int i = 0; i < copies; ++i) {
    kelpo::MemberHeader h;
    kelpo::Status s = reader.NextHeader(h);
    // The decode of the copy before must have taken no byte past its data.
    KELPO_TARGET_CHECK(s.ok() && h.method == method && h.packedSize == n && h.crc == headerCrc &&
                           h.offset == i * (headerLength + n),
                       "copy %d: header %s, method %d, packed size %u, at %llu", i, Name(s.outcome), h.method,
                       h.packedSize, static_cast<unsigned long long>(h.offset));
    kelpo_target::CappedMemorySink sink(OutputCap);
    Result& r = results[i];
    r.decode = reader.Decode(sink);
    KELPO_TARGET_CHECK(sink.offered() % kelpo::IoBufferSize == 0,
                       "method %d, copy %d: Decode (%s) handed on %llu bytes, not whole blocks", method, i,
                       Name(r.decode.outcome), static_cast<unsigned long long>(sink.offered()));
    KELPO_TARGET_CHECK(DecodeOutcomeAllowed(method, r.decode, packed, sink.failed()),
                       "method %d, copy %d: decode %s (detail %d)", method, i, Name(r.decode.outcome), r.decode.detail);
    r.crc = reader.MemberCrc();
    r.finish = reader.FinishMember();
    r.sinkFailed = sink.failed();
    KELPO_TARGET_CHECK(r.finish.ok() || (r.finish.outcome == Outcome::WriteFailed && r.sinkFailed),
                       "method %d, copy %d: FinishMember %s", method, i, Name(r.finish.outcome));
    r.offered = sink.offered();
    kelpo_target::CheckYieldAgainstHeader(h, r.decode, r.offered, r.crc, r.sinkFailed);
    r.bytes = sink.TakeBytes();
    const uint64_t bound = OutputBound(method, n);
    KELPO_TARGET_CHECK(r.offered <= bound, "method %d: %llu packed bytes decoded to %llu, more than %llu", method,
                       static_cast<unsigned long long>(n), static_cast<unsigned long long>(r.offered),
                       static_cast<unsigned long long>(bound));
    if (!r.sinkFailed) {
      // A copy that decodes to the bytes of the one before, and to its CRC,
      // needs no CRC of its own: the bytes are the costly part of a run.
      const bool asBefore = i > 0 && r.crc == results[i - 1].crc && r.bytes == results[i - 1].bytes;
      uint16_t own =
          asBefore ? r.crc : kelpo_target::Crc16(reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size());
      KELPO_TARGET_CHECK(own == r.crc, "method %d: the reader's CRC %04x, the CRC of the %zu bytes decoded %04x", method,
                         r.crc, r.bytes.size(), own);
      if (r.decode.outcome == Outcome::Ok || r.decode.outcome == Outcome::CrcMismatch) {
        KELPO_TARGET_CHECK((r.decode.outcome == Outcome::Ok) == (r.crc == headerCrc), "method %d: %s with CRC %04x",
                           method, Name(r.decode.outcome), r.crc);
      }
      if (method <= 2) {
        KELPO_TARGET_CHECK(r.decode.ok() && r.bytes == packed, "stored: %s, %zu bytes out of %llu",
                           Name(r.decode.outcome), r.bytes.size(), static_cast<unsigned long long>(n));
      }
    }
  }
  kelpo::MemberHeader end;
  kelpo::Status last = reader.NextHeader(end);
  KELPO_TARGET_CHECK(last.outcome == Outcome::EndOfArchive && end.offset == copies * (headerLength + n),
                     "after the copies: %s at %llu", Name(last.outcome), static_cast<unsigned long long>(end.offset));

  for (int i = 1; i < copies; ++i) {
    const Result& a = results[i - 1];
    const Result& b = results[i];
    // The first copy may start from another literal than the second, so the
    // two may decode to other bytes, and only one of them to the CRC of the
    // header; each was checked against its own bytes above.
    const bool mayDiffer = i == 1 && PassesThroughRle(method);
    const auto crcVerdict = [](Outcome o) { return o == Outcome::Ok || o == Outcome::CrcMismatch; };
    const auto sized = [](Outcome o) { return o == Outcome::LongerThanHeader || o == Outcome::ShorterThanHeader; };
    const bool sameOutcome = a.decode.outcome == b.decode.outcome ||
                             (mayDiffer && crcVerdict(a.decode.outcome) && crcVerdict(b.decode.outcome));
    // Of a size verdict the detail is the CRC's, which may differ likewise.
    const bool sameDetail = a.decode.detail == b.decode.detail || (mayDiffer && sized(a.decode.outcome));
    KELPO_TARGET_CHECK(sameOutcome && sameDetail &&
                           a.finish.outcome == b.finish.outcome && a.offered == b.offered,
                       "method %d: copy %d %s/%s with %llu bytes, copy %d %s/%s with %llu bytes", method, i - 1,
                       Name(a.decode.outcome), Name(a.finish.outcome), static_cast<unsigned long long>(a.offered), i,
                       Name(b.decode.outcome), Name(b.finish.outcome), static_cast<unsigned long long>(b.offered));
    if (i >= 2 || !PassesThroughRle(method)) {
      KELPO_TARGET_CHECK(a.bytes == b.bytes && a.crc == b.crc, "method %d: copies %d and %d decode to different bytes",
                         method, i - 1, i);
    }
  }
  return 0;
}
