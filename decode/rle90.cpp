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
  // The expansion is written straight into the output buffer; the state lives
  // in locals until the block is done.
  bool afterMarker = Rle.afterMarker;
  int16_t lastByte = Rle.lastByte;
  uint8_t* out;
  size_t room = OutputRoom(out);
  uint8_t* end = out + room;
  uint8_t* start = out;
  auto commit = [&] {
    CommitCrcBytes(static_cast<size_t>(out - start));
    room = OutputRoom(out);
    end = out + room;
    start = out;
  };
  for (const uint8_t* p = bytes; p != bytes + n; ++p) {
    uint8_t v = *p;
    if (!afterMarker) {
      if (v == RunMarker) {
        afterMarker = true;
        continue;
      }
      lastByte = v;
      *out++ = v;
    } else {
      afterMarker = false;
      if (v == 0) {
        *out++ = RunMarker;
      } else {
        // The copies are of the low 8 bits, as PutCrcByte keeps them.
        uint8_t fill = static_cast<uint8_t>(lastByte & 0xFF);
        size_t copies = v - 1u;
        while (copies > static_cast<size_t>(end - out)) {
          size_t k = static_cast<size_t>(end - out);
          std::memset(out, fill, k);
          out += k;
          copies -= k;
          commit();
        }
        std::memset(out, fill, copies);
        out += copies;
      }
    }
    if (out == end) commit();
  }
  CommitCrcBytes(static_cast<size_t>(out - start));
  Rle.afterMarker = afterMarker;
  Rle.lastByte = lastByte;
}
