// The LZW decoder of methods 8 (crunched, 9 to 12 bits, over RLE-90) and 9
// (squashed, 9 to 13 bits, bytes written as they are).
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/decode/paused_decode.h"
#include "library/decode/rle90.h"
#include "library/decode/string_window.h"
#include "library/input/archive_input.h"
#include "library/output/output_buffer.h"

namespace kelpo {

constexpr int DynamicLzwTableSize = 1 << 13;
constexpr int DynamicLzwStackSize = 8192;
constexpr size_t DynamicLzwInputSize = 1 << 14;

struct DynamicLzwState {
  int16_t maxWidth;  // 12 for method 8, 13 for method 9
  // One entry more than the codes need: the unmade entry, which stands in
  // for every entry not made since the member's start.
  int16_t prefixCode[DynamicLzwTableSize + 1];
  uint8_t suffixByte[DynamicLzwTableSize + 1];
  // The member's packed bytes read ahead, and the slack of an eight-byte
  // load at the last code. Only bits of whole codes within the bytes read
  // are ever used, so what the slack holds does not matter.
  uint8_t input[DynamicLzwInputSize + 8];
  uint8_t stringStack[DynamicLzwStackSize];
  int16_t codeLimit;  // 2^maxWidth; entries are made only below it
};

// Decodes the member: through `rle` for method 8, straight to `out` for
// method 9 (rle null). A method-8 member packed with a width other than 12
// is a BadCodeWidth, before any output; a code whose string overflows the
// decode stack is a StackOverflow. True once the member is decoded whole;
// false when the output paused the decoding (OutputBuffer::PauseWanted),
// which GoOnDynamicLzw goes on with, the running state kept in `paused`.
bool DecodeDynamicLzw(DynamicLzwState& state, StringWindow& window, KnownStrings& known, ArchiveInput& in,
                      RleExpander* rle, OutputBuffer& out, PausedDecode& paused);
bool GoOnDynamicLzw(PausedDecode& paused);

}  // namespace kelpo
