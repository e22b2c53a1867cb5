#include "decode/crunch.h"

#include "archive/archive_reader.h"
#include "main/stops.h"

namespace {

constexpr int TableSize = 4096;
constexpr int StackSize = 4096;
constexpr uint16_t SlotMask = TableSize - 1;
constexpr uint16_t NoPredecessor = 0xFFFF;
// The table holds the 256 roots and this many added strings: every slot.
constexpr uint16_t MaxAdditions = TableSize - 256;
// A collision is resolved by probing from this far past the end of the chain.
constexpr uint16_t ProbeDistance = 101;

struct CrunchEntry {
  uint8_t used;
  // Next slot of this slot's collision chain; 0 ends it. Slot 0 always holds
  // the root of byte 1, filled before any link can be made, so no link ever
  // names it. Links only ever name a slot that was free, so chains have no
  // cycles.
  uint16_t next;
  // The string this one extends by one byte; NoPredecessor for a root. A
  // free slot reads 0 here and 0 as its follower.
  uint16_t predecessor;
  uint8_t follower;
};

struct CrunchState {
  uint8_t stack[StackSize];
  // An invariant is that 0 <= stackCount < StackSize between calls.
  int16_t stackCount;
  CrunchEntry table[TableSize];
  uint16_t entriesLeft;
  bool firstCode;
  uint16_t oldCode;
  // The first byte of the string decoded last.
  uint8_t finalChar;
  // -1, or the low nibble of a code pair's middle byte, waiting to become the
  // top 4 bits of the next code.
  int16_t savedNibble;
  bool newHash;
};

CrunchState Crunch;

uint16_t EndOfChain(uint16_t slot) {
  while (Crunch.table[slot].next != 0) slot = Crunch.table[slot].next;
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
  Crunch.table[end].next = slot;
  return slot;
}

void AddString(uint16_t pred, uint8_t foll) {
  CrunchEntry& entry = Crunch.table[FindSlot(pred, foll)];
  entry.used = 1;
  entry.next = 0;
  entry.predecessor = pred;
  entry.follower = foll;
}

void ResetCrunchTable() {
  for (CrunchEntry& entry : Crunch.table) entry = CrunchEntry{0, 0, 0, 0};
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
  if (++count == StackSize) FatalStop("Stack overflow");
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
  return {entry.used != 0, entry.next, entry.predecessor, entry.follower};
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

  int16_t read = NextCrunchCode();
  if (read == EndOfData) return EndOfData;
  const uint16_t newCode = static_cast<uint16_t>(read);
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

  // Once every slot is taken the table stays as it is for the member's rest.
  if (Crunch.entriesLeft != 0) {
    AddString(Crunch.oldCode, Crunch.finalChar);
    --Crunch.entriesLeft;
  }
  Crunch.oldCode = newCode;
  return PopCrunchByte();
}
