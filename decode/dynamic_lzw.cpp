#include "decode/dynamic_lzw.h"

#include <cstdint>
#include <string>

#include "archive/archive_reader.h"
#include "decode/rle90.h"
#include "decode/string_window.h"
#include "main/program_run.h"
#include "main/stops.h"
#include "output/output_file.h"

namespace {

constexpr int16_t ClearCode = 256;
constexpr int16_t FirstFreeCode = 257;
constexpr int16_t StartWidth = 9;
constexpr int16_t StartCeiling = 511;
constexpr int16_t CrunchedWidth = 12;
constexpr int16_t SquashedWidth = 13;
constexpr int TableSize = 1 << SquashedWidth;
constexpr int StackSize = 8192;
static_assert(StackSize <= LongestString, "a walked string must fit the window's slack");

// Stands in for every entry that has not been made since the member's start.
// Its prefix is itself, so a string that runs into it never ends and stops
// the run as a stack overflow, whatever an earlier member left in the table.
constexpr int16_t UnmadeCode = TableSize;

// Entry k keeps the low k bits of a byte.
constexpr uint8_t BitMaskTable[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

struct DynamicLzwState {
  int16_t maxWidth;  // 12 for method 8, 13 for method 9
  // Width of the next code. An invariant is that 9 <= codeWidth <= maxWidth.
  int16_t codeWidth;
  // The width grows when nextFreeCode exceeds this: 2^codeWidth - 1, or
  // codeLimit at maxWidth, which nextFreeCode never exceeds.
  int16_t widthCeiling;
  // One entry more than the codes need: the UnmadeCode entry.
  int16_t prefixCode[TableSize + 1];
  uint8_t suffixByte[TableSize + 1];
  // The bytes read for the current group. One byte more than the widest
  // group, since cutting the last code of a full 13-bit group touches the
  // byte after it under a mask of 0.
  uint8_t codeGroup[SquashedWidth + 1];
  // Set from a clear code until the next group is read.
  bool clearPending;
  uint8_t stringStack[StackSize];
  // The entry that the next code makes. An invariant is that
  // nextFreeCode <= madeBelow <= codeLimit.
  int16_t nextFreeCode;
  int16_t codeLimit;  // 2^maxWidth; entries are made only below it
  // Every entry from 257 to madeBelow - 1 has been made since the member's
  // start; entry 256 once a clear code has come.
  int16_t madeBelow;
  // A code may start in the group only at a bit offset below groupUsableBits.
  int16_t groupBitOffset;
  int16_t groupUsableBits;
  // From StartDynamicLzwMember until the member's first code is read.
  bool newMember;
  bool squashed;

  // An entry whose madeIn is the current generation was made, since the
  // member's start or its last clear code, from strings that are all known;
  // its string then stands whole at output position where[code], length[code]
  // bytes long, in the string window. Every other entry is walked. A
  // generation ends with each member and each clear code.
  uint32_t madeIn[TableSize + 1];
  uint64_t where[TableSize + 1];
  uint16_t length[TableSize + 1];
  uint32_t generation;
};

DynamicLzwState Lzw;

// Inlined into the decoding loop, which calls it once per code.
[[gnu::always_inline]] inline int16_t NextDynamicCode() {
  DynamicLzwState& s = Lzw;
  if (s.newMember) {
    s.groupBitOffset = 0;
    s.groupUsableBits = 0;
    s.newMember = false;
  }
  // The width grows, and a clear code takes effect, only at the start of a
  // group: whatever the current group still holds is skipped.
  if (s.clearPending || s.groupBitOffset >= s.groupUsableBits || s.nextFreeCode > s.widthCeiling) {
    if (s.nextFreeCode > s.widthCeiling) {
      ++s.codeWidth;
      s.widthCeiling = s.codeWidth == s.maxWidth ? s.codeLimit : static_cast<int16_t>((1 << s.codeWidth) - 1);
    }
    if (s.clearPending) {
      s.codeWidth = StartWidth;
      s.widthCeiling = StartCeiling;
      s.clearPending = false;
    }
    int16_t n = 0;
    while (n < s.codeWidth) {
      size_t got = ReadMemberBlock(s.codeGroup + n, static_cast<size_t>(s.codeWidth - n));
      if (got == 0) break;
      n = static_cast<int16_t>(n + got);
    }
    s.groupBitOffset = 0;
    s.groupUsableBits = static_cast<int16_t>(n * 8 - (s.codeWidth - 1));
    // A last group too short for even one whole code holds none.
    if (s.groupUsableBits <= 0) {
      s.groupUsableBits = 0;
      return EndOfData;
    }
  }
  int i = s.groupBitOffset >> 3;
  int r = s.groupBitOffset & 7;
  int code = s.codeGroup[i] >> r;
  int shift = 8 - r;
  int left = s.codeWidth - shift;
  ++i;
  if (left >= 8) {
    code |= s.codeGroup[i] << shift;
    ++i;
    shift += 8;
    left -= 8;
  }
  code |= (s.codeGroup[i] & BitMaskTable[left]) << shift;
  s.groupBitOffset = static_cast<int16_t>(s.groupBitOffset + s.codeWidth);
  return static_cast<int16_t>(code);
}

// What a code read now may stand for as the prior code of later strings: an
// entry made since the member's start, or UnmadeCode.
inline int16_t AsPriorCode(int16_t code) { return code < Lzw.madeBelow ? code : UnmadeCode; }

[[noreturn]] void StopOnStackOverflow() {
  // The bytes decoded before the stop reach the output first, so the file
  // keeps exactly what a byte-at-a-time decoder would have written.
  HandOnWindow();
  FatalStop("Stack overflow");
}

void NewGeneration() {
  if (++Lzw.generation == 0) {
    for (uint32_t& g : Lzw.madeIn) g = 0;
    Lzw.generation = 1;
  }
}

inline bool IsKnown(int16_t code) { return code < ClearCode || Lzw.madeIn[code] == Lzw.generation; }

void DecodeCodes() {
  DynamicLzwState& s = Lzw;
  // Method 9's bytes go straight to the output, method 8's through the
  // RLE-90 expander.
  StartStringWindow(!s.squashed);
  NewGeneration();

  int16_t priorCode = NextDynamicCode();
  if (priorCode == EndOfData) return;
  int16_t leadByte = priorCode;
  // The string of priorCode, as a walk through the table would give it,
  // stands at output position priorStart, and the output has just ended it.
  bool priorKnown = priorCode < ClearCode;
  uint64_t priorStart = 0;
  if (priorKnown) {
    Window.bytes[Window.fill++] = static_cast<uint8_t>(priorCode);
  } else if (s.squashed) {
    // Only damaged data starts with a code of 256 or more; it goes to the
    // sink as it is.
    PutCrcByte(leadByte);
  } else {
    PutRleByte(leadByte);
  }
  priorCode = AsPriorCode(priorCode);

  int16_t code = NextDynamicCode();
  while (code != EndOfData) {
    if (code == ClearCode) {
      s.clearPending = true;
      s.nextFreeCode = ClearCode;
      NewGeneration();
      priorKnown = priorKnown && priorCode < ClearCode;
      code = NextDynamicCode();
      if (code == EndOfData) break;
    }
    MakeRoomInWindow();
    const int16_t codeRead = code;
    const uint64_t start = WindowPosition();
    uint8_t* to = WindowAt(start);
    if (code < ClearCode) {
      *to = static_cast<uint8_t>(code);
      Window.fill += 1;
      leadByte = code;
    } else if (code < s.nextFreeCode && IsKnown(code) && InWindow(s.where[code])) {
      size_t n = s.length[code];
      const uint8_t* from = WindowAt(s.where[code]);
      CopyEarlier(to, from, n);
      Window.fill += n;
      leadByte = *from;
      s.where[code] = start;
    } else if (code >= s.nextFreeCode && priorKnown && InWindow(priorStart)) {
      // Not yet in the table: the prior string and its own first byte.
      size_t n = static_cast<size_t>(start - priorStart);
      const uint8_t* from = WindowAt(priorStart);
      CopyEarlier(to, from, n);
      to[n] = *from;
      Window.fill += n + 1;
      leadByte = *from;
    } else {
      // Walked through the table, last byte first, as damaged data must be.
      int stackDepth = 0;
      if (code >= s.nextFreeCode) {
        s.stringStack[stackDepth++] = static_cast<uint8_t>(leadByte);
        code = priorCode;
      }
      while (code >= ClearCode) {
        // One place stays free for the lead byte.
        if (stackDepth >= StackSize - 1) StopOnStackOverflow();
        s.stringStack[stackDepth++] = s.suffixByte[code];
        code = s.prefixCode[code];
      }
      leadByte = s.suffixByte[code];
      s.stringStack[stackDepth++] = static_cast<uint8_t>(leadByte);
      Window.fill += static_cast<size_t>(stackDepth);
      while (stackDepth > 0) *to++ = s.stringStack[--stackDepth];
      if (IsKnown(codeRead) && codeRead < s.nextFreeCode) s.where[codeRead] = start;
    }

    if (s.nextFreeCode < s.codeLimit) {
      int16_t made = s.nextFreeCode;
      s.prefixCode[made] = priorCode;
      s.suffixByte[made] = static_cast<uint8_t>(leadByte);
      if (priorKnown) {
        s.madeIn[made] = s.generation;
        s.where[made] = priorStart;
        s.length[made] = static_cast<uint16_t>(start - priorStart + 1);
      } else {
        s.madeIn[made] = 0;
      }
      ++s.nextFreeCode;
      if (s.nextFreeCode > s.madeBelow) s.madeBelow = s.nextFreeCode;
    }
    priorCode = AsPriorCode(codeRead);
    priorKnown = IsKnown(priorCode);
    priorStart = start;
    code = NextDynamicCode();
  }
  HandOnWindow();
}

}  // namespace

void StartDynamicLzwMember() { Lzw.newMember = true; }

void DecodeDynamicLzw(bool squashed) {
  DynamicLzwState& s = Lzw;
  s.maxWidth = squashed ? SquashedWidth : CrunchedWidth;
  if (s.newMember) s.codeLimit = static_cast<int16_t>(1 << s.maxWidth);

  if (!squashed) {
    int16_t width = NextMemberByte();
    if (width != s.maxWidth) {
      // The file stays as created, empty; no "Returning to DOS" follows.
      WriteLine(MemberName + " packed with " + std::to_string(width) + " bits, I can only handle " +
                std::to_string(s.maxWidth));
      EndProgram(StatusStopped);
    }
  }

  s.clearPending = false;
  s.codeWidth = StartWidth;
  s.widthCeiling = StartCeiling;
  for (int i = 0; i < ClearCode; ++i) s.suffixByte[i] = static_cast<uint8_t>(i);
  s.nextFreeCode = FirstFreeCode;
  // Entries of earlier members are not cleared: madeBelow hides them, and
  // entry 256, made only after a clear code, points at the unmade entry.
  s.madeBelow = FirstFreeCode;
  s.prefixCode[ClearCode] = UnmadeCode;
  s.prefixCode[UnmadeCode] = UnmadeCode;

  s.squashed = squashed;
  DecodeCodes();
}
