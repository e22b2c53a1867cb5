// Salvage: finding members in damaged archives, in files with other bytes
// before or between them, and in disk images, through a bounded window over
// the source, each member proved by decoding it before it is reported.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "library/archive/header_bytes.h"
#include "library/archive/salvage_state.h"
#include "library/input/archive_input.h"
#include "kelpo/kelpo.h"

namespace kelpo {

namespace {

using header_bytes::Get32;
using header_bytes::Marker;

constexpr uint8_t Squeezed = 4;
constexpr size_t LongHeader = MemberHeader::SizeOf(2);
// Proofs may decode this many times the file's size in packed bytes, and a
// little more, so a small file can still prove a few members.
constexpr uint64_t BudgetPerByte = 4;
constexpr uint64_t BudgetFloor = 1 << 20;
// What a proof costs beyond its bytes: starting a member's decoder (the
// crunched table alone has 4096 slots to fill).
constexpr uint64_t ProofCost = 4096;
// The window is read and searched in blocks of this size: a seek lands on
// one, and a move of the window reads at least one.
constexpr size_t Block = 64 * 1024;
constexpr uint64_t Unknown = UINT64_MAX;
// The window over a source that can seek: a few blocks.
constexpr size_t SeekableWindow = 1 << 20;

// Any place but a method-1 one is read with the long header, the end
// marker's method 0 too: End and the searches measure places that may hold
// no header at all.
size_t HeaderSize(uint8_t method) { return method == 1 ? MemberHeader::SizeOf(1) : LongHeader; }

// Whether any of the 8 bytes of x is a method, 1 to 9.
bool AnyMethod(uint64_t x) {
  constexpr uint64_t Ones = 0x0101010101010101u;
  constexpr uint64_t Low = Ones * 127;
  return ((Ones * (127 + 10) - (x & Low)) & ~x & ((x & Low) + Ones * 127) & (Ones * 128)) != 0;
}

uint64_t EndOf(uint64_t offset, const uint8_t* h) {
  return offset + HeaderSize(h[1]) + Get32(h + header_bytes::PackedSizeAt);
}

// The name and sizes of a header: a name of 1 to 12 bytes, none a control,
// ended by a NUL; a stored member's two sizes alike.
bool FieldsFit(const uint8_t* h) {
  using header_bytes::OriginalSizeAt;
  using header_bytes::PackedSizeAt;
  return header_bytes::NameFits(h) && (h[1] != 2 || Get32(h + PackedSizeAt) == Get32(h + OriginalSizeAt));
}

bool UsesRle(uint8_t method) { return method == 3 || method == 4 || method == 6 || method == 7 || method == 8; }

// Counts what a proof decodes (the reader keeps its CRC), and stops the
// decode once it is more than the header claims or the budget allows:
// a few packed bytes can stand for a great many decoded ones.
class CountingSink : public Sink {
 public:
  explicit CountingSink(uint64_t limit) : limit_(limit) {}
  int Write(const uint8_t*, size_t count) override {
    bytes += count;
    return bytes > limit_ ? EFBIG : 0;
  }
  uint64_t bytes = 0;

 private:
  uint64_t limit_;
};

// Finds the first decoded byte that is not 0x90 and stops the decode there:
// before it stand only escaped markers, and it is either a literal or a copy
// of the carry.
class FirstOtherSink : public Sink {
 public:
  int Write(const uint8_t* bytes, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      if (bytes[i] != 0x90) {
        found = true;
        value = bytes[i];
        index = total + i;
        return EFBIG;
      }
    }
    total += count;
    return 0;
  }
  bool found = false;
  uint8_t value = 0;
  uint64_t index = 0;
  uint64_t total = 0;
};

}  // namespace

