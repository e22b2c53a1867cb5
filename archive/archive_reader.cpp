// The archive walk: member headers one after another, and each member's
// packed data skipped or decoded into a sink.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <typeinfo>

#include "archive/archive_input.h"
#include "archive/failure.h"
#include "decode/unpack_member.h"
#include "host/host.h"
#include "kelpo/kelpo.h"
#include "output/output_buffer.h"

namespace kelpo {

constexpr uint8_t HeaderMarker = 0x1A;

// The file buffers start on page boundaries: the kernel copies into and out
// of them fastest when they start where the file's pages do.
constexpr size_t Page = 4096;

// The output buffer and the others of the ring that a long stored member's
// blocks take turns in, each on a page boundary of its own. Four measured
// as fast as eight, and a ring of two made the reader wait.
constexpr size_t RingStride = (OutputBufferBytes + Page - 1) / Page * Page;
constexpr uint32_t RingBlocks = 4;
static_assert(RingBlocks <= BlockWriter::Capacity);

// Stored members of at least this many bytes are written from the block
// writer's thread: below it the thread's start and the hand-ons cost more
// than the overlap saves.
constexpr uint32_t OverlapMinimum = 16 * OutputBlockSize;

// The small members first, on the page that the heap's own header of the
// block shares, then the decoders' tables, then the file buffers, from the
// first page boundary on.
struct DecoderState {
  DecoderState() {
    uint8_t* first = Buffers();
    for (uint32_t i = 0; i < RingBlocks; ++i) ringStarts[i] = first + IoBufferSize + i * RingStride;
  }
  uint8_t* Buffers() {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(buffers) + Page - 1) & ~uintptr_t{Page - 1});
  }

  ArchiveInput in{Buffers()};
  // Only the first buffer of the ring is touched unless a member is written
  // from the thread.
  OutputBuffer out{Buffers() + IoBufferSize};
  uint8_t* ringStarts[RingBlocks];
  BlockWriter writer;
  // The header of the member being walked; method 0 when there is none.
  MemberHeader header;
  // Set when the last NextHeader met the end marker.
  bool endMarker = false;
  // Set when the last Decode failed to write, so nothing more is handed to
  // that sink.
  bool sinkFailed = false;
  Decoders decoders;
  // What calloc returned, which the state starts within.
  void* allocation = nullptr;
  // The archive's buffer, then the ring.
  uint8_t buffers[Page + IoBufferSize + RingBlocks * RingStride];
};

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::string_view MemberHeader::Name() const {
  // A field without its NUL yields all 13 bytes, and nothing past them.
  size_t n = 0;
  while (n < sizeof name && name[n] != 0) ++n;
  return std::string_view(reinterpret_cast<const char*>(name), n);
}

ArchiveReader::ArchiveReader() {
  // Zeroed pages from the heap, touched only as the decoders use them: a
  // run that extracts stored members never pays for the LZW tables.
  // calloc promises no more than 16-byte alignment, so the state starts at
  // the first suitable address within a block that has room to spare.
  void* memory = std::calloc(1, sizeof(DecoderState) + alignof(DecoderState));
  if (memory != nullptr) {
    uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + alignof(DecoderState) - 1) &
                      ~uintptr_t{alignof(DecoderState) - 1};
    state_ = new (reinterpret_cast<void*>(start)) DecoderState;
    state_->allocation = memory;
  }
}

ArchiveReader::~ArchiveReader() {
  if (state_ != nullptr) {
    void* memory = state_->allocation;
    state_->~DecoderState();
    std::free(memory);
  }
}

bool ArchiveReader::Allocated() const { return state_ != nullptr; }

Status ArchiveReader::Open(ByteSource& source) {
  state_->header = MemberHeader{};
  // The last literal carries from member to member, not into another archive.
  state_->decoders.rle = RleExpander{};
  try {
    state_->in.Start(source);
  } catch (const Failure& failure) {
    return failure.status;
  }
  return {};
}

Status ArchiveReader::MoveTo(uint64_t offset) {
  state_->header = MemberHeader{};
  try {
    state_->in.MoveTo(offset);
  } catch (const Failure& failure) {
    return failure.status;
  }
  return {};
}

