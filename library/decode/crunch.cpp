// The crunched decoder of methods 5 to 7: the hashed string table, its 12-bit
// code reader, and the strings written out through the shared window.
#include "library/decode/crunch.h"

#include <algorithm>
#include <cstring>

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

// Leaves the string of newCode on the stack, first byte on top, sets
// finalChar to that first byte and returns the string's length.
int WalkCode(CrunchState& c, StringWindow& window, size_t fill, uint16_t newCode) {
  const Entry* table = c.table;
  uint16_t code = newCode;
  int count = 0;
  // The push that reaches the last cell stops the member, so the stack holds
  // at most 4095 bytes. Well-formed data never gets near; a cycle of
  // predecessors in damaged data ends here instead of looping.
  auto push = [&](uint8_t b) {
    c.stack[count] = b;
    if (++count == CrunchStackSize) {
      window.fill = fill;
      window.StopOnStackOverflow();
    }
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

// Keeps the bytes from the next code on and reads more of the member's
// packed data after them.
void Refill(CrunchState& c, ArchiveInput& in) {
  size_t from = c.inputBit >> 3;
  std::memmove(c.input, c.input + from, c.inputBytes - from);
  c.inputBytes -= from;
  c.inputBit &= 7;
  while (c.inputBytes < CrunchInputSize && !c.inputEnded) {
    size_t got = in.ReadMemberBlock(c.input + c.inputBytes, CrunchInputSize - c.inputBytes);
    if (got == 0) c.inputEnded = true;
    c.inputBytes += got;
  }
}

// The input is refilled once fewer bytes than this are left.
constexpr size_t RefillBelow = 256;

// How many whole codes can be read now, after a refill when few are left.
size_t CodesReady(CrunchState& c, ArchiveInput& in) {
  if (!c.inputEnded && c.inputBit + RefillBelow * 8 > c.inputBytes * 8) Refill(c, in);
  size_t bits = c.inputBytes * 8;
  return c.inputBit + 12 <= bits ? (bits - c.inputBit) / 12 : 0;
}

// The 12-bit code at bit `bit` of input, most significant bits first: two
// codes in three bytes.
[[gnu::always_inline]] inline uint16_t CodeAt(const uint8_t* input, size_t bit) {
  const uint8_t* p = input + (bit >> 3);
  uint32_t pair = (static_cast<uint32_t>(p[0]) << 8) | p[1];
  return static_cast<uint16_t>((pair >> (4 - (bit & 7))) & 0xFFF);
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
  c.entriesLeft = MaxAdditions;
  c.oldCode = 0;
  c.finalChar = 0;
  c.inputBit = 0;
  c.inputBytes = 0;
  c.inputEnded = false;
}

int16_t NextCrunchCode(CrunchState& c, ArchiveInput& in) {
  if (CodesReady(c, in) == 0) return EndOfData;
  uint16_t code = CodeAt(c.input, c.inputBit);
  c.inputBit += 12;
  return static_cast<int16_t>(code);
}

namespace {

// One member's decoding, once its first code is out. The hot loops copy the
// fields they use into locals: the output is written through byte pointers,
// which would otherwise make the compiler reload every field after every
// store.
class Decoder {
 public:
  Decoder(CrunchState& c, StringWindow& window, KnownStrings& known, ArchiveInput& in)
      : c_(c), window_(window), w_(window.bytes), records_(known.entry), in_(in) {}

  void Start(uint16_t first);
  // Decodes codes to the member's end (true), or until the output pauses
  // (false); a later Run goes on from there.
  bool Run();
  StringWindow& window() { return window_; }

 private:
  // Codes while the table still grows, and once it is full.
  void AddingCodes(size_t count);
  void FullTableCodes(size_t count);
  // A code whose string the loops above cannot copy from its record.
  void TakeCode(uint16_t code);
  // Adds the string that the code just decoded implies, while slots are
  // left, and the record of where it stands.
  void AddImplied() {
    if (c_.entriesLeft == 0) return;
    --c_.entriesLeft;
    uint16_t slot = AddString(c_, c_.oldCode, c_.finalChar);
    records_[slot] = priorKnown_ ? StringRecord{static_cast<uint32_t>(priorAt_), static_cast<uint32_t>(priorLength_ + 1)}
                                 : StringRecord{0, 0};
  }

  CrunchState& c_;
  StringWindow& window_;
  uint8_t* const w_;
  StringRecord* const records_;
  ArchiveInput& in_;
  // Set when the walk of oldCode's string gives exactly what the output
  // holds for it, at window offset priorAt_, priorLength_ bytes; it always
  // does for well-formed data.
  bool priorKnown_ = false;
  size_t priorAt_ = 0;
  size_t priorLength_ = 0;
  // Where the next string goes; in window_.fill between the loops.
  size_t fill_ = 0;
};

void Decoder::Start(uint16_t first) {
  // A free slot reads no record: its string is walked or made of the prior
  // string. A root's one byte stands in the window's literal area.
  for (int slot = 0; slot < CrunchTableSize; ++slot) {
    const Entry& e = c_.table[slot];
    records_[slot] = e.used ? StringRecord{e.follower, 1} : StringRecord{0, 0};
  }
  fill_ = window_.fill;
  c_.oldCode = first;
  c_.finalChar = c_.table[first].follower;
  w_[fill_] = c_.finalChar;
  // Only roots and free slots are there yet.
  priorKnown_ = c_.table[first].used;
  priorAt_ = fill_;
  priorLength_ = 1;
  fill_ += 1;
}

void Decoder::TakeCode(uint16_t code) {
  const size_t start = fill_;
  uint8_t* to = w_ + start;
  const Entry& entry = c_.table[code];
  const bool wasFree = !entry.used;
  size_t length;
  bool known;
  if (!entry.used && priorKnown_) {
    // A free slot: the prior string and its own first byte.
    *to = w_[priorAt_];
    CopyString(to, w_ + priorAt_, priorLength_ + 1);
    length = priorLength_ + 1;
    c_.finalChar = *to;
    known = false;
  } else if (entry.used && entry.predecessor == NoPredecessor) {
    // A root whose record went stale with the window.
    *to = entry.follower;
    length = 1;
    c_.finalChar = entry.follower;
    known = true;
  } else {
    known = entry.used && records_[code].at == StaleAt;
    int count = WalkCode(c_, window_, fill_, code);
    // The stack holds the string last byte first.
    for (int i = 0; i < count; ++i) to[i] = c_.stack[count - 1 - i];
    length = static_cast<size_t>(count);
  }
  fill_ += length;
  AddImplied();
  // The free slot that the prior string and its first byte fill is known
  // when the prior string is.
  if (wasFree) known = priorKnown_ && entry.used;
  if (known) records_[code] = {static_cast<uint32_t>(start), static_cast<uint32_t>(length)};
  c_.oldCode = code;
  priorKnown_ = known;
  priorAt_ = start;
  priorLength_ = length;
}

void Decoder::AddingCodes(size_t count) {
  const uint8_t* const input = c_.input;
  uint8_t* const w = w_;
  StringRecord* const records = records_;
  const size_t limit = window_.Limit();
  size_t bit = c_.inputBit;
  size_t fill = fill_;
  uint16_t old = c_.oldCode;
  bool priorKnown = priorKnown_;
  size_t priorAt = priorAt_;
  size_t priorLength = priorLength_;
  int slow = -1;
  bool decoded = false;
  while (count != 0) {
    const uint16_t code = CodeAt(input, bit);
    bit += 12;
    --count;
    const StringRecord r = records[code];
    if (r.length == 0) {
      slow = code;
      break;
    }
    uint8_t* to = w + fill;
    const uint8_t* from = w + r.at;
    const uint8_t lead = *from;
    CopyString(to, from, r.length);
    records[code].at = static_cast<uint32_t>(fill);
    --c_.entriesLeft;
    uint16_t slot = AddString(c_, old, lead);
    records[slot] = priorKnown ? StringRecord{static_cast<uint32_t>(priorAt), static_cast<uint32_t>(priorLength + 1)}
                               : StringRecord{0, 0};
    old = code;
    priorKnown = true;
    priorAt = fill;
    priorLength = r.length;
    decoded = true;
    fill += r.length;
    if (fill >= limit) break;
  }
  c_.inputBit = bit;
  if (decoded) {
    c_.oldCode = old;
    c_.finalChar = w[priorAt];
    priorKnown_ = priorKnown;
    priorAt_ = priorAt;
    priorLength_ = priorLength;
  }
  fill_ = fill;
  if (slow >= 0) TakeCode(static_cast<uint16_t>(slow));
}

void Decoder::FullTableCodes(size_t count) {
  // Every slot is used, so every code has a string and none is added.
  const uint8_t* const input = c_.input;
  uint8_t* const w = w_;
  StringRecord* const records = records_;
  const size_t limit = window_.Limit();
  const size_t startFill = fill_;
  size_t bit = c_.inputBit;
  size_t fill = startFill;
  int slow = -1;
  // Copies one code's string; false for a code the slow path must take.
  auto take = [&](uint32_t code) {
    if (CopyKnownString(w, records, code, fill)) return true;
    slow = static_cast<int>(code);
    return false;
  };
  bool going = true;
  if ((bit & 7) != 0 && count != 0) {
    // The second code of a pair.
    --count;
    going = take(CodeAt(input, bit)) && fill < limit;
    bit += 12;
  }
  // Then two codes from each three bytes, the output checked once a pair.
  static_assert(StringsPerCheck >= 2, "a whole pair between checks");
  while (going && count >= 2 && fill < limit) {
    uint32_t pair;
    std::memcpy(&pair, input + (bit >> 3), sizeof pair);
    pair = __builtin_bswap32(pair) >> 8;
    if (!take(pair >> 12)) {
      bit += 12;
      going = false;
      break;
    }
    bit += 24;
    count -= 2;
    going = take(pair & 0xFFF);
  }
  if (going && count != 0 && fill < limit) {
    take(CodeAt(input, bit));
    bit += 12;
  }
  c_.inputBit = bit;
  if (fill != startFill) {
    // The last string copied here ends the output; its code came before
    // the one that stopped the loop, if any.
    const size_t at = bit - (slow >= 0 ? 24 : 12);
    const uint16_t last = CodeAt(input, at);
    const size_t length = records[last].length;
    c_.oldCode = last;
    priorKnown_ = true;
    priorAt_ = fill - length;
    priorLength_ = length;
    c_.finalChar = w[priorAt_];
  }
  fill_ = fill;
  if (slow >= 0) TakeCode(static_cast<uint16_t>(slow));
}

bool Decoder::Run() {
  for (;;) {
    if (fill_ >= window_.Limit()) {
      window_.fill = fill_;
      size_t drop = window_.HandOnAndSlide(records_, CrunchTableSize);
      fill_ = window_.fill;
      priorAt_ -= drop;
      if (window_.out->PauseWanted()) return false;
    }
    size_t count = CodesReady(c_, in_);
    if (count == 0) break;
    if (c_.entriesLeft > 0) {
      AddingCodes(std::min(count, static_cast<size_t>(c_.entriesLeft)));
    } else {
      FullTableCodes(count);
    }
  }
  window_.fill = fill_;
  window_.HandOn();
  return true;
}

}  // namespace

bool DecodeCrunched(CrunchState& c, StringWindow& window, KnownStrings& known, ArchiveInput& in, bool newHash,
                    RleExpander* rle, OutputBuffer& out, PausedDecode& paused) {
  StartCrunch(c, newHash);
  window.Start(out, rle);
  // Fewer than two packed bytes: no first code, and nothing to decode.
  int16_t first = NextCrunchCode(c, in);
  if (first == EndOfData) return true;
  Decoder& decoder = paused.Start<Decoder>(c, window, known, in);
  decoder.Start(static_cast<uint16_t>(first));
  return decoder.Run();
}

bool GoOnCrunched(PausedDecode& paused) {
  Decoder& decoder = paused.Running<Decoder>();
  decoder.window().out->GoOn();
  return decoder.Run();
}

}  // namespace kelpo
