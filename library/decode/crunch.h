// The crunched decoder of methods 5, 6 and 7: fixed 12-bit LZW codes over a
// hashed string table of 4096 slots. A code is not a running number but the
// slot where the encoder's hash put the string, so the decoder repeats every
// insertion of the encoder, the 256 one-byte roots included, in the same order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/decode/paused_decode.h"
#include "library/decode/rle90.h"
#include "library/decode/string_window.h"
#include "library/input/archive_input.h"
#include "library/output/output_buffer.h"

namespace kelpo {

constexpr int CrunchTableSize = 4096;
constexpr int CrunchStackSize = 4096;
constexpr size_t CrunchInputSize = 1 << 14;

struct CrunchState {
  // Four bytes a slot, so the table that every decoded byte walks stays in
  // the nearest cache; the chain links, needed only to add strings, stand
  // apart.
  struct Entry {
    // The string this one extends by one byte; 0xFFFF for a root. A free
    // slot reads 0 here and 0 as its follower.
    uint16_t predecessor;
    uint8_t follower;
    uint8_t used;
  };

  uint8_t stack[CrunchStackSize];
  Entry table[CrunchTableSize];
  // Next slot of each slot's collision chain; 0 ends it. Slot 0 always holds
  // the root of byte 1, filled before any link can be made, so no link ever
  // names it. Links only ever name a slot that was free, so every chain is a
  // simple list, and no two chains share a slot.
  uint16_t next[CrunchTableSize];
  // The first slot of the chain that each used slot belongs to, and for
  // each such first slot, the chain's last: an addition finds the end of a
  // chain in one step, however long it has grown.
  uint16_t chainHead[CrunchTableSize];
  uint16_t chainTail[CrunchTableSize];
  uint16_t entriesLeft;
  uint16_t oldCode;
  // The first byte of the string decoded last.
  uint8_t finalChar;
  bool newHash;
  // The member's packed bytes read ahead, and the slack of a four-byte load
  // at the last code: the next code starts at bit inputBit of input, which
  // holds inputBytes bytes; inputEnded once the member's data is all read.
  uint8_t input[CrunchInputSize + 4];
  size_t inputBit;
  size_t inputBytes;
  bool inputEnded;
};

// First-choice slot of the string (pred, foll) under the old hash of methods
// 5 and 6, or the new hash of method 7.
uint16_t CrunchHash(bool newHash, uint16_t pred, uint8_t foll);

// Fills the table with the 256 roots for one member, whose packed data is
// then read from its start.
void StartCrunch(CrunchState& state, bool newHash);
// The next 12-bit code of the member's packed data, or EndOfData when the
// data ends before the code is whole.
int16_t NextCrunchCode(CrunchState& state, ArchiveInput& in);

// Decodes the member: through `rle` for methods 6 and 7, straight to `out`
// when rle is null. A member whose packed data holds fewer than two bytes
// has no code and yields nothing. A code that expands past the 4095-byte
// stack (only damaged data does that) is a StackOverflow. True once the
// member is decoded whole; false when the output paused the decoding
// (OutputBuffer::PauseWanted), which GoOnCrunched goes on with, the running
// state kept in `paused`.
bool DecodeCrunched(CrunchState& state, StringWindow& window, KnownStrings& known, ArchiveInput& in,
                    bool newHash, RleExpander* rle, OutputBuffer& out, PausedDecode& paused);
bool GoOnCrunched(PausedDecode& paused);

}  // namespace kelpo
