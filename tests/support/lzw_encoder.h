// Test support: a dynamic-LZW encoder for methods 8 and 9, and the layout of
// any sequence of codes, damaged ones included, as their code stream.
#pragma once

#include <cstddef>
#include <vector>

#include "support/arc_writer.h"

constexpr int LzwClearCode = 256;

struct LzwOptions {
  // A clear code after every this many codes since the start or the last
  // clear; 0 for never. A count that ends with the data ends it with a clear.
  size_t clearEvery = 0;
  // A clear code right after the first code that finds the table full: the
  // decoder's table is full just as the clear code comes.
  bool clearWhenFull = false;
};

// The codes of data under LZW with codes below 2^maxWidth.
std::vector<int> LzwCodes(const Bytes& data, int maxWidth, const LzwOptions& options = {});

// Lays codes out in groups, each code as wide as the decoder will read it:
// the width follows the table that the decoder builds from these very codes,
// and a width change or a clear code pads the group to its full length. The
// last group ends with the last byte that holds a bit of a code. Throws
// std::invalid_argument for a code too wide for its place.
Bytes PackDynamicCodes(const std::vector<int>& codes, int maxWidth);

// Packed data of a method 8 member: the width byte 12, then the 9- to 12-bit
// codes of PackRle90(raw).
Bytes PackCrunchedDynamic(const Bytes& raw, const LzwOptions& options = {});
// Packed data of a method 9 member: the 9- to 13-bit codes of raw.
Bytes PackSquashed(const Bytes& raw, const LzwOptions& options = {});
