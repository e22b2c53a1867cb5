// In-process fuzz target for salvage: the input is a whole file, walked as a
// salvaging run walks it (Engine::WalkSalvaging): the steps of
// Salvage::Next, each member read by an ArchiveReader on Salvage::Source()
// and decoded, its verdict told back with MemberDone. Every answer of the
// library is checked against the file's bytes:
//
// - a member fits every rule of a plausible header where it stands (any
//   marker for one found with a damaged marker, whose packed data then ends
//   where the next member stands), a member found by a search has a method
//   of 1 to 9 and proves itself, by its chain or by decoding, and a squeezed
//   one past the end of the file decodes whole to its size and CRC;
// - the steps go strictly forwards, and end;
// - a stretch passed over is never covered by any member's header and
//   packed data, and is never empty;
// - no member decodes as sound unless its bytes, by a CRC computed here,
//   have the CRC of its header; a member found by a search that salvage
//   calls independent of the carry decodes to the same bytes from another
//   carry;
// - the window stays bounded: salvage holds no more than the window given
//   (the smallest for the file, so that a 64 KiB input moves it often; the
//   whole input for the pipe), and reads the
//   file a bounded number of times over, however it steps back and forth;
// - the work stays linear in the file: the members decoded together read a
//   bounded multiple of it, so that a file of members inside members cannot
//   make the walk quadratic;
// - a pipe read through a window that holds the whole input makes the same
//   walk.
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
#include <string>
#include <string_view>
#include <vector>

#include "kelpo/kelpo.h"

namespace {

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
// What salvage may read of the file through its window, all together: the
// searches once, the stretches again for a damaged marker, the proofs'
// budget (4 times the file and 1 MiB, for the decodes and the checks of the
// carry, each read again after), the walk's decodes as above, and the
// headers a proof by chain looks at, up to 31 bytes for each place that
// fits, which are at least 4 bytes apart. More than that is one file read
// over and over.
constexpr uint64_t WindowReadsPerByte = 2 + 2 * 4 + ReadsPerByte + 8;
constexpr uint64_t WindowReadSlack = 2 * ReadSlack + (1 << 20);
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
class CountedSource : public kelpo::ByteSource {
 public:
  explicit CountedSource(kelpo::ByteSource& source) : source_(source) {}
  int Read(uint8_t* destination, size_t count, size_t& got) override {
    const int error = source_.Read(destination, std::min(count, ShortRead), got);
    if (error == 0) read += got;
    return error;
  }
  int Seek(uint64_t offset) override { return source_.Seek(offset); }
  bool KnownSize(uint64_t& size) override { return source_.KnownSize(size); }
  uint64_t read = 0;

 private:
  kelpo::ByteSource& source_;
};

// The file as a pipe: read forwards only, in short reads.
class PipeSource : public kelpo::ByteSource {
 public:
  explicit PipeSource(std::string_view bytes) : memory_(bytes) {}
  int Read(uint8_t* destination, size_t count, size_t& got) override {
    return memory_.Read(destination, std::min<size_t>(count, 512), got);
  }
  int Seek(uint64_t) override { return ESPIPE; }
  bool KnownSize(uint64_t&) override { return false; }

 private:
  kelpo::MemorySource memory_;
};

class File {
 public:
  File(const uint8_t* data, size_t size) : d_(data), size_(size) {}

