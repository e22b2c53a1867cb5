#include "decode/string_window.h"

#include "decode/rle90.h"
#include "main/stops.h"
#include "output/output_file.h"

StringWindow Window;

namespace {

constexpr size_t WindowKeep = StringWindowSize / 2;
// A slide happens only once the window holds more than it keeps.
static_assert(StringWindowSize - HandOnSize - 2 * LongestString >= WindowKeep, "the window is too small");

}  // namespace

void StartStringWindow(bool runLength) {
  Window.base = 0;
  Window.fill = 0;
  Window.handedOn = 0;
  Window.runLength = runLength;
}

void HandOnWindow() {
  const uint8_t* from = Window.bytes + Window.handedOn;
  size_t n = Window.fill - Window.handedOn;
  if (Window.runLength) {
    PutRleBytes(from, n);
  } else {
    PutCrcBytes(from, n);
  }
  Window.handedOn = Window.fill;
}

void StopOnStackOverflow() {
  HandOnWindow();
  FatalStop("Stack overflow");
}

void HandOnAndSlide() {
  HandOnWindow();
  if (Window.fill <= StringWindowSize - HandOnSize - 2 * LongestString) return;
  size_t drop = Window.fill - WindowKeep;
  std::memmove(Window.bytes, Window.bytes + drop, WindowKeep);
  Window.base += drop;
  Window.fill = WindowKeep;
  Window.handedOn = WindowKeep;
}