// The window as a ByteSource, from `origin` (its offset 0) up to `limit`.
class SalvageState::View : public ByteSource {
 public:
  explicit View(SalvageState& salvage) : s_(salvage) {}
  void Reset(uint64_t origin, uint64_t limit) {
    origin_ = origin;
    limit_ = limit;
    position_ = 0;
    delivered = 0;
  }
  int Read(uint8_t* destination, size_t count, size_t& got) override {
    const long n = ReadLong(destination, count);
    got = n > 0 ? static_cast<size_t>(n) : 0;
    return n < 0 ? static_cast<int>(-n) : 0;
  }
  // The bytes read, or -errno.
  long ReadLong(uint8_t* destination, size_t count) {
    uint64_t at = origin_ + position_;
    if (at >= limit_) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, limit_ - at));
    if (s_.seekable_ && (at < s_.base_ || at >= s_.base_ + s_.held_)) {
      // Outside the window a reader reads for itself, into its own buffer:
      // a member's data, or the place a skip lands on, never moves the
      // window away from where the search stands.
      long got = s_.ReadPast(at, destination, count);
      if (got > 0) {
        position_ += static_cast<uint64_t>(got);
        delivered += static_cast<uint64_t>(got);
      }
      return got;
    }
    size_t have = 0;
    const uint8_t* p = s_.Fetch(at, count, have);
    if (p == nullptr) {
      if (!s_.failure_.ok()) return -static_cast<long>(s_.failure_.detail);
      // Bytes a pipe has gone past; the end of the file reads as the end.
      return at < s_.Extent() ? -static_cast<long>(ESPIPE) : 0;
    }
    size_t n = std::min(have, count);
    std::memcpy(destination, p, n);
    position_ += n;
    delivered += n;
    return static_cast<long>(n);
  }
  int Seek(uint64_t offset) override {
    position_ = offset;
    return 0;
  }
  bool KnownSize(uint64_t& size) override {
    if (s_.size_ == Unknown) return false;
    uint64_t end = std::min(s_.size_, limit_);
    size = end > origin_ ? end - origin_ : 0;
    return true;
  }
  uint64_t delivered = 0;

 private:
  SalvageState& s_;
  uint64_t origin_ = 0;
  uint64_t limit_ = Unknown;
  uint64_t position_ = 0;
};

SalvageState::SalvageState(ByteSource& source, size_t window) : source_(&source), capacity_(std::max(window, SmallestWindow)) {
  Init();
}

SalvageState::SalvageState(std::string_view bytes, size_t window)
    : source_(nullptr), capacity_(std::max(window, SmallestWindow)) {
  owned_ = new MemorySource(bytes);
  source_ = owned_;
  Init();
}

void SalvageState::Init() {
  uint64_t size = 0;
  if (source_->KnownSize(size)) {
    seekable_ = true;
    size_ = size;
    // Bytes that can be read again need no history: a small window stays
    // in the processor's cache, where reads into it and searches of it are
    // fastest.
    capacity_ = std::min(capacity_, std::max(SeekableWindow, SmallestWindow));
  }
  window_ = new (std::nothrow) uint8_t[capacity_];
  walkView_ = new (std::nothrow) View(*this);
  proofView_ = new (std::nothrow) View(*this);
  if (window_ == nullptr || walkView_ == nullptr || proofView_ == nullptr) {
    failure_ = {Outcome::ReadFailed, ENOMEM};
    size_ = 0;
  }
}

SalvageState::~SalvageState() {
  delete[] window_;
  delete walkView_;
  delete proofView_;
  delete owned_;
}

ByteSource& SalvageState::Source() { return *walkView_; }

uint64_t SalvageState::Extent() const { return size_ != Unknown ? size_ : base_ + held_; }

uint64_t SalvageState::Budget() const {
  // A pipe's allowance grows as it is read.
  uint64_t allowed = BudgetFloor + BudgetPerByte * Extent();
  return allowed > spent_ ? allowed - spent_ : 0;
}

void SalvageState::Spend(uint64_t bytes) { spent_ += std::min(bytes, Budget()); }

void SalvageState::Fail(Status status) {
  if (failure_.ok()) failure_ = status;
  // From here on the file ends where its bytes could no longer be had.
  size_ = std::min(size_ == Unknown ? base_ + held_ : size_, base_ + held_);
}

long SalvageState::ReadSource(uint8_t* to, size_t n) {
  size_t got = 0;
  const int error = source_->Read(to, n, got);
  if (error != 0) return -static_cast<long>(error > 0 && error <= LargestErrno ? error : EIO);
  // A source that says it read more than it was asked has not read what it
  // says.
  if (got > n) return -static_cast<long>(EIO);
  sourceRead_ += got;
  return static_cast<long>(got);
}

