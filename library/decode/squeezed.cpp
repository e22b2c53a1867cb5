// The squeezed decoder of method 4: reading and checking the decode tree,
// then walking it over the member's bits through a lookup table.
#include "library/decode/squeezed.h"

#include <cstring>

namespace kelpo {

namespace {

using DecodeNode = SqueezedState::DecodeNode;

constexpr int EndSymbol = 256;
constexpr int16_t EndLeaf = -(EndSymbol + 1);
constexpr int Marker = RleExpander::RunMarker;
constexpr unsigned MaxTableBits = SqueezedMaxTableBits;

// A table entry is what the next tableBits bits of the stream start with,
// in 32 bits, so that a table of 4,096 entries takes half of a 32 KiB data
// cache. Entries of 64 bits with up to six literals were no faster on text,
// whose codes seldom leave room for a fourth in 12 bits.
//
// A plain entry holds the literals (byte values other than the run marker)
// whose codes follow one another from the first bit, as many as fit in the
// bits and in the entry, at least one:
//   bits 0-5    the bits of all of these codes together, so that the bit
//               accumulator shifts by the entry itself
//   bits 6-7    how many literals there are, 1 to 3
//   bits 8-31   the literals, the first in bits 8-15
// A special entry, with 0 in bits 6-7, stands for one value that is no
// literal, which the careful path takes: the run marker, the end symbol or
// a value above 256, or a code longer than tableBits.
//   bits 0-5    the bits of the code, or tableBits for a node
//   bits 8-23   the value, or the node that the walk over all tableBits bits
//               reaches
//   bit 24      set for such a node
using Entry = uint32_t;
constexpr int CountShift = 6;
constexpr Entry CountMask = Entry{3} << CountShift;
constexpr Entry NodeFlag = Entry{1} << 24;
constexpr size_t MaxLiterals = 3;
static_assert(MaxTableBits <= 14, "four table entries must fit in the 56 bits of a refill");

constexpr unsigned EntryBits(Entry e) { return e & 63; }
constexpr size_t LiteralCount(Entry e) { return (e >> CountShift) & 3; }
constexpr bool IsSpecial(Entry e) { return (e & CountMask) == 0; }

Entry LeafEntry(int symbol, unsigned bits) {
  if (symbol < 256 && symbol != Marker) return bits | Entry{1} << CountShift | static_cast<Entry>(symbol) << 8;
  return bits | static_cast<Entry>(symbol) << 8;
}

Entry NodeEntry(int16_t node, unsigned tableBits) { return tableBits | NodeFlag | static_cast<Entry>(node) << 8; }

// The table costs time in proportion to its entries, which a short member
// would not repay: a 12-bit table took about 40 us a member, where all the
// rest of extracting a 100-byte member took 12 us. One entry per 4 bytes of
// packed data beat one per byte and one per 2 bytes on 1,500-byte members
// of text, and left members of 100 and 15,000 bytes no slower than before.
unsigned TableBitsFor(uint32_t packedBytes) {
  unsigned bits = 8;
  while (bits < MaxTableBits && (uint32_t{1} << bits) < packedBytes / 4) ++bits;
  return bits;
}

// A signed 16-bit field, least significant byte first. The tree is part of
// the member's packed data, so a member too short to hold it is damaged.
int16_t NextTreeField(ArchiveInput& in) {
  int16_t low = in.NextMemberByte();
  if (low == EndOfData) Fail(Outcome::InvalidTree);
  int16_t high = in.NextMemberByte();
  if (high == EndOfData) Fail(Outcome::InvalidTree);
  return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

void ReadTree(SqueezedState& s, ArchiveInput& in) {
  int16_t count = NextTreeField(in);
  if (count < 0 || count > SqueezedMaxNodeCount) Fail(Outcome::InvalidTree);
  s.nodeCount = count;
  // A tree with no nodes decodes its first bit to the end of the data.
  s.tree[0].branch[0] = EndLeaf;
  s.tree[0].branch[1] = EndLeaf;
  for (int16_t i = 0; i < count; ++i) {
    s.tree[i].branch[0] = NextTreeField(in);
    s.tree[i].branch[1] = NextTreeField(in);
  }
  // Checked once here, so that the walk needs no test per step. A cycle is
  // harmless: every step consumes a bit, and the bits end with the member.
  for (int16_t i = 0; i < count; ++i) {
    for (int16_t v : s.tree[i].branch) {
      if (v >= count) Fail(Outcome::InvalidTree);
    }
  }
}

void BuildTable(SqueezedState& s, unsigned tableBits) {
  s.tableBits = tableBits;
  Entry* table = s.table;
  // First the first code of every pattern: each leaf within tableBits of the
  // root fills the entries whose bits start with its code, and each path
  // still inside the tree after tableBits bits marks its node. The walk is
  // bounded by depth, not by the tree, so a cycle ends it all the same; it
  // holds at most one pending node per depth and one more.
  struct Pending {
    int16_t node;
    unsigned depth;
    unsigned code;
  };
  Pending pending[MaxTableBits + 1];
  int held = 0;
  pending[held++] = {0, 0, 0};
  while (held > 0) {
    Pending at = pending[--held];
    for (unsigned bit = 0; bit < 2; ++bit) {
      int16_t next = s.tree[at.node].branch[bit];
      unsigned code = at.code | bit << at.depth;
      unsigned depth = at.depth + 1;
      if (next < 0) {
        Entry e = LeafEntry(-(next + 1), depth);
        for (unsigned high = 0; high < 1u << (tableBits - depth); ++high) table[code | high << depth] = e;
      } else if (depth == tableBits) {
        table[code] = NodeEntry(next, tableBits);
      } else {
        pending[held++] = {next, depth, code};
      }
    }
  }
  // Then the literals that follow the first in the same bits. The entry of
  // the bits after a code has a smaller index, so going down from the top,
  // it still holds its first code alone.
  for (unsigned pattern = 1u << tableBits; pattern-- > 0;) {
    Entry e = table[pattern];
    if (IsSpecial(e)) continue;
    unsigned used = EntryBits(e);
    Entry literals = e & 0xFF00;
    size_t n = 1;
    while (n < MaxLiterals && used < tableBits) {
      Entry next = table[pattern >> used];
      if (IsSpecial(next) || EntryBits(next) > tableBits - used) break;
      literals |= (next & 0xFF00) << (8 * n);
      ++n;
      used += EntryBits(next);
    }
    table[pattern] = used | static_cast<Entry>(n) << CountShift | literals;
  }
}

// Decodes one member's codes, expanding the run-length form straight into
// the output buffer. The common case, a stretch of literals, goes through
// the fast loop of Run: four table entries per refill of the bit
// accumulator, each stored whole, with no test per byte; the slack it needs
// is kept in the input buffer, in the output room and in the stage. All the
// rest, one value at a time, goes through Step.
class Decoder {
 public:
  Decoder(const SqueezedState& s, ArchiveInput& in, RleExpander& rle, OutputBuffer& out)
      : table_(s.table),
        mask_((uint64_t{1} << s.tableBits) - 1),
        tree_(s.tree),
        in_(in),
        rle_(rle),
        out_(out),
        last_(rle.LastLiteral()) {
    Acquire();
  }

  // Decodes to the end symbol or the data's end (true), or until the
  // output pauses (false); a later Run goes on from there.
  bool Run();
  OutputBuffer& out() { return out_; }

 private:
  // Bytes of input kept at once, and of the output space that the fast loop
  // needs: four entries of up to MaxLiterals, each stored as 4 bytes.
  static constexpr size_t InputBytes = 16384;
  static constexpr size_t OutputSlack = 32;
  static constexpr size_t StageBytes = 512;
  static_assert(3 * MaxLiterals + 4 <= OutputSlack);

  // Fills the accumulator to at least 57 bits, or with all that is left.
  void Refill();
  // Moves the unread input to the front of the buffer and reads more after
  // it, unless the member's data has ended.
  void ReadMore();
  // The next value of the stream; false when the data ends before it does.
  bool NextValue(int& value);
  // One value, or a marker and its count, with every check; false at the end
  // symbol or at the end of the data.
  bool Step();
  // Hands on the bytes written and finds space for more.
  void Drain();
  void Acquire();
  // Puts k copies of the last literal.
  void Repeat(size_t k);
  void Finish();

  const Entry* table_;
  uint64_t mask_;
  const DecodeNode* tree_;
  ArchiveInput& in_;
  RleExpander& rle_;
  OutputBuffer& out_;

  // Bit 0 is the next bit of the stream. Above the first `available` bits,
  // the accumulator holds either zeros or the very bits that follow, so
  // that loading them again changes nothing. An invariant is that
  // available <= 63.
  uint64_t bits_ = 0;
  unsigned available_ = 0;
  // The input buffer holds unread bytes from position_ to count_.
  size_t position_ = 0;
  size_t count_ = 0;
  bool dataLeft_ = true;

  // Output goes to write_, below limit_, in the output buffer's room or, when
  // that is too short for the fast loop, in the stage. mark_ is where the
  // last run or escaped marker ended: a literal written after it is the one
  // a run repeats, otherwise last_ is.
  uint8_t* base_ = nullptr;
  uint8_t* write_ = nullptr;
  uint8_t* limit_ = nullptr;
  uint8_t* mark_ = nullptr;
  bool staged_ = false;
  uint8_t last_;
  bool afterMarker_ = false;

  uint8_t input_[InputBytes];
  uint8_t stage_[StageBytes];
};

void Decoder::Refill() {
  if (count_ - position_ >= 8) {
    // As many whole bytes as fit, from one unaligned load.
    uint64_t word;
    std::memcpy(&word, input_ + position_, 8);
    bits_ |= word << available_;
    position_ += (63 - available_) >> 3;
    available_ |= 56;
    return;
  }
  while (available_ <= 56) {
    if (position_ == count_) {
      if (!dataLeft_) return;
      ReadMore();
      continue;
    }
    bits_ |= static_cast<uint64_t>(input_[position_++]) << available_;
    available_ += 8;
  }
}

void Decoder::ReadMore() {
  size_t left = count_ - position_;
  std::memmove(input_, input_ + position_, left);
  size_t got = in_.ReadMemberBlock(input_ + left, InputBytes - left);
  position_ = 0;
  count_ = left + got;
  if (got == 0) dataLeft_ = false;
}

bool Decoder::NextValue(int& value) {
  Refill();
  Entry e = table_[bits_ & mask_];
  unsigned n = EntryBits(e);
  if (!IsSpecial(e) && LiteralCount(e) > 1) {
    // The entry holds the first code's value but not its length, which the
    // walk from the root finds within tableBits steps.
    n = 0;
    for (int16_t node = 0; node >= 0; ++n) node = tree_[node].branch[(bits_ >> n) & 1];
  }
  // A code that the data cuts short is dropped. A node entry's code is
  // longer than tableBits, so it is cut short when fewer bits are left.
  if (n > available_) return false;
  bits_ >>= n;
  available_ -= n;
  if (!IsSpecial(e)) {
    value = static_cast<int>((e >> 8) & 0xFF);
    return true;
  }
  int16_t node = static_cast<int16_t>(e >> 8);
  if (!(e & NodeFlag)) {
    value = node;
    return true;
  }
  while (node >= 0) {
    if (available_ == 0) {
      Refill();
      if (available_ == 0) return false;
    }
    node = tree_[node].branch[bits_ & 1];
    bits_ >>= 1;
    --available_;
  }
  value = -(node + 1);
  return true;
}

bool Decoder::Step() {
  if (static_cast<size_t>(limit_ - write_) < OutputSlack) Drain();
  int value;
  if (!NextValue(value) || value == EndSymbol) return false;
  if (value != Marker) {
    // A literal, or a value above 256, which keeps its low 8 bits.
    *write_++ = static_cast<uint8_t>(value);
    return true;
  }
  int count;
  if (!NextValue(count) || count == EndSymbol) {
    afterMarker_ = true;
    return false;
  }
  // The literal that a run repeats is taken before mark_ moves past it.
  if (write_ != mark_) last_ = write_[-1];
  if (count == 0) {
    // An escaped 0x90 is never the byte that a run repeats.
    *write_++ = Marker;
    mark_ = write_;
    return true;
  }
  Repeat(static_cast<size_t>(count - 1));
  mark_ = write_;
  return true;
}

void Decoder::Repeat(size_t k) {
  if (static_cast<size_t>(limit_ - write_) >= k + RleExpander::RunSlack) {
    RleExpander::FillRoom(write_, last_, k);
    write_ += k;
    return;
  }
  Drain();
  RleExpander::Fill(out_, last_, k);
  Acquire();
}

void Decoder::Drain() {
  if (write_ != mark_) last_ = write_[-1];
  size_t n = static_cast<size_t>(write_ - base_);
  if (staged_) {
    out_.PutBytes(stage_, n);
  } else {
    out_.Commit(n);
  }
  Acquire();
}

void Decoder::Acquire() {
  uint8_t* room;
  size_t space = out_.Room(room);
  staged_ = space < 2 * OutputSlack;
  base_ = staged_ ? stage_ : room;
  limit_ = staged_ ? stage_ + StageBytes : room + space;
  write_ = base_;
  mark_ = base_;
}

void Decoder::Finish() {
  Drain();
  rle_.Resume(last_, afterMarker_);
}

bool Decoder::Run() {
  for (;;) {
    if (out_.PauseWanted()) return false;
    // The fast loop, on locals that nothing else can reach, so that they
    // stay in registers.
    const Entry* table = table_;
    const uint64_t mask = mask_;
    const uint8_t* input = input_;
    uint64_t bits = bits_;
    unsigned available = available_;
    size_t position = position_;
    size_t fastEnd = count_ >= 8 ? count_ - 8 : 0;
    uint8_t* write = write_;
    uint8_t* fastLimit = limit_ - OutputSlack;
    if (count_ >= 8) {
      while (position <= fastEnd && write <= fastLimit) {
        uint64_t word;
        std::memcpy(&word, input + position, 8);
        bits |= word << available;
        position += (63 - available) >> 3;
        available |= 56;
        // Each of the four takes at most tableBits of the 56 bits refilled.
        auto literals = [&] {
          Entry e = table[bits & mask];
          if (IsSpecial(e)) return false;
          Entry bytes = e >> 8;
          std::memcpy(write, &bytes, 4);
          write += LiteralCount(e);
          bits >>= EntryBits(e);
          available -= EntryBits(e);
          return true;
        };
        if (!literals() || !literals() || !literals() || !literals()) break;
      }
    }
    bits_ = bits;
    available_ = available;
    position_ = position;
    write_ = write;

    if (static_cast<size_t>(limit_ - write_) < OutputSlack) {
      Drain();
      continue;
    }
    if (count_ - position_ < 8 && dataLeft_) {
      ReadMore();
      if (count_ - position_ >= 8) continue;
    }
    if (!Step()) break;
  }
  Finish();
  return true;
}

}  // namespace

bool DecodeSqueezed(SqueezedState& state, ArchiveInput& in, RleExpander& rle, OutputBuffer& out,
                    PausedDecode& paused) {
  ReadTree(state, in);
  BuildTable(state, TableBitsFor(in.packedLeft));
  // Reading ahead of the end symbol is harmless: whatever is left of the
  // member is skipped anyway.
  return paused.Start<Decoder>(state, in, rle, out).Run();
}

bool GoOnSqueezed(PausedDecode& paused) {
  Decoder& decoder = paused.Running<Decoder>();
  decoder.out().GoOn();
  return decoder.Run();
}

}  // namespace kelpo
