// The archive walk: member headers one after another, and each member's
// packed data skipped or decoded into a sink.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "library/archive/header_bytes.h"
#include "library/decode/unpack_member.h"
#include "library/input/archive_input.h"
#include "library/input/failure.h"
#include "kelpo/kelpo.h"
#include "library/output/output_buffer.h"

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

// Where the walk stands, which decides what each call may do.
enum class WalkStep : uint8_t {
  NotOpen,  // before the first Open
  Start,    // after Open or MoveTo: no member yet
  Header,   // a member's header is read, its data untouched
  Decoded,  // Decode ran: the rest of the data, and the bytes held, are the member's still
  Finished, // the member is skipped or finished
  Ended,    // NextHeader found the archive's end, or where it breaks off
};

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
  // The header of the member being walked, or with Ended the one where the
  // archive ended; method 0 when there is none.
  MemberHeader header;
  // Where the walk stands; see WalkStep. With Ended, `ending` is what
  // NextHeader gave and gives again, with `header`.
  WalkStep step = WalkStep::NotOpen;
  Status ending;
  // Set when a read or seek of the source failed: the buffer no longer
  // stands where the walk does, so nothing more is read until Open or
  // MoveTo. A Decode that failed so may still hand on what it holds.
  bool inputBroken = false;
  // Set when the last NextHeader met the end marker.
  bool endMarker = false;
  // Set when the last Decode failed to write, so nothing more is handed to
  // that sink.
  bool sinkFailed = false;
  // The sink of the Decode whose bytes are still held, or null; that sink's
  // heldBy_ points back here while it is set.
  Sink* heldSink = nullptr;
  void Hold(Sink& sink) {
    heldSink = &sink;
    sink.heldBy_ = this;
  }
  // The reader holds no more bytes for the sink of the last Decode.
  void Release() {
    if (heldSink == nullptr) return;
    heldSink->heldBy_ = nullptr;
    heldSink = nullptr;
  }
  Decoders decoders;
  // The RLE-90 members skipped, undecoded, since the carry was last known
  // (Open, ResetCarry or a Decode), oldest first, by the offsets of their
  // headers: the last literal of the newest of them is the carry a whole
  // walk would give the next member. Over a source that can seek it is
  // found only when a member that uses RLE-90 is decoded; over one that
  // cannot, each such member is decoded as it is skipped. At most
  // OwedMembers are kept: only a run of members that hold no literal at all
  // reaches further back.
  static constexpr uint32_t OwedMembers = 64;
  uint64_t owed[OwedMembers];
  uint32_t owedCount = 0;
  // Pulling (ArchiveReader::Pull) rather than Decode: the decoder's blocks
  // go to `pulled`, which holds those not yet pulled from pulledTo on; the
  // decode pauses once it has handed on a block. While `pullRunning` it has
  // more to give; once not, `pullEnd` is what it gave, as Decode would.
  struct PulledBytes : Sink {
    int Write(const uint8_t* bytes, size_t count) override {
      held.append(reinterpret_cast<const char*>(bytes), count);
      return 0;
    }
    std::string held;
  };
  PulledBytes pulled;
  size_t pulledTo = 0;
  bool pulling = false;
  bool pullStarted = false;
  bool pullRunning = false;
  Status pullEnd;
  // Whether Pull has given pullEnd to its caller: a member left before
  // then whose input broke tells the failure at the next call instead.
  bool pullEndTold = false;
  // What calloc returned, which the state starts within.
  void* allocation = nullptr;
  // The archive's buffer, then the ring.
  uint8_t buffers[Page + IoBufferSize + RingBlocks * RingStride];
};

using header_bytes::Get16;
using header_bytes::Get32;

std::string_view MemberHeader::Name() const {
  // A field without its NUL yields all 13 bytes, and nothing past them.
  size_t n = 0;
  while (n < sizeof name && name[n] != 0) ++n;
  return std::string_view(reinterpret_cast<const char*>(name), n);
}

