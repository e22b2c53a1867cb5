#include "decode/crunch.h"

#include "archive/archive_reader.h"
#include "decode/string_window.h"

namespace {

constexpr int TableSize = 4096;
constexpr int StackSize = 4096;
static_assert(StackSize <= LongestString, "a walked string must fit the window's slack");
constexpr uint16_t SlotMask = TableSize - 1;
constexpr uint16_t NoPredecessor = 0xFFFF;
// The table holds the 256 roots and this many added strings: every slot.
constexpr uint16_t MaxAdditions = TableSize - 256;
// A collision is resolved by probing from this far past the end of the chain.
constexpr uint16_t ProbeDistance = 101;

// Four bytes a slot, so the table that every decoded byte walks stays in the
// nearest cache; the chain links, needed only to add strings, stand apart.
struct CrunchEntry {
  // The string this one extends by one byte; NoPredecessor for a root. A
  // free slot reads 0 here and 0 as its follower.
  uint16_t predecessor;
  uint8_t follower;
  uint8_t used;
};

struct CrunchState {
  uint8_t stack[StackSize];
  // An invariant is that 0 <= stackCount < StackSize between calls.
  int16_t stackCount;
  CrunchEntry table[TableSize];
  // Next slot of each slot's collision chain; 0 ends it. Slot 0 always holds
  // the root of byte 1, filled before any link can be made, so no link ever
  // names it. Links only ever name a slot that was free, so chains have no
  // cycles.
  uint16_t next[TableSize];
  uint16_t entriesLeft;
  bool firstCode;
  uint16_t oldCode;
  // The first byte of the string decoded last.
  uint8_t finalChar;
  // -1, or the low nibble of a code pair's middle byte, waiting to become the
  // top 4 bits of the next code.
  int16_t savedNibble;
  bool newHash;
  // A slot whose madeIn is the current generation holds a string made from
  // known strings in this member; it then stands whole at output position
  // where[slot], length[slot] bytes long, in the string window. Roots are
  // known by their predecessor; every other slot is walked. A generation
  // ends with each member.
  uint32_t madeIn[TableSize];
  uint64_t where[TableSize];
  uint16_t length[TableSize];
  uint32_t generation;
};

CrunchState Crunch;

uint16_t EndOfChain(uint16_t slot) {
  while (Crunch.next[slot] != 0) slot = Crunch.next[slot];
  return slot;
}

// At least one slot is free whenever this runs: the roots and the limited
// additions together fill the table only with the last addition.
uint16_t FindSlot(uint16_t pred, uint8_t foll) {
  uint16_t hashed = CrunchHash(pred, foll);
  if (!Crunch.table[hashed].used) return hashed;
  uint16_t end = EndOfChain(hashed);
  uint16_t slot = (end + ProbeDistance) & SlotMask;
  while (Crunch.table[slot].used) slot = (slot + 1) & SlotMask;
  Crunch.next[end] = slot;
  return slot;
}

uint16_t AddString(uint16_t pred, uint8_t foll) {
  uint16_t slot = FindSlot(pred, foll);
  Crunch.table[slot] = CrunchEntry{pred, foll, 1};
  Crunch.next[slot] = 0;
  return slot;
}

void ResetCrunchTable() {
  for (CrunchEntry& entry : Crunch.table) entry = CrunchEntry{0, 0, 0};
  for (uint16_t& link : Crunch.next) link = 0;
  // The roots go in by ascending byte: of two colliding roots, the lower
  // byte keeps the hash slot.
  for (int b = 0; b < 256; ++b) AddString(NoPredecessor, static_cast<uint8_t>(b));
  Crunch.savedNibble = -1;
}

// Pushes b on the stack whose height the caller keeps in count, so that the
// walk over a long string keeps it in a register.
inline void PushCrunchByte(int& count, uint8_t b) {
  Crunch.stack[count] = b;
  // The push that reaches the last cell stops the run, so the stack holds
  // at most 4095 bytes. Well-formed data never gets near; a cycle of
  // predecessors in damaged data ends here instead of looping.
  if (++count == StackSize) StopOnStackOverflow();
}

inline int16_t PopCrunchByte() {
  if (Crunch.stackCount <= 0) return EndOfData;
  return Crunch.stack[--Crunch.stackCount];
}

}  // namespace

uint16_t CrunchHash(uint16_t pred, uint8_t foll) {
  // 16-bit sum: a root's predecessor 0xFFFF plus byte b wraps to b - 1.
  uint32_t sum = static_cast<uint16_t>(pred + foll);
  if (Crunch.newHash) return static_cast<uint16_t>((sum * 15073u) & SlotMask);
  // The middle 12 bits of the square; for 0xFFFF it takes all 32 bits.
  uint32_t u = sum | 0x800;
  return static_cast<uint16_t>(((u * u) >> 6) & SlotMask);
}

CrunchSlotView ViewCrunchSlot(uint16_t slot) {
  const CrunchEntry& entry = Crunch.table[slot & SlotMask];
  return {entry.used != 0, Crunch.next[slot & SlotMask], entry.predecessor, entry.follower};
}

int16_t NextCrunchCode() {
  // Two codes in three bytes, most significant bits first.
  if (Crunch.savedNibble < 0) {
    int16_t high = NextMemberByte();
    if (high == EndOfData) return EndOfData;
    int16_t middle = NextMemberByte();
    if (middle == EndOfData) return EndOfData;
    Crunch.savedNibble = static_cast<int16_t>(middle & 0x0F);
    return static_cast<int16_t>((high << 4) | (middle >> 4));
  }
  int16_t low = NextMemberByte();
  if (low == EndOfData) return EndOfData;
  int16_t code = static_cast<int16_t>((Crunch.savedNibble << 8) | low);
  Crunch.savedNibble = -1;
  return code;
}

