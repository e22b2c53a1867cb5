// In-process fuzz target for salvage: the input is a whole file, walked as a
// salvaging run walks it (CollectionRun::WalkSalvaging): Salvage::At where
// the chain of packed sizes leads, Salvage::Search where nothing can be
// trusted, and each member found decoded by an ArchiveReader moved to its
// header. Every answer of the library is checked against the file's bytes:
//
// - a place At calls a header fits every rule of a plausible header, and a
//   squeezed one past the end of the file decodes whole to its size and CRC;
// - a place Search returns is plausible for a search (methods 1 to 9) and
//   proves itself, by its chain or by decoding; and no place between the
//   start of the search and it would have proved itself by its chain, a
//   proof that no budget limits;
// - At and Search agree: a place a search returns is a header when the walk
//   arrives there, and a place At called nothing is not what a search from
//   it returns;
// - the walk goes strictly forwards, and ends;
// - no member decodes as sound unless its bytes, by a CRC computed here,
//   have the CRC of its header;
// - the work stays linear in the file: the searches together scan it at
//   most once, and the members decoded together read a bounded multiple of
//   it, so that a file of members inside members cannot make the walk
//   quadratic.
//
// Built by `make fuzz-inproc` as kelpo_salvage_fuzzer, and for the tests as
// kelpo_salvage_replay.
// The salvage-*.arc files in fuzz/regressions/ each trip one of the checks.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kelpo/kelpo.h"