namespace {

// The one way out of the library for a Failure: every entry point runs its
// work through here. A failed read or seek leaves the buffer where the walk
// no longer stands; so does anything a caller's source or sink throws,
// which goes on to the caller.
template <class Work>
Status Guarded(DecoderState& s, Work work) {
  try {
    Status status = work();
    if (status.outcome == Outcome::ReadFailed || status.outcome == Outcome::SeekFailed) s.inputBroken = true;
    return status;
  } catch (const Failure& failure) {
    if (failure.status.outcome == Outcome::ReadFailed || failure.status.outcome == Outcome::SeekFailed) {
      s.inputBroken = true;
    }
    return failure.status;
  } catch (...) {
    s.inputBroken = true;
    throw;
  }
}

constexpr Status OutOfOrder{Outcome::OutOfOrder};

// Hands the bytes a Decode still holds to its sink, unless a write to it
// failed already. Throws the failure of the write.
void HandHeld(DecoderState& s) {
  if (s.sinkFailed) return;
  try {
    s.out.Flush();
  } catch (const Failure&) {
    s.sinkFailed = true;
    throw;
  }
}

void ReleaseSink(DecoderState& s) { s.Release(); }

// Skips what is left of the current member's packed data.
void SkipRest(ArchiveInput& in) {
  uint32_t left = in.packedLeft;
  in.packedLeft = 0;
  in.Skip(left);
}

using header_bytes::UsesRle;

// Decodes the rest of the current member into nothing, for the RLE-90
// carry it leaves: damaged data leaves the literal it had come to. A
// failed read goes on to the caller.
void DecodeForCarry(DecoderState& s, uint8_t method, uint32_t unpackedSize) {
  CrcOnlySink nowhere;
  s.out.Start(nowhere, unpackedSize);
  try {
    UnpackMember(method, s.decoders, s.in, s.out);
  } catch (const Failure& failure) {
    if (failure.status.outcome == Outcome::ReadFailed || failure.status.outcome == Outcome::SeekFailed) throw;
  }
  s.out.CutAtLimit();
  SkipRest(s.in);
}

// Notes a member skipped without a decode: its last literal is the carry
// of the members after it.
void OweCarry(DecoderState& s) {
  const MemberHeader& h = s.header;
  if (!UsesRle(h.method) || h.packedSize == 0) return;
  if (s.owedCount == DecoderState::OwedMembers) {
    std::memmove(s.owed, s.owed + 1, sizeof s.owed - sizeof s.owed[0]);
    --s.owedCount;
  }
  s.owed[s.owedCount++] = h.offset;
}

// The last literal that the member whose header stands at `offset` leaves
// when it starts from `carry`: its last literal, or `carry` when it holds
// none. Its header is read again from the file, all but its marker.
uint8_t CarryLeftBy(DecoderState& s, uint64_t offset, uint8_t carry) {
  s.in.MoveTo(offset);
  uint8_t fields[29] = {};
  for (size_t n = 0; n < sizeof fields && !s.in.exhausted(); ++n) fields[n] = s.in.ReadByte();
  const uint8_t method = fields[1];
  s.in.packedLeft = header_bytes::Get32(fields + header_bytes::PackedSizeAt);
  s.decoders.rle = RleExpander{};
  s.decoders.rle.Resume(carry, false);
  DecodeForCarry(s, method, header_bytes::Get32(fields + header_bytes::OriginalSizeAt));
  return s.decoders.rle.LastLiteral();
}

// The last literal that the owed member `i` leaves when the carry before it
// is right: decoded from 0 first, which is its answer unless the member
// holds no literal (its last literal is then the carry it started from),
// which only the carry before it tells.
uint8_t OwedCarry(DecoderState& s, uint32_t i, uint8_t known) {
  const uint8_t fromZero = CarryLeftBy(s, s.owed[i], 0);
  if (fromZero != 0) return fromZero;
  const uint8_t before = i > 0 ? OwedCarry(s, i - 1, known) : known;
  return before == 0 ? 0 : CarryLeftBy(s, s.owed[i], before);
}

// Before the current member, which uses RLE-90, is decoded over a source
// that can seek: the carry of the members skipped before it, found by
// decoding the newest of them, and the walk put back at its data.
void SettleCarry(DecoderState& s) {
  if (s.owedCount == 0) return;
  const MemberHeader header = s.header;
  const uint32_t packedLeft = s.in.packedLeft;
  const uint64_t dataAt = s.in.offset();
  const uint8_t carry = OwedCarry(s, s.owedCount - 1, s.decoders.rle.LastLiteral());
  s.owedCount = 0;
  s.decoders.rle = RleExpander{};
  s.decoders.rle.Resume(carry, false);
  s.in.MoveTo(dataAt);
  s.in.packedLeft = packedLeft;
  s.header = header;
}

// Finishes the member the walk stands at, if any: skips the rest of its
// packed data, unless the input is broken, then hands on the bytes a Decode
// holds. The member counts as finished whatever fails; the failure of the
// skip comes first.
Status FinishCurrent(DecoderState& s) {
  const WalkStep step = s.step;
  if (step != WalkStep::Header && step != WalkStep::Decoded) return {};
  s.step = WalkStep::Finished;
  Status skipped;
  if (!s.inputBroken) {
    skipped = Guarded(s, [&] {
      uint64_t size = 0;
      if (step == WalkStep::Decoded || !UsesRle(s.header.method)) {
        SkipRest(s.in);
      } else if (s.in.KnownSize(size)) {
        OweCarry(s);
        SkipRest(s.in);
      } else {
        // Nothing can be read again later: the carry is had now.
        DecodeForCarry(s, s.header.method, s.header.unpackedSize);
      }
      return Status{};
    });
  }
  if (step != WalkStep::Decoded) return skipped;
  // A member left while being pulled: what was not pulled goes nowhere,
  // and a failed read that ended its decode before the caller had pulled
  // to that end is told now.
  if (s.pulling) {
    ReleaseSink(s);
    const Outcome end = s.pullEnd.outcome;
    if (skipped.ok() && !s.pullRunning && !s.pullEndTold && (end == Outcome::ReadFailed || end == Outcome::SeekFailed)) {
      s.pullEndTold = true;
      return s.pullEnd;
    }
    return skipped;
  }
  Status handed = Guarded(s, [&] {
    HandHeld(s);
    return Status{};
  });
  ReleaseSink(s);
  return skipped.ok() ? handed : skipped;
}

}  // namespace

