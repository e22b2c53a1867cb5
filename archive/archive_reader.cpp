// The archive walk: member headers one after another, and each member's
// packed data skipped or decoded into a sink.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "archive/archive_input.h"
#include "archive/failure.h"
#include "decode/unpack_member.h"
#include "kelpo/kelpo.h"
#include "output/output_buffer.h"

namespace kelpo {

constexpr uint8_t HeaderMarker = 0x1A;

// The buffers start on a cache line: the kernel copies a read into a
// destination that is not so aligned several times more slowly (28 ms
// against 6 ms for 64 MiB from the page cache, measured at an offset of 16).
constexpr size_t BufferAlignment = 64;

struct DecoderState {
  alignas(BufferAlignment) uint8_t inputBuffer[IoBufferSize];
  alignas(BufferAlignment) uint8_t outputBuffer[IoBufferSize];
  ArchiveInput in{inputBuffer};
  OutputBuffer out{outputBuffer};
  Decoders decoders;
  // The header of the member being walked; method 0 when there is none.
  MemberHeader header;
  // Set when the last NextHeader met the end marker.
  bool endMarker = false;
  // Set when the last Decode failed to write, so nothing more is handed to
  // that sink.
  bool sinkFailed = false;
  // What calloc returned, which the state starts within.
  void* allocation = nullptr;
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

Status ArchiveReader::Decode(Sink& sink) {
  DecoderState& s = *state_;
  s.sinkFailed = false;
  s.out.Start(sink);
  try {
    UnpackMember(s.header.method, s.decoders, s.in, s.out);
  } catch (const Failure& failure) {
    s.sinkFailed = failure.status.outcome == Outcome::WriteFailed;
    return failure.status;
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
