// The choice of decoder by method.
#pragma once

#include <cstdint>

#include "library/decode/crunch.h"
#include "library/decode/dynamic_lzw.h"
#include "library/decode/paused_decode.h"
#include "library/decode/rle90.h"
#include "library/decode/squeezed.h"
#include "library/decode/string_window.h"
#include "library/input/archive_input.h"
#include "library/output/output_buffer.h"

namespace kelpo {

// Everything a reader needs to decode members, allocated once per reader.
// Only one member is decoded at a time, so the decoders share the window
// and the known strings; the RLE-90 expander's last literal and the dynamic
// LZW table's entries carry from one member to the next, as the format's
// own decoder left them.
struct Decoders {
  RleExpander rle;
  SqueezedState squeezed;
  CrunchState crunch;
  DynamicLzwState lzw;
  KnownStrings known;
  StringWindow window;
  PausedDecode paused;
};

// Decodes the member whose packed data `in` now delivers, methods 1 to 9,
// into `out`. Failures are thrown as a Failure. True once the member is
// decoded; false when `out` paused the decoding (OutputBuffer::Pausable),
// which GoOnMember, with the same method, then goes on with.
bool UnpackMember(uint8_t method, Decoders& decoders, ArchiveInput& in, OutputBuffer& out);
bool GoOnMember(uint8_t method, Decoders& decoders, ArchiveInput& in, OutputBuffer& out);

}  // namespace kelpo
