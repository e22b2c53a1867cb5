#include "decode/dynamic_lzw.h"

#include <cstdint>
#include <string>

#include "archive/archive_reader.h"
#include "decode/rle90.h"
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
  // Decoded bytes not yet handed on to the sink. An invariant is that
  // pendingCount <= sizeof pending - StackSize before a code is expanded, so
  // a whole string always fits.
  uint8_t pending[4 * StackSize];
  size_t pendingCount;
  bool squashed;
};

DynamicLzwState Lzw;

int16_t NextDynamicCode() {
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

// Method 9's bytes go straight to the output, method 8's through the RLE-90
// expander, a block at a time.
void HandOnPending() {
  if (Lzw.squashed) {
    PutCrcBytes(Lzw.pending, Lzw.pendingCount);
  } else {
    PutRleBytes(Lzw.pending, Lzw.pendingCount);
  }
  Lzw.pendingCount = 0;
}

[[noreturn]] void StopOnStackOverflow() {
  // The bytes decoded before the stop reach the output first, so the file
  // keeps exactly what a byte-at-a-time decoder would have written.
  HandOnPending();
  FatalStop("Stack overflow");
}

void DecodeCodes() {
  DynamicLzwState& s = Lzw;
  int16_t priorCode = NextDynamicCode();
  if (priorCode == EndOfData) return;
  // Only damaged data starts with a code of 256 or more; it goes to the sink
  // as it is.
  int16_t leadByte = priorCode;
  if (s.squashed) {
    PutCrcByte(leadByte);
  } else {
    PutRleByte(leadByte);
  }
  priorCode = AsPriorCode(priorCode);
  s.pendingCount = 0;

  int stackDepth = 0;
  int16_t code = NextDynamicCode();
  while (code != EndOfData) {
    if (code == ClearCode) {
      s.clearPending = true;
      s.nextFreeCode = ClearCode;
      code = NextDynamicCode();
      if (code == EndOfData) break;
    }
    int16_t codeRead = code;
    if (code >= s.nextFreeCode) {
      // Not yet in the table: the prior string and its own first byte.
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
    // The stack holds the string last byte first.
    uint8_t* to = s.pending + s.pendingCount;
    s.pendingCount += static_cast<size_t>(stackDepth);
    while (stackDepth > 0) *to++ = s.stringStack[--stackDepth];
    if (s.pendingCount > sizeof s.pending - StackSize) HandOnPending();

    if (s.nextFreeCode < s.codeLimit) {
      s.prefixCode[s.nextFreeCode] = priorCode;
      s.suffixByte[s.nextFreeCode] = static_cast<uint8_t>(leadByte);
      ++s.nextFreeCode;
      if (s.nextFreeCode > s.madeBelow) s.madeBelow = s.nextFreeCode;
    }
    priorCode = AsPriorCode(codeRead);
    code = NextDynamicCode();
  }
  HandOnPending();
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
