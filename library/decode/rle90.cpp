// The RLE-90 expander: literals, runs and the escaped 0x90, with the last
// literal carried from one member to the next.
#include "library/decode/rle90.h"

#include <bit>
#include <cstring>

namespace kelpo {

namespace {

// Copies literals from `from` to `to` up to the first marker or n bytes,
// whichever comes first, and returns how many. Both sides have room for n
// bytes; the copy is one pass in 16- or 8-byte pieces, each stored whole
// before it is tested, so a piece that holds a marker costs no extra step.
size_t CopyLiterals(uint8_t* to, const uint8_t* from, size_t n) {
  size_t i = 0;
#if defined(__x86_64__)
  const __m128i marker = _mm_set1_epi8(static_cast<char>(0x90));
  for (; i + 16 <= n; i += 16) {
    __m128i piece = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), piece);
    unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(piece, marker)));
    if (found != 0) return i + static_cast<size_t>(std::countr_zero(found));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t piece;
    std::memcpy(&piece, from + i, 8);
    std::memcpy(to + i, &piece, 8);
    // A byte of x is 0 where the piece holds a marker; the lowest such byte
    // is the lowest whose top bit the test sets.
    uint64_t x = piece ^ 0x9090909090909090u;
    uint64_t found = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
    if (found != 0) return i + static_cast<size_t>(std::countr_zero(found) >> 3);
  }
  for (; i < n; ++i) {
    if (from[i] == 0x90) return i;
    to[i] = from[i];
  }
  return n;
}

}  // namespace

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
  // data, and are copied straight into the output buffer's room. The state
  // and the room stay in locals for the whole block.
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + n;
  bool afterMarker = afterMarker_;
  uint8_t last = lastByte_;
  uint8_t* room;
  size_t space = out.Room(room);
  uint8_t* write = room;
  uint8_t* limit = room + space;
  auto nextRoom = [&] {
    out.Commit(static_cast<size_t>(write - room));
    space = out.Room(room);
    write = room;
    limit = room + space;
  };
  while (p != end) {
    if (afterMarker) {
      afterMarker = false;
      size_t count = *p++;
      if (count == 0) {
        // An escaped 0x90 is never the byte that a run repeats.
        if (write == limit) nextRoom();
        *write++ = RunMarker;
      } else if (count - 1 + RunSlack <= static_cast<size_t>(limit - write)) {
        FillRoom(write, last, count - 1);
        write += count - 1;
      } else {
        out.Commit(static_cast<size_t>(write - room));
        Fill(out, last, count - 1);
        space = out.Room(room);
        write = room;
        limit = room + space;
      }
      continue;
    }
    if (write == limit) nextRoom();
    size_t most = std::min(static_cast<size_t>(limit - write), static_cast<size_t>(end - p));
    size_t span = CopyLiterals(write, p, most);
    if (span != 0) {
      last = p[span - 1];
      write += span;
      p += span;
    }
    if (span != most) {
      afterMarker = true;
      ++p;
    }
  }
  out.Commit(static_cast<size_t>(write - room));
  afterMarker_ = afterMarker;
  lastByte_ = last;
}

}  // namespace kelpo
