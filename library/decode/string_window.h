// The recent output of an LZW member, shared by the two LZW decoders: a
// string already in the table is copied whole from where it last stood
// instead of being walked byte by byte through its predecessors, and the
// output is handed on to its sink in blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "library/decode/rle90.h"
#include "library/output/output_buffer.h"

namespace kelpo {

// Every one-byte string stands at bytes[b] for its byte b, so that a code of
// a single byte is copied like any other; the window proper starts after it.
constexpr size_t LiteralBytes = 512;
// Large enough that nearly every string still in use stands in it.
constexpr size_t StringWindowSize = 1 << 20;
// What a slide keeps of the window: the most recent output.
constexpr size_t WindowKeep = 1 << 18;
// The longest string any member can need.
constexpr size_t LongestString = 8192;
// A string is copied sixteen bytes at a time and may write this far past its
// end.
constexpr size_t CopySlack = 16;
// Output is handed on in blocks of about this size, while they are still in
// the nearest caches.
constexpr size_t HandOnSize = 1 << 15;
// A string may start anywhere below this offset.
constexpr size_t SlideAt = LiteralBytes + StringWindowSize;
// A decoder may write this many strings in a row after one check that the
// output is below Limit().
constexpr size_t StringsPerCheck = 8;

// Where a code's string stands in the window: bytes[at, at + length). A
// length of 0 marks a string that must be walked through the table: at is
// then StaleAt for a string that the table holds as it was output but whose
// bytes the window no longer holds, and 0 for a string whose walk may differ
// from what was output when it was made.
struct StringRecord {
  uint32_t at;
  uint32_t length;
};
constexpr uint32_t StaleAt = 0xFFFFFFFF;

struct StringWindow {
  uint8_t bytes[SlideAt + StringsPerCheck * (LongestString + CopySlack)];
  // The next string starts at bytes[fill]; bytes[handedOn, fill) is output
  // not yet handed on. The decoders keep fill in a local while they run and
  // store it back before any call below.
  size_t fill;
  size_t handedOn;
  OutputBuffer* out;
  // Set when the output goes through the RLE-90 expander.
  RleExpander* rle;

  // Starts a member whose output goes to `out`, through `rle` when that is
  // not null.
  void Start(OutputBuffer& output, RleExpander* expander) {
    for (size_t b = 0; b < 256; ++b) bytes[b] = static_cast<uint8_t>(b);
    fill = LiteralBytes;
    handedOn = LiteralBytes;
    out = &output;
    rle = expander;
  }
  // The decoders check this before each string, or before each run of
  // StringsPerCheck strings: what starts below it always fits, slack
  // included.
  size_t Limit() const { return std::min(handedOn + HandOnSize, SlideAt); }
  // Hands the output not yet handed on to the sink.
  void HandOn();
  // Hands the output on, and once fill has reached SlideAt, moves the last
  // WindowKeep bytes to the window's start. Each of the `count` records
  // moves with its string, or is marked stale when its string is dropped.
  // Returns how far the kept bytes moved.
  size_t HandOnAndSlide(StringRecord* records, size_t count);
  // Ends the member with StackOverflow for a string that damaged data made
  // too long, after handing on what was decoded before it, so the output
  // holds exactly what a byte-at-a-time decoder would have produced.
  [[noreturn]] void StopOnStackOverflow();
};

// Copies a string of n bytes (1 <= n <= LongestString) that stands at from,
// earlier in the window, to `to`, sixteen bytes at a time, writing up to
// CopySlack bytes past its end. The source may end at to[0] when the caller
// has already written to[0] = from[0]: that is the string made of the prior
// string and its own first byte, n - 1 bytes before `to`.
[[gnu::always_inline]] inline void CopyString(uint8_t* to, const uint8_t* from, size_t n) {
  uint8_t chunk[16];
  std::memcpy(chunk, from, 16);
  std::memcpy(to, chunk, 16);
  for (size_t done = 16; done < n; done += 16) {
    std::memcpy(chunk, from + done, 16);
    std::memcpy(to + done, chunk, 16);
  }
}

// The fast path of both decoders over a full table: copies the string of
// `code` from where its record says it last stood to w + fill, and moves the
// record to the copy, the most recent, which a slide of the window keeps the
// longest. False, with nothing copied, for a code whose string the record
// does not hold (length 0): the slow path must walk it through the table.
[[gnu::always_inline]] inline bool CopyKnownString(uint8_t* w, StringRecord* records, uint32_t code, size_t& fill) {
  const StringRecord r = records[code];
  if (r.length == 0) return false;
  CopyString(w + fill, w + r.at, r.length);
  records[code].at = static_cast<uint32_t>(fill);
  fill += r.length;
  return true;
}

// Where each code's string last stood, for both decoders (only one member is
// decoded at a time): one record per code of the widest table, and one for
// the entry that a full table would make.
constexpr size_t KnownStringCount = (1 << 13) + 1;

struct KnownStrings {
  StringRecord entry[KnownStringCount];
};

}  // namespace kelpo
