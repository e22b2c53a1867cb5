#include "decode/rle90.h"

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