void SalvageState::Patch(uint64_t offset, uint8_t* bytes, size_t n) const {
  if (repaired_ >= offset && repaired_ - offset < n) bytes[repaired_ - offset] = Marker;
}

void SalvageState::FillTo(size_t upTo) {
  upTo = std::min(upTo, capacity_);
  while (held_ < upTo && base_ + held_ < size_) {
    uint64_t end = base_ + held_;
    if (seekable_ && sourceAt_ != end) {
      if (int error = source_->Seek(end)) {
        Fail({Outcome::SeekFailed, error});
        return;
      }
      sourceAt_ = end;
    }
    size_t want = upTo - held_;
    if (size_ != Unknown) want = static_cast<size_t>(std::min<uint64_t>(want, size_ - end));
    long got = ReadSource(window_ + held_, want);
    if (got < 0) {
      sourceAt_ = Unknown;
      Fail({Outcome::ReadFailed, static_cast<int>(std::min<long>(-got, 4095))});
      return;
    }
    if (got == 0) {
      if (size_ != Unknown) {
        // The file is shorter than it was: whatever else it now holds is no
        // longer what the walk has seen of it.
        Fail({Outcome::ReadFailed, EIO});
      } else {
        size_ = end;
      }
      return;
    }
    Patch(end, window_ + held_, static_cast<size_t>(got));
    held_ += static_cast<size_t>(got);
    sourceAt_ = end + static_cast<uint64_t>(got);
  }
}

void SalvageState::Slide(uint64_t newBase) {
  if (newBase <= base_) return;
  uint64_t end = base_ + held_;
  if (newBase < end) {
    size_t drop = static_cast<size_t>(newBase - base_);
    std::memmove(window_, window_ + drop, held_ - drop);
    held_ -= drop;
    base_ = newBase;
    return;
  }
  base_ = end;
  held_ = 0;
  if (seekable_) {
    base_ = newBase;
    return;
  }
  // A pipe is read through, its bytes dropped as they come.
  while (base_ < newBase && base_ < size_) {
    held_ = 0;
    size_t step = static_cast<size_t>(std::min<uint64_t>(capacity_, newBase - base_));
    FillTo(step);
    if (held_ == 0) return;
    base_ += held_;
    held_ = 0;
  }
}

const uint8_t* SalvageState::Fetch(uint64_t offset, size_t want, size_t& have) {
  have = 0;
  if (window_ == nullptr || offset >= size_) return nullptr;
  want = std::max<size_t>(1, std::min(want, capacity_ / 2));
  uint64_t end = base_ + held_;
  if (offset >= base_ && offset < end && (offset + want <= end || end >= size_)) {
    have = static_cast<size_t>(end - offset);
    return window_ + (offset - base_);
  }
  if (offset < base_) {
    if (!seekable_) return nullptr;  // a pipe's bytes that are gone
    base_ = offset;
    held_ = 0;
  } else if (seekable_ && offset > end + Block) {
    // A jump forwards: a seek rather than reading what lies between.
    base_ = offset;
    held_ = 0;
  }
  if (offset + want > base_ + capacity_) {
    // Half a pipe's window stays behind the bytes wanted, for a walk that
    // steps back a little (a search after a proof, or after a member's
    // data); a source that can seek keeps a block, and reads again further
    // back.
    uint64_t keep = seekable_ ? std::min(Block, capacity_ / 2) : capacity_ / 2;
    Slide(offset - std::min(keep, offset - base_));
    if (offset < base_) return nullptr;  // a pipe that ended before it
  }
  size_t need = static_cast<size_t>(offset + want - base_);
  if (held_ < need) FillTo(std::max(need, std::min(capacity_, held_ + Block)));
  end = base_ + held_;
  if (offset < base_ || offset >= end) return nullptr;
  have = static_cast<size_t>(end - offset);
  return window_ + (offset - base_);
}

