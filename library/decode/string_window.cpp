// The LZW decoders' window of recent output: handing it on to the output,
// and sliding it when it fills, with the string records that point into it.
#include "library/decode/string_window.h"

namespace kelpo {

namespace {

// A slide moves whole strings, and one that stands at the output's end,
// which the decoders still read, is always kept.
static_assert(WindowKeep >= (StringsPerCheck + 1) * (LongestString + CopySlack) && WindowKeep < StringWindowSize,
              "the window keeps too little or too much");

}  // namespace

void StringWindow::HandOn() {
  const uint8_t* from = bytes + handedOn;
  size_t n = fill - handedOn;
  if (rle != nullptr) {
    rle->PutBlock(*out, from, n);
  } else {
    out->PutBytes(from, n);
  }
  handedOn = fill;
}

void StringWindow::StopOnStackOverflow() {
  HandOn();
  Fail(Outcome::StackOverflow);
}

size_t StringWindow::HandOnAndSlide(StringRecord* records, size_t count) {
  HandOn();
  if (fill < SlideAt) return 0;
  const size_t keepFrom = fill - WindowKeep;
  const size_t drop = keepFrom - LiteralBytes;
  std::memmove(bytes + LiteralBytes, bytes + keepFrom, WindowKeep);
  fill -= drop;
  handedOn = fill;
  const uint32_t kept = static_cast<uint32_t>(keepFrom);
  const uint32_t moved = static_cast<uint32_t>(drop);
  for (size_t i = 0; i < count; ++i) {
    StringRecord& r = records[i];
    // The one-byte strings of the literal area and the strings to be walked
    // stay as they are.
    if (r.length == 0 || r.at < LiteralBytes) continue;
    if (r.at < kept) {
      r = {StaleAt, 0};
    } else {
      r.at -= moved;
    }
  }
  return drop;
}

}  // namespace kelpo
