#include "decode/squeezed.h"

#include <cstring>

namespace kelpo {

namespace {

using DecodeNode = SqueezedState::DecodeNode;
using LookupEntry = SqueezedState::LookupEntry;

constexpr int16_t EndSymbol = 256;
constexpr int16_t EndLeaf = -(EndSymbol + 1);
constexpr int LookupBits = SqueezedLookupBits;
constexpr uint64_t LookupMask = (1u << LookupBits) - 1;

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

void BuildLookup(SqueezedState& s) {
  for (unsigned pattern = 0; pattern <= LookupMask; ++pattern) {
    int16_t node = 0;
    uint8_t used = 0;
    while (used < LookupBits) {
      node = s.tree[node].branch[(pattern >> used) & 1];
      ++used;
      if (node < 0) break;
    }
    s.lookup[pattern] = {node, used};
  }
}

}  // namespace

void DecodeSqueezed(SqueezedState& state, ArchiveInput& in, RleExpander& rle, OutputBuffer& out) {
  ReadTree(state, in);
  // Codes are read from a bit accumulator through a table of the first
  // LookupBits bits, then bit by bit for longer codes. Reading ahead of the
  // end symbol is harmless: whatever is left of the member is skipped anyway.
  BuildLookup(state);
  const DecodeNode* tree = state.tree;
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
        inputCount = in.ReadMemberBlock(input, sizeof input);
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
    const LookupEntry& e = state.lookup[bits & LookupMask];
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
      rle.PutBlock(out, block, held);
      held = 0;
      rle.Put(out, symbol);
      continue;
    }
    block[held++] = static_cast<uint8_t>(symbol);
    if (held == sizeof block) {
      rle.PutBlock(out, block, held);
      held = 0;
    }
  }
  rle.PutBlock(out, block, held);
}

}  // namespace kelpo
