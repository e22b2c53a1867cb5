// The recent output of an LZW member, shared by the two LZW decoders: a
// string already in the table is copied whole from where it last stood
// instead of being walked byte by byte through its predecessors, and the
// output is handed on to its sink in blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Large enough to hold most strings that are still in use, small enough to
// stay in the processor's second-level cache.
constexpr size_t StringWindowSize = 1 << 18;
// The longest string any member can need, and the slack of a wide copy.
constexpr size_t LongestString = 8192;

// Output position p of the current member stands at bytes[p - base]. An
// invariant is that fill <= StringWindowSize - LongestString before a string
// is written, so a whole string always fits.
struct StringWindow {
  uint8_t bytes[StringWindowSize];
  uint64_t base;
  size_t fill;
  // bytes[handedOn, fill) is output not yet handed on to the sink.
  size_t handedOn;
  // The sink: PutRleBytes when set, else PutCrcBytes.
  bool runLength;
};

// Only one member is decoded at a time, so the decoders share one window.
extern StringWindow Window;

void StartStringWindow(bool runLength);
// Hands the output not yet handed on to the sink.
void HandOnWindow();
// Ends the run with "Stack overflow" for a string that damaged data made too
// long, after handing on what was decoded before it, so the file keeps
// exactly what a byte-at-a-time decoder would have written.
[[noreturn]] void StopOnStackOverflow();
// Output is handed on in blocks of about this size, while they are still in
// the nearest caches.
constexpr size_t HandOnSize = 1 << 15;
// Hands the output on, and slides the window when it is nearly full, keeping
// its later half in place.
void HandOnAndSlide();
// Called before every string: between two hand-ons the window fills by less
// than HandOnSize + LongestString, which HandOnAndSlide leaves room for.
inline void MakeRoomInWindow() {
  if (Window.fill - Window.handedOn >= HandOnSize) HandOnAndSlide();
}

inline uint64_t WindowPosition() { return Window.base + Window.fill; }
inline bool InWindow(uint64_t position) { return position >= Window.base; }
inline uint8_t* WindowAt(uint64_t position) { return Window.bytes + (position - Window.base); }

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