size_t SalvageState::Peek(uint64_t offset, uint8_t* to, size_t n) {
  std::memset(to, 0, n);
  if (window_ == nullptr || offset >= size_) return 0;
  if (size_ != Unknown) n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  uint64_t end = base_ + held_;
  if (offset >= base_ && offset + n <= end) {
    std::memcpy(to, window_ + (offset - base_), n);
    return n;
  }
  if (!seekable_) {
    // A pipe: only what the window can reach without dropping anything.
    if (offset < base_ || offset + n > base_ + capacity_) return 0;
    FillTo(static_cast<size_t>(offset + n - base_));
    end = base_ + held_;
    if (offset >= end) return 0;
    size_t got = static_cast<size_t>(std::min<uint64_t>(n, end - offset));
    std::memcpy(to, window_ + (offset - base_), got);
    return got;
  }
  if (int error = source_->Seek(offset)) {
    Fail({Outcome::SeekFailed, error});
    return 0;
  }
  size_t got = 0;
  while (got < n) {
    long r = ReadSource(to + got, n - got);
    if (r <= 0) {
      sourceAt_ = Unknown;
      if (r < 0) Fail({Outcome::ReadFailed, static_cast<int>(std::min<long>(-r, 4095))});
      if (r == 0) Fail({Outcome::ReadFailed, EIO});  // short of the size it had
      std::memset(to + got, 0, n - got);
      return got;
    }
    got += static_cast<size_t>(r);
  }
  sourceAt_ = offset + got;
  Patch(offset, to, got);
  return got;
}

long SalvageState::ReadPast(uint64_t offset, uint8_t* to, size_t n) {
  if (!failure_.ok() && offset >= size_) return -static_cast<long>(failure_.detail);
  if (offset >= size_) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  if (sourceAt_ != offset) {
    if (int error = source_->Seek(offset)) {
      sourceAt_ = Unknown;
      Fail({Outcome::SeekFailed, error});
      return -static_cast<long>(error);
    }
    sourceAt_ = offset;
  }
  long got = ReadSource(to, n);
  if (got <= 0) {
    sourceAt_ = Unknown;
    // Short of the size the file had: it has shrunk.
    Fail(got < 0 ? Status{Outcome::ReadFailed, static_cast<int>(std::min<long>(-got, 4095))}
                 : Status{Outcome::ReadFailed, EIO});
    return -static_cast<long>(failure_.detail);
  }
  sourceAt_ = offset + static_cast<uint64_t>(got);
  Patch(offset, to, static_cast<size_t>(got));
  return got;
}

bool SalvageState::Holds(uint64_t end) {
  if (size_ != Unknown) return end <= size_;
  if (end <= base_ + held_) return true;
  if (end - base_ > capacity_) {
    // Past the window's reach: a pipe that ends within it is known whole,
    // and one that does not is taken to hold the bytes.
    FillTo(capacity_);
    return size_ == Unknown || end <= size_;
  }
  FillTo(static_cast<size_t>(end - base_));
  return end <= base_ + held_;
}

size_t SalvageState::HeaderAt(uint64_t offset, uint8_t* h) { return Peek(offset, h, LongHeader); }

uint64_t SalvageState::End(uint64_t offset) {
  uint8_t h[LongHeader];
  HeaderAt(offset, h);
  return EndOf(offset, h);
}

bool SalvageState::Fits(uint64_t offset, bool searching) {
  // Nearly every place a search tries fails on its marker or its method:
  // when the window holds those two bytes (repaired as the rest), they are
  // looked at there before the header is copied out.
  if (offset >= base_ && offset + 2 <= base_ + held_) {
    const uint8_t* w = window_ + (offset - base_);
    if (w[0] != Marker || w[1] == 0 || (searching && w[1] > 9)) return false;
  }
  uint8_t h[LongHeader];
  size_t got = HeaderAt(offset, h);
  if (got < 2 || h[0] != Marker) return false;
  uint8_t method = h[1];
  // Methods above 9 are taken only where the chain puts them: found by a
  // search, one would be a guess that nothing can check.
  if (method == 0 || (searching && method > 9)) return false;
  if (got < HeaderSize(method) || !FieldsFit(h)) return false;
  // A squeezed member ends by itself at its end code, so it may claim more
  // than the file holds; its proof must then be a whole decode.
  return method == Squeezed || Holds(EndOf(offset, h));
}

