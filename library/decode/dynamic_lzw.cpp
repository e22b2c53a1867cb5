// The dynamic-width LZW decoder of methods 8 and 9: codes of 9 to 12 or 13
// bits, the clear code, and the strings written out through the shared window.
#include "library/decode/dynamic_lzw.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelpo {

namespace {

constexpr uint32_t ClearCode = 256;
constexpr uint32_t FirstFreeCode = 257;
constexpr uint32_t StartWidth = 9;
constexpr int16_t CrunchedWidth = 12;
constexpr int16_t SquashedWidth = 13;
constexpr int TableSize = DynamicLzwTableSize;
constexpr int StackSize = DynamicLzwStackSize;
static_assert(StackSize <= LongestString, "a walked string must fit the window's slack");
static_assert(TableSize + 1 <= static_cast<int>(KnownStringCount), "a record for every entry");
// The input is refilled once fewer bytes than this are left: enough for a
// run of codes between two refills, however wide.
constexpr size_t RefillBelow = 256;

// Stands in for every entry that has not been made since the member's start.
// Its prefix is itself, so a string that runs into it never ends and stops
// the run as a stack overflow, whatever an earlier member left in the table.
constexpr uint32_t UnmadeCode = TableSize;

// One member's decoding. The hot loops copy the fields they use into locals:
// the output is written through byte pointers, which would otherwise make
// the compiler reload every field after every store.
class Decoder {
 public:
  Decoder(DynamicLzwState& s, StringWindow& window, KnownStrings& known, ArchiveInput& in, RleExpander* rle,
          OutputBuffer& out)
      : s_(s), window_(window), w_(window.bytes), records_(known.entry), in_(in), rle_(rle), out_(out) {}

  // Takes the first code; false when there is none.
  bool Begin();
  // Decodes codes to the member's end (true), or until the output pauses
  // (false); a later Run goes on from there.
  bool Run();
  OutputBuffer& out() { return out_; }

 private:
  // ---- The code stream ----
  // Codes of `width_` bits, least significant bit first, in groups of eight
  // codes (width_ bytes). The width grows, and a clear code takes effect,
  // only at the start of a group: whatever the current group still holds is
  // passed over. A code is whole when the member's data holds all its bits:
  // a last group too short for a whole code holds none.

  // Handles what happens between codes (a wider code, more input) and
  // returns how many codes can be read before anything happens again, with
  // an entry made by each one; 0 once no whole code is left.
  size_t Prepare();
  // The next code, or EndOfData.
  int ReadOne() {
    if (Prepare() == 0) return EndOfData;
    return ReadAt();
  }
  int ReadAt() {
    uint64_t word;
    std::memcpy(&word, s_.input + (bit_ >> 3), sizeof word);
    int code = static_cast<int>((word >> (bit_ & 7)) & mask_);
    bit_ += width_;
    ++phase_;
    return code;
  }
  void PassRestOfGroup() {
    bit_ += ((8 - phase_) & 7) * width_;
    phase_ = 0;
  }
  void SetWidth(uint32_t width) {
    width_ = width;
    mask_ = (1u << width) - 1;
  }
  void Refill();

  // ---- Strings ----
  // The codes that the fast loops leave: a clear code, a code not yet in the
  // table, and one whose string must be walked.
  void TakeSlowCode(uint32_t code);
  void TakeCode(uint32_t code);
  // Walks the string of `code` onto the window at fill_; returns its length.
  size_t Walk(uint32_t code);
  // Decode codes straight from the records while nothing else happens,
  // making an entry with each code, or once the table is full.
  void MakingCodes(size_t count);
  template <uint32_t Width>
  void FullTableCodes(size_t count);
  // The state that the slow path needs after the loops above took codes,
  // the last of them `last`.
  void AfterFastCodes(uint32_t last);
  void HandOnOrSlide();

  DynamicLzwState& s_;
  StringWindow& window_;
  uint8_t* const w_;
  StringRecord* const records_;
  ArchiveInput& in_;
  RleExpander* const rle_;
  OutputBuffer& out_;

  // Code stream: the next code starts at bit bit_ of s_.input, which holds
  // avail_ bytes; ended_ once the member's data is all read. phase_ counts
  // the codes read in the current group.
  size_t bit_ = 0;
  size_t avail_ = 0;
  bool ended_ = false;
  uint32_t width_ = StartWidth;
  uint32_t mask_ = (1u << StartWidth) - 1;
  uint32_t phase_ = 0;

  // The table. An invariant is that nextFree_ <= madeBelow_ <= codeLimit_.
  uint32_t nextFree_ = FirstFreeCode;
  // Every entry from 257 to madeBelow_ - 1 has been made since the member's
  // start; entry 256 once a clear code has come.
  uint32_t madeBelow_ = FirstFreeCode;
  uint32_t codeLimit_ = 0;

