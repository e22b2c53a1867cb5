// The LZW decoder of methods 8 (crunched, 9 to 12 bits, over RLE-90) and 9
// (squashed, 9 to 13 bits, bytes written as they are).
#pragma once

// Marks the start of a new member, whatever its method: the next code is read
// from a fresh group and the member's tables count as empty.
void StartDynamicLzwMember();
// Decodes the whole current member: through the RLE-90 expander for method 8
// (squashed false), straight to the output for method 9. A method 8 member
// packed with a width other than 12, or a code whose string overflows the
// decode stack, ends the run.
void DecodeDynamicLzw(bool squashed);