SalvageState::Place SalvageState::At(uint64_t offset) {
  if (offset == cachedAt_) return cachedPlace_;
  Place place = Place::Nothing;
  // Over a pipe the walk goes on from here, and the window comes along; a
  // source that can seek is looked at here without moving the window.
  size_t have = 0;
  if (!seekable_) Fetch(offset, LongHeader, have);
  uint8_t h[2];
  size_t got = Peek(offset, h, 2);
  if (got == 0 && offset == size_) {
    place = Place::EndOfFile;
  } else if (got == 2 && h[0] == Marker && h[1] == 0) {
    place = Place::EndMarker;
  } else if (Fits(offset, false)) {
    // A squeezed member that claims more than the file holds is sound only
    // when it decodes whole; a place the search has just proven is not
    // proven again, which the budget might no longer allow.
    place = Place::Header;
    if (!Holds(End(offset)) && offset != lastProven_ && !Proven(offset)) place = Place::Nothing;
  }
  // Asked again where the walk arrives, the answer is the same, however the
  // budget has gone meanwhile.
  cachedAt_ = offset;
  cachedPlace_ = place;
  return place;
}

bool SalvageState::Proven(uint64_t offset) {
  uint8_t h[LongHeader];
  HeaderAt(offset, h);
  uint64_t next = EndOf(offset, h);
  if (Holds(next)) {
    if (next == size_) return true;
    uint8_t m[2];
    if (Peek(next, m, 2) == 2 && m[0] == Marker && m[1] == 0) return true;
    if (Fits(next, false)) return true;
  }
  // The decode, last and within the budget.
  uint64_t packed = Get32(h + header_bytes::PackedSizeAt);
  if (size_ != Unknown) packed = std::min<uint64_t>(packed, size_ - offset);
  if (!prover_.Allocated() || packed + ProofCost > Budget()) return false;
  Spend(packed + ProofCost);
  uint64_t limit = offset + HeaderSize(h[1]) + packed;
  // Over a pipe the bytes after the place stay in the window.
  if (!seekable_) limit = std::min(limit, offset + capacity_ / 2);
  proofView_->Reset(offset, limit);
  MemberHeader header;
  if (!prover_.Open(*proofView_).ok()) return false;
  Status found = prover_.NextHeader(header);
  if (!found.ok()) return false;
  CountingSink sink(std::min<uint64_t>(header.unpackedSize, Budget()));
  Status decoded = prover_.Decode(sink);
  if (decoded.ok()) prover_.FinishMember();
  Spend(sink.bytes);
  return decoded.ok() && sink.bytes == header.unpackedSize;
}

uint64_t SalvageState::Search(uint64_t from) {
  uint64_t at = from;
  // Over a pipe, bytes already gone are passed over unsearched.
  if (!seekable_ && at < base_) at = base_;
  for (;;) {
    size_t have = 0;
    const uint8_t* p = Fetch(at, Block, have);
    if (p == nullptr) break;
    const void* hit = std::memchr(p, Marker, have);
    if (hit == nullptr) {
      at += have;
      continue;
    }
    uint64_t x = at + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
    if (Fits(x, true) && Proven(x)) {
      lastProven_ = x;
      return x;
    }
    at = x + 1;
  }
  return std::max(from, Extent());
}