void InitCrunch(int16_t hashSelector) {
  Crunch.newHash = hashSelector == 1;
  Crunch.stackCount = 0;
  ResetCrunchTable();
  Crunch.entriesLeft = MaxAdditions;
  Crunch.firstCode = true;
  Crunch.oldCode = 0;
  Crunch.finalChar = 0;
}

namespace {

// Reads the next code and leaves its string on the stack, first byte on top,
// adding the string that the code implies. False when no code is left.
// Leaves the string of newCode on the stack, first byte on top, and sets
// finalChar to that first byte.
void WalkCode(uint16_t newCode) {
  const CrunchEntry* table = Crunch.table;
  uint16_t code = newCode;
  int count = 0;
  if (!table[code].used) {
    // The slot that this very call fills below: the previous string followed
    // by its own first byte. Damaged data that names any other free slot is
    // taken the same way, and shows in the CRC.
    PushCrunchByte(count, Crunch.finalChar);
    code = Crunch.oldCode;
  }
  // A free slot met on the way reads predecessor 0 and goes on at slot 0, the
  // root of byte 1; a cycle of predecessors runs into the stack's limit.
  while (table[code].predecessor != NoPredecessor) {
    PushCrunchByte(count, table[code].follower);
    code = table[code].predecessor;
  }
  Crunch.finalChar = table[code].follower;
  PushCrunchByte(count, Crunch.finalChar);
  Crunch.stackCount = static_cast<int16_t>(count);
}

// Adds the string that the code just decoded implies, while slots are left:
// once every slot is taken the table stays as it is for the member's rest.
// Returns the slot, or -1 when nothing was added.
int AddImpliedString() {
  if (Crunch.entriesLeft == 0) return -1;
  --Crunch.entriesLeft;
  return AddString(Crunch.oldCode, Crunch.finalChar);
}

// Reads the next code and leaves its string on the stack, first byte on top,
// adding the string that the code implies. False when no code is left.
bool ExpandNextCode() {
  int16_t read = NextCrunchCode();
  if (read == EndOfData) return false;
  WalkCode(static_cast<uint16_t>(read));
  AddImpliedString();
  Crunch.oldCode = static_cast<uint16_t>(read);
  return true;
}

inline bool IsKnown(uint16_t slot) {
  const CrunchEntry& entry = Crunch.table[slot];
  return entry.used && (entry.predecessor == NoPredecessor || Crunch.madeIn[slot] == Crunch.generation);
}

}  // namespace

int16_t NextCrunchedByte() {
  if (Crunch.firstCode) {
    Crunch.firstCode = false;
    int16_t first = NextCrunchCode();
    // Fewer than two packed bytes: no first code, and nothing to decode.
    if (first == EndOfData) return EndOfData;
    Crunch.oldCode = static_cast<uint16_t>(first);
    Crunch.finalChar = Crunch.table[first].follower;
    return Crunch.finalChar;
  }
  if (Crunch.stackCount != 0) return PopCrunchByte();
  if (!ExpandNextCode()) return EndOfData;
  return PopCrunchByte();
}

void DecodeCrunched(bool runLength) {
  CrunchState& c = Crunch;
  StartStringWindow(runLength);
  if (++c.generation == 0) {
    for (uint32_t& g : c.madeIn) g = 0;
    c.generation = 1;
  }
  int16_t first = NextCrunchedByte();
  if (first == EndOfData) return;
  Window.bytes[Window.fill++] = static_cast<uint8_t>(first);
  // The string of oldCode, as a walk through the table would give it, stands
  // at output position priorStart, and the output has just ended it.
  bool priorKnown = IsKnown(c.oldCode);
  uint64_t priorStart = 0;
  for (;;) {
    int16_t read = NextCrunchCode();
    if (read == EndOfData) break;
    const uint16_t newCode = static_cast<uint16_t>(read);
    MakeRoomInWindow();
    const uint64_t start = WindowPosition();
    uint8_t* to = WindowAt(start);
    const CrunchEntry& entry = c.table[newCode];
    if (entry.used && entry.predecessor == NoPredecessor) {
      *to = entry.follower;
      Window.fill += 1;
      c.finalChar = entry.follower;
    } else if (entry.used && c.madeIn[newCode] == c.generation && InWindow(c.where[newCode])) {
      size_t n = c.length[newCode];
      const uint8_t* from = WindowAt(c.where[newCode]);
      CopyEarlier(to, from, n);
      Window.fill += n;
      c.finalChar = *from;
      c.where[newCode] = start;
    } else if (!entry.used && priorKnown && InWindow(priorStart)) {
      // The slot about to be filled: the prior string and its first byte.
      size_t n = static_cast<size_t>(start - priorStart);
      const uint8_t* from = WindowAt(priorStart);
      CopyEarlier(to, from, n);
      to[n] = *from;
      Window.fill += n + 1;
      c.finalChar = *from;
    } else {
      WalkCode(newCode);
      // The stack holds the string last byte first.
      for (int i = c.stackCount - 1; i >= 0; --i) *to++ = c.stack[i];
      Window.fill += static_cast<size_t>(c.stackCount);
      c.stackCount = 0;
      if (IsKnown(newCode)) c.where[newCode] = start;
    }
    int made = AddImpliedString();
    if (made >= 0) {
      c.madeIn[made] = priorKnown ? c.generation : 0;
      c.where[made] = priorStart;
      c.length[made] = static_cast<uint16_t>(start - priorStart + 1);
    }
    c.oldCode = newCode;
    priorKnown = IsKnown(newCode);
    priorStart = start;
  }
  HandOnWindow();
}
