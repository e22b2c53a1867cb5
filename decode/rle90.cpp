#include "decode/rle90.h"

#include <algorithm>
#include <cstring>

#include "output/output_file.h"

namespace {

constexpr int16_t RunMarker = 0x90;

struct RleState {
  bool afterMarker;
  // The last value passed on as a literal. It carries over from one member to
  // the next, so a run at a member's start repeats the earlier member's last
  // literal; before any literal at all it is 0.
  int16_t lastByte;
};

RleState Rle = {false, 0};

}  // namespace

void ResetRleMode() { Rle.afterMarker = false; }

void PutRleByte(int16_t value) {
  if (!Rle.afterMarker) {
    if (value == RunMarker) {
      Rle.afterMarker = true;
    } else {
      Rle.lastByte = value;
      PutCrcByte(value);
    }
    return;
  }
  Rle.afterMarker = false;
  if (value == 0) {
    // An escaped 0x90 is never the byte that a run repeats.
    PutCrcByte(RunMarker);
    return;
  }
  for (int16_t i = 1; i < value; ++i) PutCrcByte(Rle.lastByte);
}

void PutRleBytes(const uint8_t* bytes, size_t n) {
  // The expansion is written straight into the output buffer, and the state
  // lives in locals until the block is done. Literals come in spans up to the
  // next marker, which is rare in most data, and are copied whole.
  bool afterMarker = Rle.afterMarker;
  int16_t lastByte = Rle.lastByte;
  uint8_t* out;
  size_t room = OutputRoom(out);
  auto fill = [&](uint8_t value, size_t k) {
    while (k > 0) {
      size_t step = std::min(k, room);
      std::memset(out, value, step);
      k -= step;
      CommitCrcBytes(step);
      room = OutputRoom(out);
    }
  };
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + n;
  while (p != end) {
    if (afterMarker) {
      afterMarker = false;
      uint8_t count = *p++;
      if (count == 0) {
        // An escaped 0x90 is never the byte that a run repeats.
        fill(RunMarker, 1);
      } else {
        // The copies are of the low 8 bits, as PutCrcByte keeps them.
        fill(static_cast<uint8_t>(lastByte & 0xFF), count - 1u);
      }
      continue;
    }
    const uint8_t* marker = static_cast<const uint8_t*>(std::memchr(p, RunMarker, static_cast<size_t>(end - p)));
    const uint8_t* spanEnd = marker != nullptr ? marker : end;
    if (spanEnd != p) {
      PutCrcBytes(p, static_cast<size_t>(spanEnd - p));
      room = OutputRoom(out);
      lastByte = spanEnd[-1];
    }
    p = spanEnd;
    if (marker != nullptr) {
      afterMarker = true;
      ++p;
    }
  }
  Rle.afterMarker = afterMarker;
  Rle.lastByte = lastByte;
}