uint64_t SalvageState::DamagedMarker(uint64_t from, uint64_t found) {
  if (!seekable_ && from < base_) from = base_;
  uint64_t p = from;
  while (p + 25 <= found) {
    size_t have = 0;
    const uint8_t* w = Fetch(p, Block + LongHeader, have);
    if (w == nullptr) break;
    // The places whose whole header stands in the window; a header may run
    // into the member found, which a header that fits leaves room for.
    const uint64_t places = std::min<uint64_t>(found - 25 - p + 1, have >= LongHeader ? have - LongHeader + 1 : 0);
    if (places == 0) {
      // Only where a read came up short: the place alone, wherever it stands.
      uint8_t h[LongHeader];
      HeaderAt(p, h);  // which leaves the window where it is
      if (h[1] >= 1 && h[1] <= 9 && FieldsFit(h) && EndOf(p, h) == found) return Repair(p);
      ++p;
      continue;
    }
    // Eight places at a time whose method bytes are none of 1 to 9 (all 0,
    // say, as in an empty stretch of a disk image) hold no header; then
    // where each place's data would end, which rules out nearly every other.
    for (size_t i = 0; i < places; ++i) {
      if (i + 8 <= places) {
        uint64_t methods;
        std::memcpy(&methods, w + i + 1, 8);
        if (!AnyMethod(methods)) {
          i += 7;
          continue;
        }
      }
      uint64_t end = p + i + Get32(w + i + header_bytes::PackedSizeAt);
      if ((end + LongHeader == found || end + 25 == found) && w[i + 1] - 1u <= 8u && EndOf(p + i, w + i) == found &&
          FieldsFit(w + i)) {
        return Repair(p + i);
      }
    }
    p += places;
  }
  return found;
}

uint64_t SalvageState::Repair(uint64_t offset) {
  repaired_ = offset;
  cachedAt_ = Unknown;
  if (offset >= base_ && offset < base_ + held_) window_[offset - base_] = Marker;
  return offset;
}

SalvageState::Carry SalvageState::CarryOf(uint64_t offset) {
  uint8_t h[LongHeader];
  HeaderAt(offset, h);
  if (!UsesRle(h[1])) return Carry::Independent;
  uint64_t end = EndOf(offset, h);
  if (size_ != Unknown) end = std::min(end, size_);
  // Decoded from two carries, 0x00 and 0xFF: the first byte that is not an
  // escaped marker is a literal when both decodes agree on it, a copy of
  // the carry when each has its own carry there.
  FirstOtherSink first[2];
  for (int pass = 0; pass < 2; ++pass) {
    if (!prover_.Allocated() || Budget() < ProofCost) return Carry::Unknown;
    Spend(ProofCost);
    uint64_t limit = std::min(end, offset + std::min<uint64_t>(Budget(), end - offset));
    if (!seekable_) limit = std::min(limit, offset + capacity_ / 2);
    proofView_->Reset(offset, limit);
    MemberHeader header;
    if (!prover_.Open(*proofView_).ok() || !prover_.NextHeader(header).ok()) return Carry::Unknown;
    prover_.ResetCarry(pass == 0 ? 0x00 : 0xFF);
    FirstOtherSink& sink = first[pass];
    Status decoded = prover_.Decode(sink);
    // The bytes of a member decoded to the end of its data, or to its
    // header's size, are handed on by FinishMember: a header that gives too
    // small a size still has its member begin as its data says.
    if (decoded.ok() || decoded.outcome == Outcome::CrcMismatch || decoded.outcome == Outcome::LongerThanHeader ||
        decoded.outcome == Outcome::ShorterThanHeader) {
      prover_.FinishMember();
    }
    Spend(proofView_->delivered);
    if (!sink.found) {
      // Escaped markers only, or nothing: no byte copies the carry, unless
      // the decode was cut off before the data ended.
      return limit < end ? Carry::Unknown : Carry::Independent;
    }
    if (pass == 0 && sink.value != 0x00) return Carry::Independent;
  }
  if (first[1].value == 0x00) return Carry::Independent;
  return first[1].value == 0xFF && first[1].index == first[0].index ? Carry::Depends : Carry::Independent;
}

SalvageState::Step SalvageState::Landed(uint64_t from, uint64_t found) {
  Step step;
  uint64_t start = std::max(from, covered_);
  uint64_t target = found;
  damagedNext_ = false;
  if (found < Extent() && start < found) {
    uint64_t damaged = DamagedMarker(start, found);
    if (damaged < found) {
      target = damaged;
      damagedNext_ = true;
    }
  }
  at_ = target;
  mode_ = Mode::Chain;
  searchedNext_ = true;
  if (target > start) {
    passedOver_ = true;
    step.kind = Step::Kind::PassedOver;
    step.offset = start;
    step.length = target - start;
    step.beforeFirst = !anyMember_;
  }
  return step;
}

