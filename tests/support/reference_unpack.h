// Test support: the slowest, plainest decoders of methods 3 and 4, written
// from the data format alone, for comparing the library's fast ones with:
// the RLE-90 form one value at a time, and the squeezed form one bit at a
// time down its decode tree.
#pragma once

#include <cstdint>

#include "support/arc_writer.h"

// The run-length state, which carries from member to member.
struct ReferenceRle {
  // Each member starts outside a run marker; the last literal stays.
  void StartMember() { afterMarker = false; }
  // One value of the run-length form, appended to `out` as it stands for.
  // Values above 255 (from damaged squeezed data) count whole, and a literal
  // keeps its low 8 bits.
  void Put(int value, Bytes& out);

  bool afterMarker = false;
  uint8_t last = 0;  // the last literal, 0 before any
};

// A method 3 member's bytes from its packed bytes.
Bytes ReferenceUnpack(const Bytes& packed, ReferenceRle& rle);

struct ReferenceSqueezed {
  bool invalidTree = false;  // then nothing is decoded
  Bytes bytes;
  // Whether the codes ended with the end symbol rather than with the data,
  // and how many decoded values were above 256.
  bool endSymbol = false;
  size_t valuesAbove256 = 0;
};

// A method 4 member's bytes from its packed bytes: the node count and tree,
// then codes up to the end symbol or the end of the data; a code that the
// data cuts short is dropped.
ReferenceSqueezed ReferenceUnsqueeze(const Bytes& packed, ReferenceRle& rle);