namespace {

using Place = kelpo::Salvage::Place;

constexpr uint8_t Marker = 0x1A;
constexpr uint8_t Squeezed = 4;
// Decoded bytes that the whole walk may hand to its sinks, beyond which a
// decode fails as a full disk would: a few packed bytes can stand for a
// great many decoded ones, and the checks need only the CRC.
constexpr uint64_t OutputCap = 4u << 20;
// What the walk's reader may read of the file, all together: twice the file
// covers the members on the chain and those found inside a member whose
// chain led nowhere; each move to a header reads one short block ahead, at
// most 64 bytes per 25; and a squeezed member past the end of the file is
// decoded again as At decoded it to prove it, which the proofs' budget
// bounds: 1 MiB and 4 times the file. More than that is one file read over
// and over.
constexpr uint64_t ReadsPerByte = 2 + 3 + 4;
constexpr uint64_t ReadSlack = (1 << 20) + (1 << 16);
// The walk's reader reads this much at most at a time, so that what it
// reads is what its decoders take, and not a buffer's worth ahead of them.
constexpr size_t ShortRead = 64;

[[noreturn]] void Fault(const char* what, uint64_t at) {
  std::fprintf(stderr, "salvage target: %s (offset %llu)\n", what, static_cast<unsigned long long>(at));
  std::abort();
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t HeaderLength(uint8_t method) { return method == 1 ? 25 : 29; }

// CRC-16/ARC bit by bit, independent of the library's tables and folding.
uint16_t Crc16(uint16_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// Keeps nothing, as the run's sink for -t, but a CRC of its own and the
// count, and fails once the walk's output passes its cap.
class CheckedSink : public kelpo::CrcOnlySink {
 public:
  explicit CheckedSink(uint64_t& spent) : spent_(spent) {}
  int Write(const uint8_t* bytes, size_t count) override {
    crc = Crc16(crc, bytes, count);
    total += count;
    spent_ += count;
    return spent_ > OutputCap ? EFBIG : 0;
  }
  uint16_t crc = 0;
  uint64_t total = 0;

 private:
  uint64_t& spent_;
};

// The file in memory, counting what the reader reads of it.
class CountedSource : public kelpo::MemorySource {
 public:
  using MemorySource::MemorySource;
  long Read(uint8_t* destination, size_t count) override {
    long got = MemorySource::Read(destination, std::min(count, ShortRead));
    if (got > 0) read += static_cast<uint64_t>(got);
    return got;
  }
  uint64_t read = 0;
};

class File {
 public:
  File(const uint8_t* data, size_t size) : d_(data), size_(size) {}

  uint64_t size() const { return size_; }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(d_), size_}; }

  bool EndMarkerAt(uint64_t at) const { return at + 2 <= size_ && d_[at] == Marker && d_[at + 1] == 0; }

  uint64_t End(uint64_t at) const { return at + HeaderLength(d_[at + 1]) + Le32(d_ + at + 15); }

  // The rules of a plausible header, from the bytes.
  bool Fits(uint64_t at, bool searching) const {
    if (at + 2 > size_ || d_[at] != Marker) return false;
    uint8_t method = d_[at + 1];
    if (method == 0 || (searching && method > 9)) return false;
    if (at + HeaderLength(method) > size_) return false;
    size_t n = 0;
    while (n < 13 && d_[at + 2 + n] != 0) {
      if (d_[at + 2 + n] < 0x20 || d_[at + 2 + n] == 0x7F) return false;
      ++n;
    }
    if (n == 0 || n == 13) return false;
    if (method == 2 && Le32(d_ + at + 15) != Le32(d_ + at + 25)) return false;
    return End(at) <= size_ || method == Squeezed;
  }

  bool ChainProves(uint64_t at) const {
    uint64_t next = End(at);
    return next <= size_ && (next == size_ || EndMarkerAt(next) || Fits(next, false));
  }

  // Decodes the member at `at` with a reader of its own: to exactly its
  // header's size, with its CRC?
  bool DecodeProves(kelpo::ArchiveReader& reader, uint64_t at) const {
    kelpo::MemorySource source(bytes().substr(at));
    kelpo::MemberHeader header;
    if (!reader.Open(source).ok() || !reader.NextHeader(header).ok()) return false;
    uint64_t spent = 0;
    CheckedSink sink(spent);
    kelpo::Status decoded = reader.Decode(sink);
    reader.FinishMember();
    return (decoded.ok() || decoded.outcome == kelpo::Outcome::CrcMismatch) && sink.total == header.unpackedSize &&
           sink.crc == header.crc;
  }

 private:
  const uint8_t* d_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kelpo::ArchiveReader reader;
  static kelpo::ArchiveReader checker;
  if (!reader.Allocated() || !checker.Allocated()) Fault("no memory for the readers", 0);
  File file(data, size);
  kelpo::Salvage salvage(file.bytes());
  CountedSource source(file.bytes());
  if (!reader.Open(source).ok()) Fault("Open failed on memory", 0);

  uint64_t searched = 0;  // bytes the searches passed over, all together
  uint64_t output = 0;

  // Searches from `from`, and checks the answer.
  auto search = [&](uint64_t from) {
    uint64_t found = salvage.Search(from);
    if (found < from || found > size) Fault("Search answered outside the file or behind its start", from);
    for (uint64_t x = from; x < found; ++x) {
      if (file.Fits(x, true) && file.ChainProves(x)) Fault("Search passed over a header that its chain proves", x);
    }
    if (found < size && !(file.Fits(found, true) && (file.ChainProves(found) || file.DecodeProves(checker, found)))) {
      Fault("Search found a header that does not fit or does not prove itself", found);
    }
    searched += found - from;
    if (searched > size) Fault("the searches scanned the file more than once", found);
    return found;
  };
  uint64_t walkBudget = 4 * size + (1 << 20);
  uint64_t at = 0;
  uint64_t previous = 0;
  bool first = true;
  bool found = false;  // `at` is where a search has just found a header
  for (;;) {
    if (!first && at <= previous) Fault("the walk did not move forwards", at);
    first = false;
    previous = at;
    Place place = salvage.At(at);
    if (found && place != Place::Header) Fault("At turned down the header that Search found", at);
    found = false;
    if (place == Place::EndOfFile) {
      if (at != size) Fault("the end of the file before its end", at);
      break;
    }
    if (place == Place::EndMarker) {
      if (!file.EndMarkerAt(at)) Fault("an end marker that is not one", at);
      break;
    }
    if (place == Place::Nothing) {
      if (at == size || file.EndMarkerAt(at) || (file.Fits(at, false) && file.End(at) <= size)) {
        Fault("nothing where something stands", at);
      }
      uint64_t next = search(at);
      if (next == at) Fault("Search found a header where At found nothing", at);
      if (next == size) break;
      at = next;
      found = true;
      continue;
    }
    if (!file.Fits(at, false)) Fault("a header that does not fit", at);
    if (file.End(at) > size && !file.DecodeProves(checker, at)) {
      Fault("a squeezed header past the end of the file that does not decode whole", at);
    }
    if (!reader.MoveTo(at).ok()) Fault("MoveTo failed on memory", at);
    kelpo::MemberHeader header;
    if (!reader.NextHeader(header).ok()) Fault("no header where At found one", at);
    if (header.offset != at) Fault("the header read is not the one found", at);
    // As a salvaging run does: members inside members are decoded only
    // within a few times the file's size in all.
    uint64_t claimed = std::min<uint64_t>(header.packedSize, size - at);
    if (header.method <= 9 && claimed > walkBudget) {
      at += HeaderLength(header.method);
      continue;
    }
    if (header.method <= 9) walkBudget -= claimed;
    if (header.method <= 9) {
      CheckedSink sink(output);
      kelpo::Status decoded = reader.Decode(sink);
      kelpo::Status finished = reader.FinishMember();
      if (decoded.ok() && finished.ok() && sink.crc != header.crc) Fault("a member reported sound against its CRC", at);
      if (source.read > ReadsPerByte * size + ReadSlack) Fault("the members decoded read the file over and over", at);
    } else {
      reader.SkipMember();
    }
    uint64_t next = salvage.End(at);
    if (next <= size && salvage.At(next) != Place::Nothing) {
      at = next;
      continue;
    }
    uint64_t resumed = at + HeaderLength(header.method);
    if (resumed >= size) break;
    at = search(resumed);
    if (at == size) break;
    found = true;
  }
  return 0;
}