SalvageState::Step SalvageState::Next() {
  if (awaitingDone_) MemberDone(false);
  for (;;) {
    if (!failure_.ok() || (size_ != Unknown && at_ > size_)) mode_ = Mode::Ended;
    if (mode_ == Mode::Ended) {
      Step end;
      end.endMarker = endMarker_;
      return end;
    }
    if (mode_ == Mode::Search) {
      Step step = Landed(at_, Search(at_));
      if (step.kind == Step::Kind::PassedOver) return step;
      continue;
    }
    Place place = At(at_);
    if (place == Place::EndOfFile) {
      mode_ = Mode::Ended;
      continue;
    }
    if (place == Place::EndMarker) {
      endMarker_ = true;
      mode_ = Mode::Ended;
      // An end marker after a stretch passed over may be the end of an
      // archive inside a member: members after it are searched for, and
      // bytes that hold none (0x1A padding, say) are not damage.
      if (passedOver_ && Holds(at_ + 3)) {
        uint64_t found = Search(at_ + 2);
        if (found >= Extent()) continue;
        endMarker_ = false;
        Step step = Landed(at_ + 2, found);
        if (step.kind == Step::Kind::PassedOver) return step;
      }
      continue;
    }
    if (place == Place::Nothing) {
      mode_ = Mode::Search;
      continue;
    }
    Step step;
    step.kind = Step::Kind::Member;
    step.offset = at_;
    step.searched = searchedNext_;
    step.markerDamaged = damagedNext_;
    step.overlap = covered_ > at_ ? covered_ - at_ : 0;
    uint8_t h[LongHeader];
    HeaderAt(at_, h);
    member_ = at_;
    memberHeader_ = HeaderSize(h[1]);
    memberEnd_ = EndOf(at_, h);
    // A member covers its header and packed data, or only its header when
    // its packed size runs past the end of the file.
    uint64_t cover = Holds(memberEnd_) ? memberEnd_ : at_ + memberHeader_;
    covered_ = std::max(covered_, cover);
    anyMember_ = true;
    searchedNext_ = damagedNext_ = false;
    endMarker_ = false;
    awaitingDone_ = true;
    return step;
  }
}

Status SalvageState::MemberDone(bool sound) {
  if (!awaitingDone_) return {Outcome::OutOfOrder};
  awaitingDone_ = false;
  uint64_t next = memberEnd_;
  bool holds = Holds(next);
  if (holds && At(next) != Place::Nothing) {
    at_ = next;
    mode_ = Mode::Chain;
    return {};
  }
  // Where the chain leads nowhere the packed size may be what was damaged,
  // and the search starts right after the header; a member that decoded
  // sound has the packed size it claims, and its data holds no member.
  at_ = sound && holds ? next : member_ + memberHeader_;
  mode_ = Mode::Search;
  return {};
}

// The public face forwards every call to the state behind it.
Salvage::Salvage(ByteSource& source, size_t window) : state_(new SalvageState(source, window)) {}
Salvage::Salvage(std::string_view bytes, size_t window) : state_(new SalvageState(bytes, window)) {}
Salvage::~Salvage() { delete state_; }
Salvage::Place Salvage::At(uint64_t offset) { return state_->At(offset); }
uint64_t Salvage::Search(uint64_t from) { return state_->Search(from); }
uint64_t Salvage::End(uint64_t offset) { return state_->End(offset); }
uint64_t Salvage::DamagedMarker(uint64_t from, uint64_t found) { return state_->DamagedMarker(from, found); }
Salvage::Carry Salvage::CarryOf(uint64_t offset) { return state_->CarryOf(offset); }
Salvage::Step Salvage::Next() { return state_->Next(); }
Status Salvage::MemberDone(bool sound) { return state_->MemberDone(sound); }
ByteSource& Salvage::Source() { return state_->Source(); }
uint64_t Salvage::Size() const { return state_->Size(); }
uint64_t Salvage::Extent() const { return state_->Extent(); }
Status Salvage::Failure() const { return state_->Failure(); }
size_t Salvage::WindowHeld() const { return state_->WindowHeld(); }
uint64_t Salvage::SourceRead() const { return state_->SourceRead(); }

}  // namespace kelpo
