// Test support: a squeezer for method 4 members, written from the data
// format alone.
#pragma once

#include "support/arc_writer.h"

// The squeezed form of data: its RLE-90 form Huffman-coded together with the
// end symbol 256. Written as the node count, the nodes (root first; each its
// branch for a 0 bit, then for a 1 bit, as signed 16-bit little-endian values,
// a leaf being -(symbol + 1)), then every code bit, least significant bit of
// each byte first, ending with the end symbol's code and zero padding.
// An alphabet of the end symbol alone gets one node with two end leaves.
Bytes Squeeze(const Bytes& data);
