#include "decode/squeezed.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "decode/rle90.h"
#include "main/program_run.h"
#include "main/stops.h"

namespace {

// A branch v >= 0 leads to node v; v < 0 is a leaf holding the symbol
// -(v + 1), so -257 is the end symbol 256.
constexpr int16_t EndSymbol = 256;
constexpr int16_t EndLeaf = -(EndSymbol + 1);
constexpr int16_t MaxNodeCount = 256;
// Codes of up to this many bits are decoded by one table lookup.
constexpr int LookupBits = 10;
constexpr uint64_t LookupMask = (1u << LookupBits) - 1;

struct DecodeNode {
  int16_t branch[2];  // followed on a 0 bit, on a 1 bit
};

// Where the walk from node 0 over LookupBits bits of the stream ends: the leaf
// it reached and the length of that code, or the node it stands at after all
// LookupBits bits.
struct LookupEntry {
  int16_t branch;
  uint8_t bits;
};

struct SqueezedState {
  // An invariant is that every branch v >= 0 of nodes 0 to nodeCount - 1
  // (of node 0 alone when nodeCount is 0) has v < nodeCount, so a walk from
  // node 0 never reaches a node that this member did not fill.
  DecodeNode tree[MaxNodeCount + 1];
  // Built from tree for each member before its first code.
  LookupEntry lookup[1u << LookupBits];
  // An invariant is that 0 <= nodeCount <= 256.
  int16_t nodeCount;
};

SqueezedState Squeezed;

[[noreturn]] void StopOnInvalidTree() { FatalStop(MemberName + " has an invalid decode tree"); }

// A signed 16-bit field, least significant byte first. The tree is part of
// the member's packed data, so a member too short to hold it is damaged.
int16_t NextTreeField() {
  int16_t low = NextMemberByte();
  if (low == EndOfData) StopOnInvalidTree();
  int16_t high = NextMemberByte();
  if (high == EndOfData) StopOnInvalidTree();
  return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

void BuildLookup() {
  for (unsigned pattern = 0; pattern <= LookupMask; ++pattern) {
    int16_t node = 0;
    uint8_t used = 0;
    while (used < LookupBits) {
      node = Squeezed.tree[node].branch[(pattern >> used) & 1];
      ++used;
      if (node < 0) break;
    }
    Squeezed.lookup[pattern] = {node, used};
  }
}

}  // namespace

void InitSqueezed() {
  int16_t count = NextTreeField();
  if (count < 0 || count > MaxNodeCount) StopOnInvalidTree();
  Squeezed.nodeCount = count;
  // A tree with no nodes decodes its first bit to the end of the data.
  Squeezed.tree[0].branch[0] = EndLeaf;
  Squeezed.tree[0].branch[1] = EndLeaf;
  for (int16_t i = 0; i < count; ++i) {
    Squeezed.tree[i].branch[0] = NextTreeField();
    Squeezed.tree[i].branch[1] = NextTreeField();
  }
  // Checked once here, so that the walk needs no test per step. A cycle is
  // harmless: every step consumes a bit, and the bits end with the member.
  for (int16_t i = 0; i < count; ++i) {
    for (int16_t v : Squeezed.tree[i].branch) {
      if (v >= count) StopOnInvalidTree();
    }
  }
}

void DecodeSqueezed() {
  // Codes are read from a bit accumulator through a table of the first
  // LookupBits bits, then bit by bit for longer codes. Reading ahead of the
  // end symbol is harmless: whatever is left of the member is skipped anyway.
  BuildLookup();
  const DecodeNode* tree = Squeezed.tree;
  uint64_t bits = 0;  // bit 0 is the next bit of the stream
  int available = 0;  // An invariant is that available <= 64.
  uint8_t input[16384];
  size_t inputPosition = 0, inputCount = 0;
  bool dataLeft = true;
  auto refill = [&] {
    for (;;) {
      if (inputCount - inputPosition >= 8) {
        // As many whole bytes as fit, from one unaligned load.
        uint64_t word;
        std::memcpy(&word, input + inputPosition, 8);
        size_t take = static_cast<size_t>(64 - available) >> 3;
        bits |= available < 64 ? word << available : 0;
        inputPosition += take;
        available += static_cast<int>(take) * 8;
        // The bits above the kept bytes must stay clear for the next refill.
        if (available < 64) bits &= (uint64_t{1} << available) - 1;
        return;
      }
      if (available > 56) return;
      if (inputPosition == inputCount) {
        if (!dataLeft) return;
        inputCount = ReadMemberBlock(input, sizeof input);
        inputPosition = 0;
        if (inputCount == 0) {
          dataLeft = false;
          return;
        }
        continue;
      }
      bits |= static_cast<uint64_t>(input[inputPosition++]) << available;
      available += 8;
    }
  };
  uint8_t block[8192];
  size_t held = 0;
  for (;;) {
    if (available < LookupBits) refill();
    const LookupEntry& e = Squeezed.lookup[bits & LookupMask];
    if (e.bits > available) break;  // the data ends inside this code
    bits >>= e.bits;
    available -= e.bits;
    int16_t node = e.branch;
    while (node >= 0) {
      if (available == 0) {
        refill();
        if (available == 0) break;
      }
      node = tree[node].branch[bits & 1];
      bits >>= 1;
      --available;
    }
    if (node >= 0) break;
    int16_t symbol = static_cast<int16_t>(-(node + 1));
    if (symbol == EndSymbol) break;
    if (symbol > 255) {
      // Only a leaf below the end leaf, which no valid tree holds, yields a
      // value above 256; it is passed on like any other.
      PutRleBytes(block, held);
      held = 0;
      PutRleByte(symbol);
      continue;
    }
    block[held++] = static_cast<uint8_t>(symbol);
    if (held == sizeof block) {
      PutRleBytes(block, held);
      held = 0;
    }
  }
  PutRleBytes(block, held);
}