ArchiveReader::ArchiveReader(ReaderOptions options) : options_(options) {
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

Sink::~Sink() {
  if (heldBy_ == nullptr) return;
  // The bytes held for this sink have nowhere to go.
  heldBy_->sinkFailed = true;
  heldBy_->heldSink = nullptr;
}

ArchiveReader::~ArchiveReader() {
  if (state_ != nullptr) {
    ReleaseSink(*state_);
    void* memory = state_->allocation;
    state_->~DecoderState();
    std::free(memory);
  }
}

bool ArchiveReader::Allocated() const { return state_ != nullptr; }

namespace {

// Before a walk of another archive, or of one member from its place: what
// the walk before left unfinished is dropped (its source and its sink may
// be gone), and the last literal, which carries from member to member, does
// not carry into it.
void StartAfresh(DecoderState& s) {
  ReleaseSink(s);
  s.header = MemberHeader{};
  s.step = WalkStep::Start;
  s.inputBroken = false;
  s.endMarker = false;
  s.decoders.rle = RleExpander{};
  s.owedCount = 0;
}

}  // namespace

Status ArchiveReader::Open(ByteSource& source) {
  if (state_ == nullptr) return OutOfOrder;
  DecoderState& s = *state_;
  StartAfresh(s);
  return Guarded(s, [&] {
    s.in.Start(source);
    return Status{};
  });
}

Status ArchiveReader::MoveTo(uint64_t offset) {
  if (state_ == nullptr || state_->step == WalkStep::NotOpen) return OutOfOrder;
  DecoderState& s = *state_;

  // A decoded member's held bytes go to its sink first; what is left of its
  // data is not skipped, since the walk goes on elsewhere.
  if (s.step == WalkStep::Decoded) {
    s.step = WalkStep::Finished;
    Status handed = s.pulling ? Status{} : Guarded(s, [&] {
      HandHeld(s);
      return Status{};
    });
    ReleaseSink(s);
    if (!handed.ok()) return handed;
  }
  s.header = MemberHeader{};
  s.step = WalkStep::Start;
  s.endMarker = false;
  // Past the end of a file of known size there is nothing to read: an
  // error, as a failed seek is, not the archive's end.
  if (uint64_t size = 0; s.in.KnownSize(size) && offset > size) {
    s.inputBroken = true;
    return {Outcome::SeekFailed, EINVAL};
  }
  Status moved = Guarded(s, [&] {
    s.in.MoveTo(offset);
    return Status{};
  });
  if (moved.ok()) s.inputBroken = false;
  return moved;
}

void ArchiveReader::ResetCarry(uint8_t lastLiteral) {
  if (state_ == nullptr) return;
  state_->owedCount = 0;
  state_->decoders.rle = RleExpander{};
  state_->decoders.rle.Resume(lastLiteral, false);
}

Status ArchiveReader::OpenMember(ByteSource& source, const MemberHeader& member, uint64_t carryFrom,
                                bool& carryKnown) {
  carryKnown = true;
  if (state_ == nullptr) return OutOfOrder;
  DecoderState& s = *state_;
  StartAfresh(s);
  uint64_t size = 0;
  const bool sized = source.KnownSize(size);
  if (sized && (member.offset > size || (carryFrom != UINT64_MAX && carryFrom > size))) {
    s.inputBroken = true;
    s.in.Attach(source);
    return {Outcome::SeekFailed, EINVAL};
  }
  Status placed = Guarded(s, [&] {
    s.in.Attach(source);
    uint8_t carry = 0;
    if (carryFrom != UINT64_MAX && UsesRle(member.method)) {
      carry = CarryLeftBy(s, carryFrom, 0);
      // A last literal of 0, or none at all: decoded from another carry,
      // a member that holds no literal gives that carry back.
      if (carry == 0 && CarryLeftBy(s, carryFrom, 1) == 1) carryKnown = false;
    }
    s.decoders.rle = RleExpander{};
    s.decoders.rle.Resume(carry, false);
    // A header that the file cuts short has its data where the file ends.
    const uint64_t data = member.offset + member.Size();
    s.in.MoveTo(sized ? std::min(data, size) : data);
    s.in.packedLeft = member.packedSize;
    s.header = member;
    s.step = WalkStep::Header;
    return Status{};
  });
  return placed;
}

Status ArchiveReader::NextHeader(MemberHeader& header) {
  header = MemberHeader{};
  if (state_ == nullptr || state_->step == WalkStep::NotOpen) return OutOfOrder;
  DecoderState& s = *state_;
  if (s.step == WalkStep::Ended) {
    header = s.header;
    return s.ending;
  }
  if (Status finished = FinishCurrent(s); !finished.ok()) return finished;
  if (s.inputBroken) return OutOfOrder;
  ArchiveInput& in = s.in;
  s.header = MemberHeader{};
  s.endMarker = false;
  // Where the walk ends, every later call gives the same.
  auto end = [&](Status status) {
    s.step = WalkStep::Ended;
    s.ending = status;
    s.header = header;
    return status;
  };
  return Guarded(s, [&]() -> Status {
    if (in.exhausted()) return end({in.cutShort() ? Outcome::MemberEndsEarly : Outcome::EndOfArchive});
    header.offset = in.offset();
    if (in.ReadByte() != HeaderMarker) return end({Outcome::MissingMarker});
    if (in.exhausted()) return end({Outcome::TruncatedHeader});
    header.method = in.ReadByte();
    if (header.method == 0) {
      s.endMarker = true;
      return end({Outcome::EndOfArchive});
    }
    // name 13, packedSize 4, date 2, time 2, crc 2, then unpackedSize 4 except
    // in the short header of method 1. Fields past the end of the file read
    // as 0.
    uint8_t block[27] = {};
    const size_t want = header.Size() - 2;
    size_t got = 0;
    while (got < want && !in.exhausted()) block[got++] = in.ReadByte();
    for (int i = 0; i < 13; ++i) header.name[i] = block[i];
    header.packedSize = Get32(block + 13);
    header.date = Get16(block + 17);
    header.time = Get16(block + 19);
    header.crc = Get16(block + 21);
    header.unpackedSize = header.method == 1 ? header.packedSize : Get32(block + 23);
    // A header cut short by the end of the file is still a member, whose
    // data ends where the file does.
    s.header = header;
    s.step = WalkStep::Header;
    in.packedLeft = header.packedSize;
    return {got < want ? Outcome::TruncatedHeader : Outcome::Ok};
  });
}

Status ArchiveReader::SkipMember() {
  if (state_ == nullptr) return OutOfOrder;
  DecoderState& s = *state_;
  switch (s.step) {
    case WalkStep::Header:
    case WalkStep::Decoded:
      if (s.inputBroken && s.step == WalkStep::Header) return OutOfOrder;
      return FinishCurrent(s);
    case WalkStep::Finished:
      return {};
    default:
      return OutOfOrder;
  }
}

namespace {

// Whether the member's blocks are worth writing from the block writer's
// thread. Only stored members: the decoders make their bytes slower than a
// file takes them, and a thread measured slower for them.
bool WorthOverlapping(const MemberHeader& header) {
  return (header.method == 1 || header.method == 2) && header.packedSize >= OverlapMinimum;
}

}  // namespace

namespace {

// Starts the current member's decode into `sink`: the carry of the members
// skipped before it settled, the output started, the sink held. Should
// settling fail, the member is decoded to nothing, as by a Decode whose
// first read failed, and its sink gets no byte.
Status BeginDecode(DecoderState& s, Sink& sink) {
  auto start = [&] {
    s.step = WalkStep::Decoded;
    s.sinkFailed = false;
    // Method 1's header has no original size: NextHeader gave it the packed
    // size, which a stored member's bytes are.
    s.out.Start(sink, s.header.unpackedSize);
    s.Hold(sink);
  };
  if (s.owedCount > 0 && UsesRle(s.header.method)) {
    Status settled;
    try {
      settled = Guarded(s, [&] {
        SettleCarry(s);
        return Status{};
      });
    } catch (...) {
      start();
      throw;
    }
    if (!settled.ok()) {
      start();
      return settled;
    }
  }
  start();
  return {};
}

// What a decode that ended with `status` gave: whatever stopped it, the
// bytes past the header's size never reach the sink.
Status EndDecode(DecoderState& s, Status status) {
  if (s.out.CutAtLimit() && status.ok()) status = {Outcome::LongerThanHeader};
  const bool longer = status.outcome == Outcome::LongerThanHeader;
  if (!status.ok() && !longer) {
    s.sinkFailed = status.outcome == Outcome::WriteFailed;
    return status;
  }
  // The CRC of the bytes up to the header's size, which the sink gets.
  const bool crcFails = s.out.Crc() != s.header.crc;
  if (!longer && !s.out.BelowLimit()) return {crcFails ? Outcome::CrcMismatch : Outcome::Ok};
  return {longer ? Outcome::LongerThanHeader : Outcome::ShorterThanHeader, crcFails ? 1 : 0};
}

}  // namespace

Status ArchiveReader::Decode(Sink& sink) {
  if (state_ == nullptr) return OutOfOrder;
  DecoderState& s = *state_;
  if (s.step != WalkStep::Header || s.inputBroken) return OutOfOrder;
  s.pulling = false;
  if (Status begun = BeginDecode(s, sink); !begun.ok()) return begun;
  if (options_.threads && WorthOverlapping(s.header) && s.writer.Begin(sink)) {
    s.out.Overlap(s.writer, s.ringStarts, RingBlocks);
  }
  Status status;
  // Every block handed on is written before Decode returns, by whatever
  // way it returns, so the caller finds the sink as if it had been handed
  // each block in turn, and may free it at once. A failed write comes
  // first: without the thread the run would have stopped there, before it
  // read what failed after it.
  auto endOverlap = [&s, &status] {
    if (int error = s.out.EndOverlap()) status = {Outcome::WriteFailed, error};
  };
  try {
    status = Guarded(s, [&] {
      UnpackMember(s.header.method, s.decoders, s.in, s.out);
      return Status{};
    });
  } catch (...) {
    // The caller's own source threw: its exception is its own to catch,
    // once the thread is done with the sink.
    endOverlap();
    s.out.CutAtLimit();
    throw;
  }
  endOverlap();
  return EndDecode(s, status);
}

Status ArchiveReader::Pull(uint8_t* buffer, size_t count, size_t& got) {
  got = 0;
  if (state_ == nullptr || count == 0) return OutOfOrder;
  DecoderState& s = *state_;
  if (s.step == WalkStep::Header && !s.inputBroken) {
    s.pulled.held.clear();
    s.pulledTo = 0;
    s.pulling = true;
    s.pullStarted = false;
    s.pullRunning = false;
    s.pullEnd = OutOfOrder;
    s.pullEndTold = false;
    Status begun = BeginDecode(s, s.pulled);
    if (!begun.ok()) {
      s.pullEnd = begun;
      s.pullEndTold = true;
      return begun;
    }
    s.out.Pausable();
    s.pullRunning = true;
  } else if (s.step != WalkStep::Decoded || !s.pulling) {
    return OutOfOrder;
  }
  std::string& held = s.pulled.held;
  while (s.pulledTo == held.size()) {
    held.clear();
    s.pulledTo = 0;
    if (!s.pullRunning) {
      s.pullEndTold = true;
      return s.pullEnd;
    }
    bool done = false;
    Status status;
    try {
      status = Guarded(s, [&] {
        const bool started = s.pullStarted;
        s.pullStarted = true;
        done = started ? GoOnMember(s.header.method, s.decoders, s.in, s.out)
                       : UnpackMember(s.header.method, s.decoders, s.in, s.out);
        return Status{};
      });
    } catch (...) {
      // The caller's source threw: the decode is over, and what it had
      // handed on can still be pulled.
      s.pullRunning = false;
      s.out.CutAtLimit();
      throw;
    }
    if (done || !status.ok()) {
      s.pullRunning = false;
      s.pullEnd = EndDecode(s, status);
      // The last bytes, less than a block, come out too.
      Guarded(s, [&] {
        HandHeld(s);
        return Status{};
      });
    }
  }
  got = std::min(count, held.size() - s.pulledTo);
  std::memcpy(buffer, held.data() + s.pulledTo, got);
  s.pulledTo += got;
  return {};
}

Status ArchiveReader::FinishMember() {
  if (state_ == nullptr) return OutOfOrder;
  DecoderState& s = *state_;
  switch (s.step) {
    case WalkStep::Header:
      if (s.inputBroken) return OutOfOrder;
      return FinishCurrent(s);
    case WalkStep::Decoded:
      return FinishCurrent(s);
    case WalkStep::Finished:
      return {};
    default:
      return OutOfOrder;
  }
}

void ArchiveReader::DropHeldBytes() {
  if (state_ == nullptr || state_->heldSink == nullptr) return;
  state_->sinkFailed = true;
  ReleaseSink(*state_);
}

uint16_t ArchiveReader::MemberCrc() const { return state_ != nullptr ? state_->out.Crc() : 0; }

bool ArchiveReader::MemberBuffered() const { return state_ != nullptr && state_->in.MemberBuffered(); }

bool ArchiveReader::SourceEnded() const { return state_ != nullptr && state_->in.exhausted(); }

bool ArchiveReader::MemberCutShort() const { return state_ != nullptr && state_->in.cutShort(); }

bool ArchiveReader::EndMarkerSeen() const { return state_ != nullptr && state_->endMarker; }

bool WalkGoesOn(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
    case Outcome::CrcMismatch:
    case Outcome::InvalidTree:
    case Outcome::BadCodeWidth:
    case Outcome::StackOverflow:
    case Outcome::UnknownMethod:
    case Outcome::WriteFailed:
    case Outcome::LongerThanHeader:
    case Outcome::ShorterThanHeader:
      return true;
    case Outcome::EndOfArchive:
    case Outcome::MemberEndsEarly:
    case Outcome::MissingMarker:
    case Outcome::TruncatedHeader:
    case Outcome::ReadFailed:
    case Outcome::SeekFailed:
    case Outcome::OutOfOrder:
      return false;
  }
  return false;
}

const char* VerdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok:
      return "ok";
    case Verdict::Crc:
      return "crc";
    case Verdict::Damaged:
      return "damaged";
    case Verdict::Unsupported:
      return "unsupported";
  }
  return "";
}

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
    case Outcome::LongerThanHeader:
      return "longer than its header says";
    case Outcome::ShorterThanHeader:
      return "shorter than its header says";
    case Outcome::OutOfOrder:
      return "a call out of order";
  }
  return "unknown failure";
}

}  // namespace kelpo
