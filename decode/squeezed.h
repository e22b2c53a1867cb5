// The squeezed decoder of method 4: a Huffman decode tree at the start of the
// member's packed data, then the codes of the RLE-90 form's bytes, ended by
// the code of an end symbol.
#pragma once

#include <cstdint>

// Reads the current member's node count and decode tree through
// NextMemberByte. A tree that cannot be walked safely ends the run with
// MemberName + " has an invalid decode tree".
void InitSqueezed();
// The member's next decoded byte, or EndOfData at the end symbol or when the
// member's packed data runs out.
int16_t NextSqueezedByte();