  uint64_t size() const { return size_; }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(d_), size_}; }

  bool EndMarkerAt(uint64_t at) const { return at + 2 <= size_ && d_[at] == Marker && d_[at + 1] == 0; }

  uint64_t End(uint64_t at) const { return at + kelpo::MemberHeader::SizeOf(d_[at + 1]) + Le32(d_ + at + 15); }

  // The rules of a plausible header, from the bytes.
  bool Fits(uint64_t at, bool searching, bool anyMarker = false) const {
    if (at + 2 > size_ || (d_[at] != Marker && !anyMarker)) return false;
    uint8_t method = d_[at + 1];
    if (method == 0 || (searching && method > 9)) return false;
    if (at + kelpo::MemberHeader::SizeOf(method) > size_) return false;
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

  // Decodes the member at `at` with a reader of its own, from `carry`: to
  // exactly its header's size, with its CRC? `crc` gets what it decoded to,
  // and the result is false as well when the decode did not end.
  bool DecodeProves(kelpo::ArchiveReader& reader, uint64_t at, uint8_t carry = 0, uint16_t* crc = nullptr) const {
    kelpo::MemorySource source(bytes().substr(at));
    kelpo::MemberHeader header;
    if (!reader.Open(source).ok() || !reader.NextHeader(header).ok()) return false;
    reader.ResetCarry(carry);
    uint64_t spent = 0;
    CheckedSink sink(spent);
    kelpo::Status decoded = reader.Decode(sink);
    reader.FinishMember();
    bool ended = decoded.ok() || decoded.outcome == kelpo::Outcome::CrcMismatch;
    if (crc != nullptr) *crc = ended ? sink.crc : static_cast<uint16_t>(~header.crc);
    return ended && sink.total == header.unpackedSize && sink.crc == header.crc;
  }

  // What a member covers: its header and packed data, or its header alone
  // when the packed data runs past the end of the file.
  uint64_t Covers(uint64_t at) const {
    uint64_t end = End(at);
    return end <= size_ ? end : at + kelpo::MemberHeader::SizeOf(d_[at + 1]);
  }

 private:
  const uint8_t* d_;
  size_t size_;
};

struct Walked {
  std::vector<std::string> steps;
};

