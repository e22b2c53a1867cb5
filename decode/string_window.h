// The recent output of an LZW member, shared by the two LZW decoders: a
// string already in the table is copied whole from where it last stood
// instead of being walked byte by byte through its predecessors, and the
// output is handed on to its sink in blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/rle90.h"
#include "output/output_buffer.h"

namespace kelpo {

// Large enough to hold most strings that are still in use, small enough to
// stay in the processor's second-level cache.
constexpr size_t StringWindowSize = 1 << 18;
// The longest string any member can need, and the slack of a wide copy.
constexpr size_t LongestString = 8192;
// Output is handed on in blocks of about this size, while they are still in
// the nearest caches.
constexpr size_t HandOnSize = 1 << 15;

// Output position p of the current member stands at bytes[p - base]. An
// invariant is that fill <= StringWindowSize - LongestString before a string
// is written, so a whole string always fits.
struct StringWindow {
  uint8_t bytes[StringWindowSize];
  uint64_t base;
  size_t fill;
  // bytes[handedOn, fill) is output not yet handed on.
  size_t handedOn;
  OutputBuffer* out;
  // Set when the output goes through the RLE-90 expander.
  RleExpander* rle;

  // Starts a member whose output goes to `out`, through `rle` when that is
  // not null.
  void Start(OutputBuffer& output, RleExpander* expander) {
    base = 0;
    fill = 0;
    handedOn = 0;
    out = &output;
    rle = expander;
  }
  // Hands the output not yet handed on to the sink.
  void HandOn();
  // Hands the output on, and slides the window when it is nearly full,
  // keeping its later half in place.
  void HandOnAndSlide();
  // Called before every string: between two hand-ons the window fills by
  // less than HandOnSize + LongestString, which HandOnAndSlide leaves room
  // for.
  void MakeRoom() {
    if (fill - handedOn >= HandOnSize) HandOnAndSlide();
  }
  // Ends the member with StackOverflow for a string that damaged data made
  // too long, after handing on what was decoded before it, so the output
  // holds exactly what a byte-at-a-time decoder would have produced.
  [[noreturn]] void StopOnStackOverflow();

  uint64_t Position() const { return base + fill; }
  bool Holds(uint64_t position) const { return position >= base; }
  uint8_t* At(uint64_t position) { return bytes + (position - base); }
};

// Copies n bytes from an earlier part of the window that ends at or before
// `to`, sixteen at a time into the slack past the string's end.
inline void CopyEarlier(uint8_t* to, const uint8_t* from, size_t n) {
  if (n <= 16) {
    uint8_t chunk[16];
    std::memcpy(chunk, from, 16);
    std::memcpy(to, chunk, 16);
    return;
  }
  for (size_t done = 0; done < n; done += 16) std::memcpy(to + done, from + done, 16);
}

// Where each LZW code's string last stood in the window, for both decoders
// (only one member is decoded at a time). An entry is known when its madeIn
// is the current generation: its string was made from known strings since
// the generation began, and stands whole at output position where, length
// bytes long. A generation ends with each member and each clear code.
struct KnownString {
  uint64_t where;
  uint32_t madeIn;
  uint16_t length;
};

// One entry per code of the widest table, the dynamic LZW's unmade entry
// included.
constexpr size_t KnownStringCount = (1 << 13) + 1;

struct KnownStrings {
  KnownString entry[KnownStringCount];
  // An invariant is that no entry's madeIn exceeds generation.
  uint32_t generation;

  uint32_t NewGeneration() {
    if (++generation == 0) {
      for (KnownString& e : entry) e.madeIn = 0;
      generation = 1;
    }
    return generation;
  }
};

}  // namespace kelpo
