#include "decode/dynamic_lzw.h"

#include <cstdint>
#include <cstring>

namespace kelpo {

namespace {

constexpr int16_t ClearCode = 256;
constexpr int16_t FirstFreeCode = 257;
constexpr int16_t StartWidth = 9;
constexpr int16_t StartCeiling = 511;
constexpr int16_t CrunchedWidth = 12;
constexpr int16_t SquashedWidth = 13;
constexpr int TableSize = DynamicLzwTableSize;
constexpr int StackSize = DynamicLzwStackSize;
static_assert(StackSize <= LongestString, "a walked string must fit the window's slack");

// Stands in for every entry that has not been made since the member's start.
// Its prefix is itself, so a string that runs into it never ends and stops
// the run as a stack overflow, whatever an earlier member left in the table.
constexpr int16_t UnmadeCode = TableSize;


// Where the code reader stands in the member's code stream. It lives in
// locals of the decoding loop, which calls NextDynamicCode once per code.
struct CodeReader {
  // Width of the next code. An invariant is that 9 <= width <= maxWidth,
  // and that mask is 2^width - 1.
  int width;
  uint32_t mask;
  // The width grows when the next free code exceeds this: 2^width - 1, or
  // codeLimit at maxWidth, which the next free code never exceeds.
  int ceiling;
  // A code may start in the group only at a bit offset below usable.
  int offset;
  int usable;
  // Set from a clear code until the next group is read.
  bool clearPending;
};

// The next code, or EndOfData once the member's packed data is used up.
// nextFreeCode is the entry that the code will make.
[[gnu::always_inline]] inline int NextDynamicCode(CodeReader& r, DynamicLzwState& s, ArchiveInput& in, int nextFreeCode) {
  // The width grows, and a clear code takes effect, only at the start of a
  // group: whatever the current group still holds is skipped.
  if (r.clearPending || r.offset >= r.usable || nextFreeCode > r.ceiling) {
    if (nextFreeCode > r.ceiling) {
      ++r.width;
      r.ceiling = r.width == s.maxWidth ? s.codeLimit : (1 << r.width) - 1;
    }
    if (r.clearPending) {
      r.width = StartWidth;
      r.ceiling = StartCeiling;
      r.clearPending = false;
    }
    r.mask = (1u << r.width) - 1;
    int n = 0;
    while (n < r.width) {
      size_t got = in.ReadMemberBlock(s.codeGroup + n, static_cast<size_t>(r.width - n));
      if (got == 0) break;
      n += static_cast<int>(got);
    }
    r.offset = 0;
    r.usable = n * 8 - (r.width - 1);
    // A last group too short for even one whole code holds none.
    if (r.usable <= 0) {
      r.usable = 0;
      return EndOfData;
    }
  }
  // The code's bits, least significant first, from the group's bytes read as
  // one little-endian word.
  uint64_t word;
  std::memcpy(&word, s.codeGroup + (r.offset >> 3), sizeof word);
  int code = static_cast<int>((word >> (r.offset & 7)) & r.mask);
  r.offset += r.width;
  return code;
}

void DecodeCodes(DynamicLzwState& s, StringWindow& window, KnownStrings& known, ArchiveInput& in,
                 RleExpander* rle, OutputBuffer& out) {
  window.Start(out, rle);
  uint32_t generation = known.NewGeneration();
  KnownString* strings = known.entry;
  // The counters live in locals: the output is written through byte
  // pointers, which would otherwise make the compiler reload every field.
  CodeReader reader = {StartWidth, (1u << StartWidth) - 1, StartCeiling, 0, 0, false};
  // The entry that the next code makes. An invariant is that
  // nextFreeCode <= madeBelow <= codeLimit.
  int nextFreeCode = FirstFreeCode;
  // Every entry from 257 to madeBelow - 1 has been made since the member's
  // start; entry 256 once a clear code has come.
  int madeBelow = FirstFreeCode;
  const int codeLimit = s.codeLimit;
  // What a code read now may stand for as the prior code of later strings:
  // an entry made since the member's start, or UnmadeCode.
  auto asPriorCode = [&](int code) { return code < madeBelow ? code : UnmadeCode; };
  auto isKnown = [&](int code) { return code < ClearCode || strings[code].madeIn == generation; };

  int priorCode = NextDynamicCode(reader, s, in, nextFreeCode);
  if (priorCode == EndOfData) return;
  int leadByte = priorCode;
  // The string of priorCode, as a walk through the table would give it,
  // stands at output position priorStart, and the output has just ended it.
  bool priorKnown = priorCode < ClearCode;
  uint64_t priorStart = 0;
  if (priorKnown) {
    window.bytes[window.fill++] = static_cast<uint8_t>(priorCode);
  } else if (rle == nullptr) {
    // Only damaged data starts with a code of 256 or more; it goes to the
    // sink as it is.
    out.PutByte(leadByte);
  } else {
    rle->Put(out, leadByte);
  }
  priorCode = asPriorCode(priorCode);

  int code = NextDynamicCode(reader, s, in, nextFreeCode);
  while (code != EndOfData) {
    if (code == ClearCode) {
      reader.clearPending = true;
      nextFreeCode = ClearCode;
      generation = known.NewGeneration();
      priorKnown = priorKnown && priorCode < ClearCode;
      code = NextDynamicCode(reader, s, in, nextFreeCode);
      if (code == EndOfData) break;
    }
    window.MakeRoom();
    const int codeRead = code;
    const uint64_t start = window.Position();
    uint8_t* to = window.At(start);
    if (code < ClearCode) {
      *to = static_cast<uint8_t>(code);
      window.fill += 1;
      leadByte = code;
    } else if (code < nextFreeCode && isKnown(code) && window.Holds(strings[code].where)) {
      size_t n = strings[code].length;
      const uint8_t* from = window.At(strings[code].where);
      CopyEarlier(to, from, n);
      window.fill += n;
      leadByte = *from;
      strings[code].where = start;
    } else if (code >= nextFreeCode && priorKnown && window.Holds(priorStart)) {
      // Not yet in the table: the prior string and its own first byte.
      size_t n = static_cast<size_t>(start - priorStart);
      const uint8_t* from = window.At(priorStart);
      CopyEarlier(to, from, n);
      to[n] = *from;
      window.fill += n + 1;
      leadByte = *from;
    } else {
      // Walked through the table, last byte first, as damaged data must be.
      int stackDepth = 0;
      if (code >= nextFreeCode) {
        s.stringStack[stackDepth++] = static_cast<uint8_t>(leadByte);
        code = priorCode;
      }
      while (code >= ClearCode) {
        // One place stays free for the lead byte.
        if (stackDepth >= StackSize - 1) window.StopOnStackOverflow();
        s.stringStack[stackDepth++] = s.suffixByte[code];
        code = s.prefixCode[code];
      }
      leadByte = s.suffixByte[code];
      s.stringStack[stackDepth++] = static_cast<uint8_t>(leadByte);
      window.fill += static_cast<size_t>(stackDepth);
      while (stackDepth > 0) *to++ = s.stringStack[--stackDepth];
      if (isKnown(codeRead) && codeRead < nextFreeCode) strings[codeRead].where = start;
    }

    if (nextFreeCode < codeLimit) {
      const int made = nextFreeCode;
      s.prefixCode[made] = static_cast<int16_t>(priorCode);
      s.suffixByte[made] = static_cast<uint8_t>(leadByte);
      if (priorKnown) {
        strings[made].madeIn = generation;
        strings[made].where = priorStart;
        strings[made].length = static_cast<uint16_t>(start - priorStart + 1);
      } else {
        strings[made].madeIn = 0;
      }
      ++nextFreeCode;
      if (nextFreeCode > madeBelow) madeBelow = nextFreeCode;
    }
    priorCode = asPriorCode(codeRead);
    priorKnown = isKnown(priorCode);
    priorStart = start;
    code = NextDynamicCode(reader, s, in, nextFreeCode);
  }
  window.HandOn();
}

}  // namespace

void DecodeDynamicLzw(DynamicLzwState& s, StringWindow& window, KnownStrings& known, ArchiveInput& in,
                      RleExpander* rle, OutputBuffer& out) {
  const bool squashed = rle == nullptr;
  s.maxWidth = squashed ? SquashedWidth : CrunchedWidth;
  s.codeLimit = static_cast<int16_t>(1 << s.maxWidth);

  if (!squashed) {
    // The output stays empty.
    int16_t width = in.NextMemberByte();
    if (width != s.maxWidth) Fail(Outcome::BadCodeWidth, width);
  }

  for (int i = 0; i < ClearCode; ++i) s.suffixByte[i] = static_cast<uint8_t>(i);
  // Entries of earlier members are not cleared: madeBelow hides them, and
  // entry 256, made only after a clear code, points at the unmade entry.
  s.prefixCode[ClearCode] = UnmadeCode;
  s.prefixCode[UnmadeCode] = UnmadeCode;

  DecodeCodes(s, window, known, in, rle, out);
}

}  // namespace kelpo
