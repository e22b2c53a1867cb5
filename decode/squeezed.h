// The squeezed decoder of method 4: a Huffman decode tree at the start of the
// member's packed data, then the codes of the RLE-90 form's bytes, ended by
// the code of an end symbol.
#pragma once

#include <cstdint>

// Reads the current member's node count and decode tree through
// NextMemberByte. A tree that cannot be walked safely ends the run with
// MemberName + " has an invalid decode tree".
void InitSqueezed();
// Decodes the member's symbols into PutRleBytes (PutRleByte for the values
// above 255 that only a damaged tree yields), up to the end symbol or the end
// of the member's packed data, whichever comes first; the bits of a code that
// the data cuts short are dropped.
void DecodeSqueezed();