  // The code read last, as later strings may use it as their prefix: an
  // entry made since the member's start, or UnmadeCode.
  uint32_t prior_ = 0;
  // The first byte of the prior code's string as a walk through the table
  // gives it.
  uint8_t lead_ = 0;
  // Set when that walk gives exactly what the output holds for the prior
  // code, at window offset priorAt_, priorLength_ bytes; it always does for
  // well-formed data.
  bool priorKnown_ = false;
  size_t priorAt_ = 0;
  size_t priorLength_ = 0;
  // Where the next string goes; in window_.fill between the loops.
  size_t fill_ = 0;
};

void Decoder::Refill() {
  size_t from = bit_ >> 3;
  if (from >= avail_) {
    // A group passed over can end beyond the bytes read so far.
    size_t pass = from - avail_;
    avail_ = 0;
    while (pass > 0 && !ended_) {
      size_t got = in_.ReadMemberBlock(s_.input, std::min(pass, DynamicLzwInputSize));
      if (got == 0) ended_ = true;
      pass -= got;
    }
  } else {
    std::memmove(s_.input, s_.input + from, avail_ - from);
    avail_ -= from;
  }
  bit_ &= 7;
  while (avail_ < DynamicLzwInputSize && !ended_) {
    size_t got = in_.ReadMemberBlock(s_.input + avail_, DynamicLzwInputSize - avail_);
    if (got == 0) ended_ = true;
    avail_ += got;
  }
}

size_t Decoder::Prepare() {
  if (nextFree_ > (1u << width_) - 1 && width_ < static_cast<uint32_t>(s_.maxWidth)) {
    PassRestOfGroup();
    SetWidth(width_ + 1);
  }
  if (!ended_ && bit_ + RefillBelow * 8 > avail_ * 8) Refill();
  size_t bits = avail_ * 8;
  if (bit_ + width_ > bits) return 0;
  size_t count = (bits - bit_) / width_;
  if (nextFree_ < codeLimit_) count = std::min(count, static_cast<size_t>((1u << width_) - nextFree_));
  return count;
}

size_t Decoder::Walk(uint32_t code) {
  // Last byte first onto the stack, as damaged data must be taken.
  uint8_t* stack = s_.stringStack;
  int depth = 0;
  if (code >= nextFree_) {
    stack[depth++] = lead_;
    code = prior_;
  }
  while (code >= ClearCode) {
    // One place stays free for the lead byte.
    if (depth >= StackSize - 1) {
      window_.fill = fill_;
      window_.StopOnStackOverflow();
    }
    stack[depth++] = s_.suffixByte[code];
    code = static_cast<uint32_t>(s_.prefixCode[code]);
  }
  stack[depth++] = s_.suffixByte[code];
  uint8_t* to = w_ + fill_;
  for (int i = 0; i < depth; ++i) to[i] = stack[depth - 1 - i];
  return static_cast<size_t>(depth);
}

void Decoder::TakeCode(uint32_t code) {
  const size_t start = fill_;
  uint8_t* to = w_ + start;
  size_t length;
  // Whether the walk of code's string gives what the output now holds.
  bool known;
  if (code < nextFree_ && records_[code].length != 0) {
    StringRecord r = records_[code];
    *to = w_[r.at];
    CopyString(to, w_ + r.at, r.length);
    length = r.length;
    known = true;
  } else if (code < ClearCode) {
    // A one-byte string whose record went stale with the window.
    *to = static_cast<uint8_t>(code);
    length = 1;
    known = true;
  } else if (code >= nextFree_ && priorKnown_) {
    // Not yet in the table: the prior string and its own first byte.
    *to = w_[priorAt_];
    CopyString(to, w_ + priorAt_, priorLength_ + 1);
    length = priorLength_ + 1;
    known = code == nextFree_;
  } else {
    length = Walk(code);
    // Only a string made from known strings since the last clear is known;
    // such a string can only have lost its place in the window.
    known = code < nextFree_ && records_[code].at == StaleAt;
  }
  fill_ += length;
  const uint8_t lead = *to;

  if (nextFree_ < codeLimit_) {
    const uint32_t made = nextFree_;
    s_.prefixCode[made] = static_cast<int16_t>(prior_);
    s_.suffixByte[made] = lead;
    // A code of 256 is always a clear, so entry 256 is never copied from its
    // record; its string is known when it was made from a one-byte string.
    records_[made] = priorKnown_ && made != ClearCode ? StringRecord{static_cast<uint32_t>(priorAt_),
                                                                     static_cast<uint32_t>(priorLength_ + 1)}
                                                     : StringRecord{0, 0};
    ++nextFree_;
    madeBelow_ = std::max(madeBelow_, nextFree_);
  }
  if (known && code < nextFree_ && code != ClearCode) {
    records_[code] = {static_cast<uint32_t>(start), static_cast<uint32_t>(length)};
  }
  prior_ = code < madeBelow_ ? code : UnmadeCode;
  lead_ = lead;
  priorKnown_ = known;
  priorAt_ = start;
  priorLength_ = length;
  // The entry that the next code makes, ready for a code that names it.
  records_[nextFree_] = priorKnown_ ? StringRecord{static_cast<uint32_t>(start), static_cast<uint32_t>(length + 1)}
                                    : StringRecord{0, 0};
}

void Decoder::TakeSlowCode(uint32_t code) {
  if (code != ClearCode) {
    TakeCode(code);
    return;
  }
  // Entry 256, made by the next code, is known only when the prior string
  // is a single byte: longer ones are made anew from here on.
  priorKnown_ = priorKnown_ && prior_ < ClearCode;
  nextFree_ = ClearCode;
  PassRestOfGroup();
  SetWidth(StartWidth);
  // The code after a clear is never a clear; a code of 256 there names the
  // entry being made.
  int next = ReadOne();
  if (next != EndOfData) TakeCode(static_cast<uint32_t>(next));
}

void Decoder::AfterFastCodes(uint32_t last) {
  madeBelow_ = std::max(madeBelow_, nextFree_);
  prior_ = last;
  // The last string taken ends the output.
  const size_t length = records_[last].length;
  priorKnown_ = true;
  priorAt_ = fill_ - length;
  priorLength_ = length;
  lead_ = w_[priorAt_];
}

void Decoder::MakingCodes(size_t count) {
  const uint8_t* const input = s_.input;
  uint8_t* const w = w_;
  StringRecord* const records = records_;
  int16_t* const prefix = s_.prefixCode;
  uint8_t* const suffix = s_.suffixByte;
  const uint32_t width = width_;
  const uint64_t mask = mask_;
  const size_t limit = window_.Limit();
  size_t bit = bit_;
  size_t fill = fill_;
  uint32_t nextFree = nextFree_;
  uint32_t prior = prior_;
  size_t left = count;
  int slow = -1;
  while (left != 0) {
    uint64_t word;
    std::memcpy(&word, input + (bit >> 3), sizeof word);
    const uint32_t code = static_cast<uint32_t>((word >> (bit & 7)) & mask);
    bit += width;
    --left;
    const StringRecord r = records[code];
    if (code > nextFree || r.length == 0) {
      slow = static_cast<int>(code);
      break;
    }
    uint8_t* to = w + fill;
    const uint8_t* from = w + r.at;
    const uint8_t lead = *from;
    // For the code that names the entry being made, the string ends with
    // this very byte.
    *to = lead;
    CopyString(to, from, r.length);
    records[code].at = static_cast<uint32_t>(fill);
    prefix[nextFree] = static_cast<int16_t>(prior);
    suffix[nextFree] = lead;
    ++nextFree;
    records[nextFree] = {static_cast<uint32_t>(fill), r.length + 1};
    prior = code;
    fill += r.length;
    if (fill >= limit) break;
  }
  const size_t read = count - left;
  phase_ = static_cast<uint32_t>((phase_ + read) & 7);
  bit_ = bit;
  fill_ = fill;
  if (read > (slow >= 0 ? 1u : 0u)) {
    nextFree_ = nextFree;
    AfterFastCodes(prior);
  }
  if (slow >= 0) TakeSlowCode(static_cast<uint32_t>(slow));
}

template <uint32_t Width>
void Decoder::FullTableCodes(size_t count) {
  // No entry is made, every code is below nextFree, and the width stays at
  // the widest: whole groups of eight codes are read with the bit offset of
  // each code fixed.
  constexpr uint64_t Mask = (uint64_t{1} << Width) - 1;
  const uint8_t* const input = s_.input;
  uint8_t* const w = w_;
  StringRecord* const records = records_;
  const size_t limit = window_.Limit();
  size_t bit = bit_;
  size_t fill = fill_;
  size_t left = count;
  uint32_t phase = phase_ & 7;
  int slow = -1;
  // Copies one code's string; false for a code the slow path must take.
  auto take = [&](uint32_t code) {
    if (CopyKnownString(w, records, code, fill)) return true;
    slow = static_cast<int>(code);
    return false;
  };
  auto codeAt = [&](size_t at) {
    uint64_t word;
    std::memcpy(&word, input + (at >> 3), sizeof word);
    return static_cast<uint32_t>((word >> (at & 7)) & Mask);
  };
  bool going = true;
  while (going && left != 0 && phase != 0) {
    going = take(codeAt(bit)) && fill < limit;
    bit += Width;
    --left;
    phase = (phase + 1) & 7;
  }
  // The output is checked once a group: its eight strings, or the ones up
  // to a code that the slow path takes, and that one, always fit.
  static_assert(StringsPerCheck >= 8, "a whole group between checks");
  while (going && left >= 8 && fill < limit) {
    // A group starts on a byte.
    const uint8_t* group = input + (bit >> 3);
    uint32_t taken = 0;
#pragma GCC unroll 8
    for (; taken < 8; ++taken) {
      uint64_t word;
      std::memcpy(&word, group + taken * Width / 8, sizeof word);
      if (!take(static_cast<uint32_t>((word >> (taken * Width % 8)) & Mask))) {
        ++taken;
        going = false;
        break;
      }
    }
    bit += taken * Width;
    left -= taken;
    phase = taken & 7;
  }
  while (going && left != 0 && fill < limit) {
    going = take(codeAt(bit));
    bit += Width;
    --left;
    phase = (phase + 1) & 7;
  }
  const size_t read = count - left;
  phase_ = phase;
  bit_ = bit;
  fill_ = fill;
  // The last code copied here, read again.
  if (read > (slow >= 0 ? 1u : 0u)) AfterFastCodes(codeAt(bit - (slow >= 0 ? 2 : 1) * Width));
  if (slow >= 0) TakeSlowCode(static_cast<uint32_t>(slow));
}

void Decoder::HandOnOrSlide() {
  window_.fill = fill_;
  size_t drop = window_.HandOnAndSlide(records_, codeLimit_ + 1);
  fill_ = window_.fill;
  if (priorKnown_) priorAt_ -= drop;
}

bool Decoder::Begin() {
  codeLimit_ = static_cast<uint32_t>(s_.codeLimit);
  fill_ = window_.fill;
  for (uint32_t b = 0; b < ClearCode; ++b) records_[b] = {b, 1};
  // A code of 256 is a clear, never copied.
  records_[ClearCode] = {0, 0};

  int first = ReadOne();
  if (first == EndOfData) return false;
  const uint32_t code = static_cast<uint32_t>(first);
  if (code < ClearCode) {
    w_[fill_] = static_cast<uint8_t>(code);
    priorKnown_ = true;
    priorAt_ = fill_;
    priorLength_ = 1;
    fill_ += 1;
  } else if (rle_ == nullptr) {
    // Only damaged data starts with a code of 256 or more; it goes to the
    // sink as it is.
    out_.PutByte(first);
  } else {
    rle_->Put(out_, first);
  }
  lead_ = static_cast<uint8_t>(code);
  prior_ = code < madeBelow_ ? code : UnmadeCode;
  records_[nextFree_] = priorKnown_ ? StringRecord{static_cast<uint32_t>(priorAt_), 2} : StringRecord{0, 0};
  return true;
}

bool Decoder::Run() {
  for (;;) {
    if (fill_ >= window_.Limit()) {
      HandOnOrSlide();
      if (out_.PauseWanted()) return false;
    }
    size_t count = Prepare();
    if (count == 0) break;
    if (nextFree_ < codeLimit_) {
      MakingCodes(count);
    } else if (width_ == static_cast<uint32_t>(SquashedWidth)) {
      FullTableCodes<SquashedWidth>(count);
    } else {
      FullTableCodes<CrunchedWidth>(count);
    }
  }
  window_.fill = fill_;
  window_.HandOn();
  return true;
}

}  // namespace

