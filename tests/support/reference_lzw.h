// Test support: a plain decoder of methods 5 to 9, one code at a time, for
// comparison with the library's. Every string is walked through its table,
// last byte first, onto a stack: no window, no copies of earlier output.
// It is written from the format's rules and the quirks that the library's
// tests pin down, and keeps nothing from one member to the next but the
// RLE-90 last literal, since no string of a member can reach an entry that
// an earlier member made.
#pragma once

#include <cstdint>

#include "kelpo/kelpo.h"
#include "support/arc_writer.h"

struct ReferenceResult {
  Bytes out;
  // Ok, StackOverflow or BadCodeWidth (detail: the width byte, or -1).
  kelpo::Status status;
};

// Decodes the members of one archive in order.
class ReferenceDecoder {
 public:
  // The decoded bytes of a member of method 5 to 9 whose packed data, as the
  // reader delivers it, is `packed`. On a stack overflow, out holds what
  // came before the string that overflowed.
  ReferenceResult Decode(uint8_t method, const Bytes& packed);

 private:
  // The RLE-90 expansion of methods 6, 7 and 8, one value at a time.
  void PutRle(Bytes& out, int value);

  bool afterMarker_ = false;
  // Carries from member to member; 0 at the archive's start.
  uint8_t lastLiteral_ = 0;
};
