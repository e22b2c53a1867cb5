// The RLE-90 expander behind methods 3, 4, 6, 7 and 8: a run is written as
// the byte, the marker 0x90 and a count; 0x90 0x00 is a literal 0x90.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "library/output/output_buffer.h"

namespace kelpo {

class RleExpander {
 public:
  // Every member starts outside a run marker. The last literal is kept: it
  // carries over from one member to the next, so a run at a member's start
  // repeats the earlier member's last literal (0 before any literal at all).
  void StartMember() { afterMarker_ = false; }

  // Takes one value of the run-length form. Values above 255 come only from
  // damaged data; they are taken whole, as counts and as literals alike, and
  // a literal keeps its low 8 bits.
  void Put(OutputBuffer& out, int value) {
    if (afterMarker_) {
      afterMarker_ = false;
      Count(out, value);
    } else if (value == RunMarker) {
      afterMarker_ = true;
    } else {
      lastByte_ = static_cast<uint8_t>(value);
      out.PutByte(value);
    }
  }
  // The same for n bytes in a row, as n calls of Put would.
  void PutBlock(OutputBuffer& out, const uint8_t* bytes, size_t n);

  // For a decoder that expands the run-length form itself, straight into the
  // output buffer: the state it starts from, and the state it leaves.
  uint8_t LastLiteral() const { return lastByte_; }
  void Resume(uint8_t lastLiteral, bool afterMarker) {
    lastByte_ = lastLiteral;
    afterMarker_ = afterMarker;
  }
  // k copies of value, however many output blocks they span.
  static void Fill(OutputBuffer& out, uint8_t value, size_t k);
  // k copies of value at `to`, which must have room for RunSlack bytes more:
  // a run is written in whole 16-byte pieces, which beat a call of memset
  // on the short runs that most runs are.
  static constexpr size_t RunSlack = 16;
  static void FillRoom(uint8_t* to, uint8_t value, size_t k) {
#if defined(__x86_64__)
    __m128i piece = _mm_set1_epi8(static_cast<char>(value));
    for (size_t i = 0; i < k; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), piece);
#else
    std::memset(to, value, k);
#endif
  }

  static constexpr int RunMarker = 0x90;

 private:

  // What the value after a marker stands for.
  void Count(OutputBuffer& out, int count) {
    if (count == 0) {
      // An escaped 0x90 is never the byte that a run repeats.
      out.PutByte(RunMarker);
    } else {
      Fill(out, lastByte_, static_cast<size_t>(count - 1));
    }
  }
  bool afterMarker_ = false;
  // The low 8 bits of the last value passed on as a literal.
  uint8_t lastByte_ = 0;
};

}  // namespace kelpo
