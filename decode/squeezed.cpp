#include "decode/squeezed.h"

#include "archive/archive_reader.h"
#include "main/program_run.h"
#include "main/stops.h"

namespace {

// A branch v >= 0 leads to node v; v < 0 is a leaf holding the symbol
// -(v + 1), so -257 is the end symbol 256.
constexpr int16_t EndSymbol = 256;
constexpr int16_t EndLeaf = -(EndSymbol + 1);
constexpr int16_t MaxNodeCount = 256;
// Any value above 7 makes the first step of a member read a byte.
constexpr int16_t NoBitsLeft = 99;

struct DecodeNode {
  int16_t branch[2];  // followed on a 0 bit, on a 1 bit
};

struct SqueezedState {
  // An invariant is that every branch v >= 0 of nodes 0 to nodeCount - 1
  // (of node 0 alone when nodeCount is 0) has v < nodeCount, so a walk from
  // node 0 never reaches a node that this member did not fill.
  DecodeNode tree[MaxNodeCount + 1];
  // Index of the bit of the current byte that was used last; above 7 when
  // the next step must read a byte.
  int16_t bitPosition;
  // The packed byte being consumed, shifted right by bitPosition places.
  uint16_t currentByte;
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

}  // namespace

void InitSqueezed() {
  Squeezed.bitPosition = NoBitsLeft;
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

int16_t NextSqueezedByte() {
  int16_t bitPosition = Squeezed.bitPosition;
  uint16_t currentByte = Squeezed.currentByte;
  const DecodeNode* tree = Squeezed.tree;
  int16_t node = 0;
  do {
    if (++bitPosition > 7) {
      int16_t b = NextMemberByte();
      if (b == EndOfData) {
        // The bits of an unfinished code are dropped.
        Squeezed.bitPosition = NoBitsLeft;
        return EndOfData;
      }
      currentByte = static_cast<uint16_t>(b);
      bitPosition = 0;
    } else {
      currentByte >>= 1;
    }
    node = tree[node].branch[currentByte & 1];
  } while (node >= 0);
  Squeezed.bitPosition = bitPosition;
  Squeezed.currentByte = currentByte;
  // A leaf below the end leaf, which no valid tree holds, yields a value
  // above 256 that is passed on like any other.
  int16_t symbol = static_cast<int16_t>(-(node + 1));
  return symbol == EndSymbol ? EndOfData : symbol;
}
