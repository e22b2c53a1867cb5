// What the in-process targets (archive_target.cpp, member_target.cpp) share:
// a check that ends the run with a report, a CRC-16/ARC of their own to hold
// the library's against, and sinks that bound what a run may keep.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/member_input.h"
#include "kelpo/kelpo.h"

// A broken invariant is a crash to the fuzzer: abort() is a deadly signal to
// libFuzzer and to the replay driver's caller alike, and the message says
// which invariant and with what values.
#define KELPO_TARGET_CHECK(condition, ...)                                              \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n  ", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                                \
      std::fprintf(stderr, "\n");                                                       \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

namespace kelpo_target {

// One table lookup a byte, the textbook way, so that it shares nothing with
// the library's sixteen-byte slices. Kept out of line, where the coverage
// instrumentation leaves it alone (libfuzzer_ignore.txt).
[[gnu::noinline]] inline uint16_t Crc16(const uint8_t* bytes, size_t n, uint16_t crc = 0) {
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned v = i;
      for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0xA001 : v >> 1;
      t[i] = static_cast<uint16_t>(v);
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>(table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

inline const char* Name(kelpo::Outcome outcome) { return kelpo::Describe(outcome); }

// A decoder may lawfully turn a few bytes of damaged data into gigabytes
// (a squeezed code pair can stand for 32766 bytes, an LZW code for 8192,
// and RLE-90 multiplies that again). A sink that refuses bytes past a cap
// keeps every run short and small: the decode then ends as WriteFailed,
// which is itself a path worth running. The cap spans all the members the
// sink is given.
class CappedCrcSink : public kelpo::Sink {
 public:
  explicit CappedCrcSink(uint64_t cap) : cap_(cap) {}
  int Write(const uint8_t* bytes, size_t count) override {
    offered_ += count;
    if (offered_ > cap_) return ENOSPC;
    return inner_.Write(bytes, count);
  }
  uint64_t offered() const { return offered_; }

 private:
  kelpo::CrcOnlySink inner_;
  uint64_t cap_;
  uint64_t offered_ = 0;
};

// The same for a sink that keeps the bytes: it stores what fits under the cap
// and reports ENOSPC for the rest, as a full disk would.
class CappedMemorySink : public kelpo::Sink {
 public:
  explicit CappedMemorySink(size_t cap) : cap_(cap) {}
  int Write(const uint8_t* bytes, size_t count) override {
    offered_ += count;
    size_t room = cap_ - inner_.bytes.size();
    if (count > room) {
      inner_.Write(bytes, room);
      failed_ = true;
      return ENOSPC;
    }
    return inner_.Write(bytes, count);
  }
  const std::string& bytes() const { return inner_.bytes; }
  std::string TakeBytes() { return std::move(inner_.bytes); }
  uint64_t offered() const { return offered_; }
  bool failed() const { return failed_; }

 private:
  kelpo::MemorySink inner_;
  size_t cap_;
  uint64_t offered_ = 0;
  bool failed_ = false;
};

// No member yields more bytes than its header's original size, and the
// outcome of its Decode agrees with how many it yielded and with their CRC
// (`crc`, the reader's MemberCrc): Ok or CrcMismatch at exactly the size,
// LongerThanHeader cut at the size, ShorterThanHeader below it, each with
// its CRC verdict. `yielded` is what the sink was offered for the member by
// Decode and FinishMember together; `refused` when the sink turned bytes
// down, which ends the member early on a WriteFailed.
inline void CheckYieldAgainstHeader(const kelpo::MemberHeader& h, const kelpo::Status& decoded, uint64_t yielded,
                                    uint16_t crc, bool refused) {
  KELPO_TARGET_CHECK(yielded <= h.unpackedSize, "method %d yielded %llu bytes, its header says %u (%s)", h.method,
                     static_cast<unsigned long long>(yielded), h.unpackedSize, kelpo::Describe(decoded.outcome));
  if (refused) return;
  const bool crcFails = crc != h.crc;
  switch (decoded.outcome) {
    case kelpo::Outcome::Ok:
    case kelpo::Outcome::CrcMismatch:
      KELPO_TARGET_CHECK(yielded == h.unpackedSize && (decoded.outcome == kelpo::Outcome::CrcMismatch) == crcFails,
                         "%s with %llu bytes of %u, CRC %04x against %04x", kelpo::Describe(decoded.outcome),
                         static_cast<unsigned long long>(yielded), h.unpackedSize, crc, h.crc);
      break;
    case kelpo::Outcome::LongerThanHeader:
    case kelpo::Outcome::ShorterThanHeader:
      KELPO_TARGET_CHECK((decoded.outcome == kelpo::Outcome::LongerThanHeader ? yielded == h.unpackedSize
                                                                               : yielded < h.unpackedSize) &&
                             decoded.detail == (crcFails ? 1 : 0),
                         "%s (detail %d) with %llu bytes of %u, CRC %04x against %04x",
                         kelpo::Describe(decoded.outcome), decoded.detail, static_cast<unsigned long long>(yielded),
                         h.unpackedSize, crc, h.crc);
      break;
    default:
      break;
  }
}

// One reader for the whole process, as a program that walks archive after
// archive keeps it. A new reader per input would cost more than most inputs
// (its tables are allocated, and under the address sanitizer mapped, anew
// each time), and one that lives on also runs the reader's promise that
// walks in a row do not disturb each other.
//
// The only thing the library carries from one member to the next on purpose
// is the RLE-90 expander's last literal. Before each walk a method-3 member
// of the single byte 0 sets it to 0, as a new reader has it, so that each
// input runs as if alone. An input that fails only after others, and not on
// its own in a fresh process, shows that something else was carried over.
inline kelpo::ArchiveReader& PrimedReader() {
  static kelpo::ArchiveReader reader;
  KELPO_TARGET_CHECK(reader.Allocated(), "the reader could not allocate its buffers");
  // The CRC of the single byte 0 is 0.
  static const std::string priming = ArchiveOfMember(3, std::string_view("\0", 1), 0, 1, 1);
  // The reader is left pointing at this source; every caller opens its own
  // next.
  kelpo::MemorySource source(priming);
  kelpo::MemberHeader h;
  kelpo::CrcOnlySink sink;
  kelpo::Status s = reader.Open(source);
  if (s.ok()) s = reader.NextHeader(h);
  if (s.ok()) s = reader.Decode(sink);
  if (s.ok()) s = reader.FinishMember();
  KELPO_TARGET_CHECK(s.ok() && h.method == 3 && reader.MemberCrc() == 0, "priming the reader: %s",
                     kelpo::Describe(s.outcome));
  return reader;
}

}  // namespace kelpo_target
