#include "decode/string_window.h"

namespace kelpo {

namespace {

constexpr size_t WindowKeep = StringWindowSize / 2;
// A slide happens only once the window holds more than it keeps.
static_assert(StringWindowSize - HandOnSize - 2 * LongestString >= WindowKeep, "the window is too small");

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

void StringWindow::HandOnAndSlide() {
  HandOn();
  if (fill <= StringWindowSize - HandOnSize - 2 * LongestString) return;
  size_t drop = fill - WindowKeep;
  std::memmove(bytes, bytes + drop, WindowKeep);
  base += drop;
  fill = WindowKeep;
  handedOn = WindowKeep;
}

}  // namespace kelpo
