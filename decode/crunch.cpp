#include "decode/crunch.h"

namespace kelpo {

namespace {

using Entry = CrunchState::Entry;

constexpr uint16_t SlotMask = CrunchTableSize - 1;
constexpr uint16_t NoPredecessor = 0xFFFF;
static_assert(CrunchStackSize <= LongestString, "a walked string must fit the window's slack");
// The table holds the 256 roots and this many added strings: every slot.
constexpr uint16_t MaxAdditions = CrunchTableSize - 256;
// A collision is resolved by probing from this far past the end of the chain.
constexpr uint16_t ProbeDistance = 101;

// At least one slot is free whenever this runs: the roots and the limited
// additions together fill the table only with the last addition.
uint16_t AddString(CrunchState& c, uint16_t pred, uint8_t foll) {
  uint16_t hashed = CrunchHash(c.newHash, pred, foll);
  uint16_t slot = hashed;
  if (!c.table[hashed].used) {
    c.chainHead[slot] = slot;
    c.chainTail[slot] = slot;
  } else {
    uint16_t head = c.chainHead[hashed];
    uint16_t end = c.chainTail[head];
    slot = (end + ProbeDistance) & SlotMask;
    while (c.table[slot].used) slot = (slot + 1) & SlotMask;
    c.next[end] = slot;
    c.chainHead[slot] = head;
    c.chainTail[head] = slot;
  }
  c.table[slot] = Entry{pred, foll, 1};
  c.next[slot] = 0;
  return slot;
}

// Adds the string that the code just decoded implies, while slots are left:
// once every slot is taken the table stays as it is for the member's rest.
// Returns the slot, or -1 when nothing was added.
int AddImpliedString(CrunchState& c) {
  if (c.entriesLeft == 0) return -1;
  --c.entriesLeft;
  return AddString(c, c.oldCode, c.finalChar);
}

// Leaves the string of newCode on the stack, first byte on top, sets
// finalChar to that first byte and returns the string's length.
int WalkCode(CrunchState& c, StringWindow& window, uint16_t newCode) {
  const Entry* table = c.table;
  uint16_t code = newCode;
  int count = 0;
  // The push that reaches the last cell stops the member, so the stack holds
  // at most 4095 bytes. Well-formed data never gets near; a cycle of
  // predecessors in damaged data ends here instead of looping.
  auto push = [&](uint8_t b) {
    c.stack[count] = b;
    if (++count == CrunchStackSize) window.StopOnStackOverflow();
  };
  if (!table[code].used) {
    // The slot that this very code fills: the previous string followed by
    // its own first byte. Damaged data that names any other free slot is
    // taken the same way, and shows in the CRC.
    push(c.finalChar);
    code = c.oldCode;
  }
  // A free slot met on the way reads predecessor 0 and goes on at slot 0, the
  // root of byte 1; a cycle of predecessors runs into the stack's limit.
  while (table[code].predecessor != NoPredecessor) {
    push(table[code].follower);
    code = table[code].predecessor;
  }
  c.finalChar = table[code].follower;
  push(c.finalChar);
  return count;
}

}  // namespace

uint16_t CrunchHash(bool newHash, uint16_t pred, uint8_t foll) {
  // 16-bit sum: a root's predecessor 0xFFFF plus byte b wraps to b - 1.
  uint32_t sum = static_cast<uint16_t>(pred + foll);
  if (newHash) return static_cast<uint16_t>((sum * 15073u) & SlotMask);
  // The middle 12 bits of the square; for 0xFFFF it takes all 32 bits.
  uint32_t u = sum | 0x800;
  return static_cast<uint16_t>(((u * u) >> 6) & SlotMask);
}

void StartCrunch(CrunchState& c, bool newHash) {
  c.newHash = newHash;
  for (Entry& entry : c.table) entry = Entry{0, 0, 0};
  for (uint16_t& link : c.next) link = 0;
  // The roots go in by ascending byte: of two colliding roots, the lower
  // byte keeps the hash slot.
  for (int b = 0; b < 256; ++b) AddString(c, NoPredecessor, static_cast<uint8_t>(b));
  c.savedNibble = -1;
  c.entriesLeft = MaxAdditions;
  c.oldCode = 0;
  c.finalChar = 0;
}

int16_t NextCrunchCode(CrunchState& c, ArchiveInput& in) {
  // Two codes in three bytes, most significant bits first.
  if (c.savedNibble < 0) {
    int16_t high = in.NextMemberByte();
    if (high == EndOfData) return EndOfData;
    int16_t middle = in.NextMemberByte();
    if (middle == EndOfData) return EndOfData;
    c.savedNibble = static_cast<int16_t>(middle & 0x0F);
    return static_cast<int16_t>((high << 4) | (middle >> 4));
  }
  int16_t low = in.NextMemberByte();
  if (low == EndOfData) return EndOfData;
  int16_t code = static_cast<int16_t>((c.savedNibble << 8) | low);
  c.savedNibble = -1;
  return code;
}

void DecodeCrunched(CrunchState& c, StringWindow& window, KnownStrings& known, ArchiveInput& in,
                    bool newHash, RleExpander* rle, OutputBuffer& out) {
  StartCrunch(c, newHash);
  window.Start(out, rle);
  const uint32_t generation = known.NewGeneration();
  KnownString* strings = known.entry;
  auto isKnown = [&](uint16_t slot) {
    const Entry& entry = c.table[slot];
    return entry.used && (entry.predecessor == NoPredecessor || strings[slot].madeIn == generation);
  };

  // Fewer than two packed bytes: no first code, and nothing to decode.
  int16_t first = NextCrunchCode(c, in);
  if (first == EndOfData) return;
  c.oldCode = static_cast<uint16_t>(first);
  c.finalChar = c.table[first].follower;
  window.bytes[window.fill++] = c.finalChar;
  // The string of oldCode, as a walk through the table would give it, stands
  // at output position priorStart, and the output has just ended it.
  bool priorKnown = isKnown(c.oldCode);
  uint64_t priorStart = 0;
  for (;;) {
    int16_t read = NextCrunchCode(c, in);
    if (read == EndOfData) break;
    const uint16_t newCode = static_cast<uint16_t>(read);
    window.MakeRoom();
    const uint64_t start = window.Position();
    uint8_t* to = window.At(start);
    const Entry& entry = c.table[newCode];
    KnownString& string = strings[newCode];
    if (entry.used && entry.predecessor == NoPredecessor) {
      *to = entry.follower;
      window.fill += 1;
      c.finalChar = entry.follower;
    } else if (entry.used && string.madeIn == generation && window.Holds(string.where)) {
      size_t n = string.length;
      const uint8_t* from = window.At(string.where);
      CopyEarlier(to, from, n);
      window.fill += n;
      c.finalChar = *from;
      string.where = start;
    } else if (!entry.used && priorKnown && window.Holds(priorStart)) {
      // The slot about to be filled: the prior string and its first byte.
      size_t n = static_cast<size_t>(start - priorStart);
      const uint8_t* from = window.At(priorStart);
      CopyEarlier(to, from, n);
      to[n] = *from;
      window.fill += n + 1;
      c.finalChar = *from;
    } else {
      int count = WalkCode(c, window, newCode);
      // The stack holds the string last byte first.
      for (int i = count - 1; i >= 0; --i) *to++ = c.stack[i];
      window.fill += static_cast<size_t>(count);
      if (isKnown(newCode)) string.where = start;
    }
    int made = AddImpliedString(c);
    if (made >= 0) {
      KnownString& madeString = strings[made];
      madeString.madeIn = priorKnown ? generation : 0;
      madeString.where = priorStart;
      madeString.length = static_cast<uint16_t>(start - priorStart + 1);
    }
    c.oldCode = newCode;
    priorKnown = isKnown(newCode);
    priorStart = start;
  }
  window.HandOn();
}

}  // namespace kelpo