bool DecodeDynamicLzw(DynamicLzwState& s, StringWindow& window, KnownStrings& known, ArchiveInput& in,
                      RleExpander* rle, OutputBuffer& out, PausedDecode& paused) {
  const bool squashed = rle == nullptr;
  s.maxWidth = squashed ? SquashedWidth : CrunchedWidth;
  s.codeLimit = static_cast<int16_t>(1 << s.maxWidth);

  if (!squashed) {
    // The output stays empty.
    int16_t width = in.NextMemberByte();
    if (width != s.maxWidth) Fail(Outcome::BadCodeWidth, width);
  }

  for (int i = 0; i < static_cast<int>(ClearCode); ++i) s.suffixByte[i] = static_cast<uint8_t>(i);
  // Entries of earlier members are not cleared: madeBelow hides them, and
  // entry 256, made only after a clear code, points at the unmade entry.
  s.prefixCode[ClearCode] = static_cast<int16_t>(UnmadeCode);
  s.prefixCode[UnmadeCode] = static_cast<int16_t>(UnmadeCode);

  window.Start(out, rle);
  Decoder& decoder = paused.Start<Decoder>(s, window, known, in, rle, out);
  return !decoder.Begin() || decoder.Run();
}

bool GoOnDynamicLzw(PausedDecode& paused) {
  Decoder& decoder = paused.Running<Decoder>();
  decoder.out().GoOn();
  return decoder.Run();
}

}  // namespace kelpo