Status ArchiveReader::NextHeader(MemberHeader& header) {
  ArchiveInput& in = state_->in;
  header = MemberHeader{};
  state_->header = MemberHeader{};
  in.packedLeft = 0;
  state_->endMarker = false;
  try {
    if (in.exhausted()) return {in.cutShort() ? Outcome::MemberEndsEarly : Outcome::EndOfArchive};
    header.offset = in.offset();
    if (in.ReadByte() != HeaderMarker) return {Outcome::MissingMarker};
    if (in.exhausted()) return {Outcome::TruncatedHeader};
    header.method = in.ReadByte();
    if (header.method == 0) {
      state_->endMarker = true;
      return {Outcome::EndOfArchive};
    }
    // name 13, packedSize 4, date 2, time 2, crc 2, then unpackedSize 4 except
    // in the short header of method 1. Fields past the end of the file read
    // as 0.
    uint8_t block[27] = {};
    size_t want = header.method == 1 ? 23 : 27;
    size_t got = 0;
    while (got < want && !in.exhausted()) block[got++] = in.ReadByte();
    for (int i = 0; i < 13; ++i) header.name[i] = block[i];
    header.packedSize = Get32(block + 13);
    header.date = Get16(block + 17);
    header.time = Get16(block + 19);
    header.crc = Get16(block + 21);
    header.unpackedSize = header.method == 1 ? header.packedSize : Get32(block + 23);
    state_->header = header;
    in.packedLeft = header.packedSize;
    return {got < want ? Outcome::TruncatedHeader : Outcome::Ok};
  } catch (const Failure& failure) {
    return failure.status;
  }
}

Status ArchiveReader::SkipMember() {
  ArchiveInput& in = state_->in;
  try {
    uint32_t left = in.packedLeft;
    in.packedLeft = 0;
    in.Skip(left);
  } catch (const Failure& failure) {
    return failure.status;
  }
  return {};
}

namespace {

// Whether the member's blocks are worth writing from the block writer's
// thread. Only stored members: the decoders make their bytes slower than a
// file takes them, and a thread measured slower for them. Only a FileSink,
// whose writes may come from any thread; another sink is the caller's, who
// may not expect that.
bool WorthOverlapping(const MemberHeader& header, const Sink& sink) {
  return (header.method == 1 || header.method == 2) && header.packedSize >= OverlapMinimum &&
         typeid(sink) == typeid(FileSink) && HostHasIdleCore();
}

}  // namespace

Status ArchiveReader::Decode(Sink& sink) {
  DecoderState& s = *state_;
  s.sinkFailed = false;
  s.out.Start(sink);
  if (WorthOverlapping(s.header, sink) && s.writer.Begin(sink)) s.out.Overlap(s.writer, s.ringStarts, RingBlocks);
  Status status;
  try {
    UnpackMember(s.header.method, s.decoders, s.in, s.out);
  } catch (const Failure& failure) {
    status = failure.status;
  }
  // Every block handed on is written before Decode returns, so the caller
  // finds the sink as if it had been handed each block in turn. A failed
  // write comes first: without the thread the run would have stopped there,
  // before it read what failed after it.
  if (int error = s.out.EndOverlap()) {
    status = {Outcome::WriteFailed, error};
    // The thread held back the signal that a write beyond the file-size
    // limit raises; it goes to the caller's thread now, as it would have
    // from the caller's own write, which it ends unless it is ignored.
    if (s.writer.SizeLimitHit()) HostRaise(SIGXFSZ);
  }
  if (!status.ok()) {
    s.sinkFailed = status.outcome == Outcome::WriteFailed;
    return status;
  }
  return {s.out.Crc() == s.header.crc ? Outcome::Ok : Outcome::CrcMismatch};
}

Status ArchiveReader::FinishMember() {
  Status skipped = SkipMember();
  if (!skipped.ok() || state_->sinkFailed) return skipped;
  try {
    state_->out.Flush();
  } catch (const Failure& failure) {
    state_->sinkFailed = true;
    return failure.status;
  }
  return {};
}

uint16_t ArchiveReader::MemberCrc() const { return state_->out.Crc(); }

bool ArchiveReader::MemberBuffered() const { return state_->in.MemberBuffered(); }

bool ArchiveReader::SourceEnded() const { return state_->in.exhausted(); }

bool ArchiveReader::MemberCutShort() const { return state_->in.cutShort(); }

bool ArchiveReader::EndMarkerSeen() const { return state_->endMarker; }

const char* Describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::EndOfArchive:
      return "end of archive";
    case Outcome::MemberEndsEarly:
      return "the archive ends inside a member's data";
    case Outcome::MissingMarker:
      return "no member header where one should start";
    case Outcome::TruncatedHeader:
      return "the archive ends inside a member header";
    case Outcome::CrcMismatch:
      return "CRC check failed";
    case Outcome::InvalidTree:
      return "invalid decode tree";
    case Outcome::BadCodeWidth:
      return "packed with a code width the method cannot have";
    case Outcome::StackOverflow:
      return "a string overflows the decode stack";
    case Outcome::UnknownMethod:
      return "a method this version cannot unpack";
    case Outcome::ReadFailed:
      return "read failed";
    case Outcome::SeekFailed:
      return "seek failed";
    case Outcome::WriteFailed:
      return "write failed";
  }
  return "unknown failure";
}

}  // namespace kelpo
