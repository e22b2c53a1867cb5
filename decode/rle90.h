// The RLE-90 expander behind methods 3, 4, 6, 7 and 8: a run is written as
// the byte, the marker 0x90 and a count; 0x90 0x00 is a literal 0x90.
#pragma once

#include <cstddef>
#include <cstdint>

// Every member starts outside a run marker.
void ResetRleMode();
// Takes one byte of the run-length form and writes what it stands for
// through PutCrcByte.
void PutRleByte(int16_t value);
// The same for n bytes in a row, as n calls of PutRleByte would.
void PutRleBytes(const uint8_t* bytes, size_t n);
