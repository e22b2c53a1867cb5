#include "decode/dynamic_lzw.h"

#include <cstdint>
#include <cstring>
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

struct DynamicLzwState {
  int16_t maxWidth;  // 12 for method 8, 13 for method 9
  // One entry more than the codes need: the UnmadeCode entry.
  int16_t prefixCode[TableSize + 1];
  uint8_t suffixByte[TableSize + 1];
  // The bytes read for the current group, and the slack of an eight-byte
  // load at its last code. Only bits of whole codes within the bytes read
  // are ever used, so what the slack holds does not matter.
  uint8_t codeGroup[SquashedWidth + 8];
  uint8_t stringStack[StackSize];
  int16_t codeLimit;  // 2^maxWidth; entries are made only below it
  // From StartDynamicLzwMember until the member's decoding starts.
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
[[gnu::always_inline]] inline int NextDynamicCode(CodeReader& r, int nextFreeCode) {
  // The width grows, and a clear code takes effect, only at the start of a
  // group: whatever the current group still holds is skipped.
  if (r.clearPending || r.offset >= r.usable || nextFreeCode > r.ceiling) {
    if (nextFreeCode > r.ceiling) {
      ++r.width;
      r.ceiling = r.width == Lzw.maxWidth ? Lzw.codeLimit : (1 << r.width) - 1;
    }
    if (r.clearPending) {
      r.width = StartWidth;
      r.ceiling = StartCeiling;
      r.clearPending = false;
    }
    r.mask = (1u << r.width) - 1;
    int n = 0;
    while (n < r.width) {
      size_t got = ReadMemberBlock(Lzw.codeGroup + n, static_cast<size_t>(r.width - n));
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
  std::memcpy(&word, Lzw.codeGroup + (r.offset >> 3), sizeof word);
  int code = static_cast<int>((word >> (r.offset & 7)) & r.mask);
  r.offset += r.width;
  return code;
}

uint32_t NewGeneration() {
  if (++Lzw.generation == 0) {
    for (uint32_t& g : Lzw.madeIn) g = 0;
    Lzw.generation = 1;
  }
  return Lzw.generation;
}

void DecodeCodes() {
  DynamicLzwState& s = Lzw;
  // Method 9's bytes go straight to the output, method 8's through the
  // RLE-90 expander.
  StartStringWindow(!s.squashed);
  uint32_t generation = NewGeneration();
  // The counters live in locals: the output is written through byte
  // pointers, which would otherwise make the compiler reload every field.
  CodeReader reader = {StartWidth, (1u << StartWidth) - 1, StartCeiling, 0, 0, false};
  s.newMember = false;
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
  auto isKnown = [&](int code) { return code < ClearCode || s.madeIn[code] == generation; };

  int priorCode = NextDynamicCode(reader, nextFreeCode);
  if (priorCode == EndOfData) return;
  int leadByte = priorCode;
  // The string of priorCode, as a walk through the table would give it,
  // stands at output position priorStart, and the output has just ended it.
  bool priorKnown = priorCode < ClearCode;
  uint64_t priorStart = 0;
  if (priorKnown) {
    Window.bytes[Window.fill++] = static_cast<uint8_t>(priorCode);
  } else if (s.squashed) {
    // Only damaged data starts with a code of 256 or more; it goes to the
    // sink as it is.
    PutCrcByte(static_cast<int16_t>(leadByte));
  } else {
    PutRleByte(static_cast<int16_t>(leadByte));
  }
  priorCode = asPriorCode(priorCode);

  int code = NextDynamicCode(reader, nextFreeCode);
  while (code != EndOfData) {
    if (code == ClearCode) {
      reader.clearPending = true;
      nextFreeCode = ClearCode;
      generation = NewGeneration();
      priorKnown = priorKnown && priorCode < ClearCode;
      code = NextDynamicCode(reader, nextFreeCode);
      if (code == EndOfData) break;
    }
    MakeRoomInWindow();
    const int codeRead = code;
    const uint64_t start = WindowPosition();
    uint8_t* to = WindowAt(start);
    if (code < ClearCode) {
      *to = static_cast<uint8_t>(code);
      Window.fill += 1;
      leadByte = code;
    } else if (code < nextFreeCode && isKnown(code) && InWindow(s.where[code])) {
      size_t n = s.length[code];
      const uint8_t* from = WindowAt(s.where[code]);
      CopyEarlier(to, from, n);
      Window.fill += n;
      leadByte = *from;
      s.where[code] = start;
    } else if (code >= nextFreeCode && priorKnown && InWindow(priorStart)) {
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
      if (code >= nextFreeCode) {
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
      if (isKnown(codeRead) && codeRead < nextFreeCode) s.where[codeRead] = start;
    }

    if (nextFreeCode < codeLimit) {
      const int made = nextFreeCode;
      s.prefixCode[made] = static_cast<int16_t>(priorCode);
      s.suffixByte[made] = static_cast<uint8_t>(leadByte);
      if (priorKnown) {
        s.madeIn[made] = generation;
        s.where[made] = priorStart;
        s.length[made] = static_cast<uint16_t>(start - priorStart + 1);
      } else {
        s.madeIn[made] = 0;
      }
      ++nextFreeCode;
      if (nextFreeCode > madeBelow) madeBelow = nextFreeCode;
    }
    priorCode = asPriorCode(codeRead);
    priorKnown = isKnown(priorCode);
    priorStart = start;
    code = NextDynamicCode(reader, nextFreeCode);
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
      WriteLine({MemberName, " packed with ", std::to_string(width), " bits, I can only handle ",
                 std::to_string(s.maxWidth)});
      EndProgram(StatusStopped);
    }
  }

  for (int i = 0; i < ClearCode; ++i) s.suffixByte[i] = static_cast<uint8_t>(i);
  // Entries of earlier members are not cleared: madeBelow hides them, and
  // entry 256, made only after a clear code, points at the unmade entry.
  s.prefixCode[ClearCode] = UnmadeCode;
  s.prefixCode[UnmadeCode] = UnmadeCode;

  s.squashed = squashed;
  DecodeCodes();
}
