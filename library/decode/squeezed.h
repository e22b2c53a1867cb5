// The squeezed decoder of method 4: a Huffman decode tree at the start of the
// member's packed data, then the codes of the RLE-90 form's bytes, ended by
// the code of an end symbol.
#pragma once

#include <cstdint>

#include "library/decode/paused_decode.h"
#include "library/decode/rle90.h"
#include "library/input/archive_input.h"
#include "library/output/output_buffer.h"

namespace kelpo {

constexpr int16_t SqueezedMaxNodeCount = 256;
// Every pattern of up to this many bits of the stream has an entry in the
// decode table, which holds the codes it starts with.
constexpr int SqueezedMaxTableBits = 12;

struct SqueezedState {
  struct DecodeNode {
    int16_t branch[2];  // followed on a 0 bit, on a 1 bit
  };

  // A branch v >= 0 leads to node v; v < 0 is a leaf holding the symbol
  // -(v + 1), so -257 is the end symbol 256. An invariant is that every
  // branch v >= 0 of nodes 0 to nodeCount - 1 (of node 0 alone when nodeCount
  // is 0) has v < nodeCount, so a walk from node 0 never reaches a node that
  // this member did not fill.
  DecodeNode tree[SqueezedMaxNodeCount + 1];
  // Built from tree for each member before its first code, for patterns of
  // tableBits bits; the layout of an entry is in squeezed.cpp. An invariant
  // is that 1 <= tableBits <= SqueezedMaxTableBits once built.
  uint32_t table[1u << SqueezedMaxTableBits];
  unsigned tableBits;
  // An invariant is that 0 <= nodeCount <= 256.
  int16_t nodeCount;
};

// Reads the member's node count and decode tree, then decodes its symbols
// through `rle`, up to the end symbol or the end of the member's packed data,
// whichever comes first; the bits of a code that the data cuts short are
// dropped. A tree that cannot be walked safely, or that the data cuts short,
// is an InvalidTree. True once the member is decoded whole; false when the
// output paused the decoding (OutputBuffer::PauseWanted), which GoOnSqueezed
// goes on with, the running state kept in `paused`.
bool DecodeSqueezed(SqueezedState& state, ArchiveInput& in, RleExpander& rle, OutputBuffer& out,
                    PausedDecode& paused);
bool GoOnSqueezed(PausedDecode& paused);

}  // namespace kelpo
