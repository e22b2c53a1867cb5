// The crunched decoder of methods 5, 6 and 7: fixed 12-bit LZW codes over a
// hashed string table of 4096 slots. A code is not a running number but the
// slot where the encoder's hash put the string, so the decoder repeats every
// insertion of the encoder, the 256 one-byte roots included, in the same order.
#pragma once

#include <cstdint>

// Prepares the table for one member: a hashSelector of 1 selects the new hash
// of method 7, any other value the old hash of methods 5 and 6.
void InitCrunch(int16_t hashSelector);
// The member's next decoded byte, or EndOfData once no further code can be
// read and every byte of the last one has been handed out. A member whose
// packed data holds fewer than two bytes has no code and yields nothing.
// A code that expands past the 4095-byte stack (only damaged data does that)
// stops the run with "Stack overflow".
int16_t NextCrunchedByte();

// For unit tests: the table's placement and the code reader, which decide
// where every string lands and which code comes next.

// First-choice slot of the string (pred, foll) under the hash that the last
// InitCrunch selected.
uint16_t CrunchHash(uint16_t pred, uint8_t foll);
// A copy of one slot of the table, as InitCrunch and the decoding since have
// left it.
struct CrunchSlotView {
  bool used;
  uint16_t next;
  uint16_t predecessor;
  uint8_t follower;
};
CrunchSlotView ViewCrunchSlot(uint16_t slot);
// The next 12-bit code of the current member's packed data, or EndOfData when
// the data ends before the code is whole.
int16_t NextCrunchCode();
