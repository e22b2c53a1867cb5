#include "decode/rle90.h"

#include <cstring>

namespace kelpo {

void RleExpander::Fill(OutputBuffer& out, uint8_t value, size_t k) {
  while (k > 0) {
    uint8_t* room;
    size_t step = std::min(k, out.Room(room));
    std::memset(room, value, step);
    out.Commit(step);
    k -= step;
  }
}

void RleExpander::PutBlock(OutputBuffer& out, const uint8_t* bytes, size_t n) {
  // Literals come in spans up to the next marker, which is rare in most
  // data, and are copied whole.
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + n;
  while (p != end) {
    if (afterMarker_) {
      afterMarker_ = false;
      Count(out, *p++);
      continue;
    }
    const uint8_t* marker = static_cast<const uint8_t*>(std::memchr(p, RunMarker, static_cast<size_t>(end - p)));
    const uint8_t* spanEnd = marker != nullptr ? marker : end;
    if (spanEnd != p) {
      out.PutBytes(p, static_cast<size_t>(spanEnd - p));
      lastByte_ = spanEnd[-1];
    }
    p = spanEnd;
    if (marker != nullptr) {
      afterMarker_ = true;
      ++p;
    }
  }
}

}  // namespace kelpo