// Walks the file through `salvage` and checks every step.
Walked Walk(const File& file, kelpo::Salvage& salvage, size_t window, kelpo::ArchiveReader& reader,
            kelpo::ArchiveReader& checker, bool checkBytes) {
  using Kind = kelpo::Salvage::Step::Kind;
  const uint64_t size = file.size();
  Walked walked;
  CountedSource source(salvage.Source());
  if (!reader.Open(source).ok()) Fault("Open failed on memory", 0);
  std::vector<std::pair<uint64_t, uint64_t>> covered, stretches;
  uint64_t output = 0;
  uint64_t walkBudget = 4 * size + (1 << 20);
  uint64_t previous = 0;
  bool first = true;
  // A member with a damaged marker: its data ends where the next member
  // stands.
  uint64_t damagedEnd = UINT64_MAX;
  for (uint64_t guard = 0;; ++guard) {
    if (guard > 4 * size + 16) Fault("the walk does not end", 0);
    kelpo::Salvage::Step step = salvage.Next();
    if (step.kind == Kind::End) {
      walked.steps.push_back(step.endMarker ? "end marker" : "end");
      if (damagedEnd != UINT64_MAX) Fault("a member with a damaged marker that no member follows", damagedEnd);
      break;
    }
    if (!first && step.offset <= previous) Fault("the walk did not move forwards", step.offset);
    first = false;
    previous = step.offset;
    if (step.kind == Kind::PassedOver) {
      if (step.length == 0 || step.offset + step.length > size) Fault("a stretch empty or past the end", step.offset);
      if (damagedEnd != UINT64_MAX) Fault("a stretch after a member with a damaged marker", step.offset);
      stretches.emplace_back(step.offset, step.offset + step.length);
      walked.steps.push_back("stretch " + std::to_string(step.offset) + " " + std::to_string(step.length));
      continue;
    }
    const uint64_t at = step.offset;
    walked.steps.push_back("member " + std::to_string(at) + (step.searched ? " searched" : "") +
                           (step.markerDamaged ? " damaged" : "") + " " + std::to_string(step.overlap));
    if (damagedEnd != UINT64_MAX && damagedEnd != at) Fault("a damaged marker's data does not end at the next member", at);
    damagedEnd = UINT64_MAX;
    if (checkBytes) {
      if (!file.Fits(at, step.searched, step.markerDamaged)) Fault("a member whose header does not fit", at);
      if (step.markerDamaged) {
        if (!step.searched || file.End(at) > size) Fault("a damaged marker not found by a search", at);
        damagedEnd = file.End(at);
      } else if (step.searched && !file.ChainProves(at) && !file.DecodeProves(checker, at)) {
        Fault("a member found by a search that does not prove itself", at);
      }
      if (file.End(at) > size && !file.DecodeProves(checker, at)) {
        Fault("a squeezed header past the end of the file that does not decode whole", at);
      }
    }
    covered.emplace_back(at, file.Covers(at));
    if (!reader.MoveTo(at).ok()) Fault("MoveTo failed on memory", at);
    kelpo::MemberHeader header;
    if (!reader.NextHeader(header).ok()) Fault("no header where salvage found one", at);
    if (header.offset != at) Fault("the header read is not the one found", at);
    if (step.searched) reader.ResetCarry();
    // As a salvaging run does: members inside members are decoded only
    // within a few times the file's size in all.
    uint64_t claimed = std::min<uint64_t>(header.packedSize, size - at);
    bool sound = false;
    if (header.method <= 9 && claimed <= walkBudget) {
      walkBudget -= claimed;
      kelpo::Salvage::Carry carry = step.searched ? salvage.CarryOf(at) : kelpo::Salvage::Carry::Independent;
      CheckedSink sink(output);
      kelpo::Status decoded = reader.Decode(sink);
      kelpo::Status finished = reader.FinishMember();
      if (decoded.ok() && finished.ok() && sink.crc != header.crc) Fault("a member reported sound against its CRC", at);
      if (sink.total > header.unpackedSize) Fault("a member yielded more than its header's size", at);
      if (source.read > ReadsPerByte * size + ReadSlack) Fault("the members decoded read the file over and over", at);
      bool ended = (decoded.ok() || decoded.outcome == kelpo::Outcome::CrcMismatch) && finished.ok();
      if (checkBytes && step.searched && !step.markerDamaged && carry == kelpo::Salvage::Carry::Independent && ended &&
          output < OutputCap / 2) {
        uint16_t other = 0;
        file.DecodeProves(checker, at, 0xFF, &other);
        if (other != sink.crc) Fault("a member called independent of the carry that depends on it", at);
      }
      sound = decoded.ok() && finished.ok() && carry == kelpo::Salvage::Carry::Independent;
    } else {
      reader.SkipMember();
    }
    salvage.MemberDone(sound);
  }
  for (const auto& [from, to] : stretches) {
    for (const auto& [start, end] : covered) {
      if (from < end && start < to) Fault("a stretch passed over overlaps a member", from);
    }
  }
  if (!salvage.Failure().ok()) Fault("a read failed on memory", 0);
  if (salvage.WindowHeld() > window) Fault("the window is larger than given", salvage.WindowHeld());
  if (salvage.SourceRead() > WindowReadsPerByte * size + WindowReadSlack) {
    Fault("salvage read the file over and over", salvage.SourceRead());
  }
  return walked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kelpo::ArchiveReader reader;
  static kelpo::ArchiveReader checker;
  if (!reader.Allocated() || !checker.Allocated()) Fault("no memory for the readers", 0);
  File file(data, size);
  kelpo::MemorySource memory(file.bytes());
  kelpo::Salvage salvage(memory, kelpo::Salvage::SmallestWindow);
  Walked seekable = Walk(file, salvage, kelpo::Salvage::SmallestWindow, reader, checker, true);
  // A pipe whose every byte the window can hold walks as a file does.
  PipeSource pipe(file.bytes());
  const size_t pipeWindow = std::max<size_t>(2 * size + 64, kelpo::Salvage::SmallestWindow);
  kelpo::Salvage piped(pipe, pipeWindow);
  Walked pipeWalk = Walk(file, piped, pipeWindow, reader, checker, false);
  if (pipeWalk.steps != seekable.steps) {
    for (size_t i = 0; i < std::max(seekable.steps.size(), pipeWalk.steps.size()); ++i) {
      std::fprintf(stderr, "%-40s %s\n", i < seekable.steps.size() ? seekable.steps[i].c_str() : "",
                   i < pipeWalk.steps.size() ? pipeWalk.steps[i].c_str() : "");
    }
    Fault("a pipe walks otherwise than the file", 0);
  }
  return 0;
}
