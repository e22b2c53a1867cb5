// Test support: the crunched form of methods 5, 6 and 7, written from the
// format's description alone. Codes are 12 bits wide and name the slot of a
// hashed table of 4096 where each string was placed: the 256 roots first, for
// bytes 0 to 255 in order, then one string per code after the first, at most
// 3840 of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/arc_writer.h"

// The old hash of methods 5 and 6, the new hash of method 7.
enum class CrunchKind { OldHash, NewHash };

// First-choice slot of the string that extends `pred` by `foll`.
uint16_t EncoderHash(uint16_t pred, uint8_t foll, CrunchKind kind);
// Where each byte's root lands once the 256 roots are placed.
std::array<uint16_t, 256> EncoderRootSlots(CrunchKind kind);
// The slots that `strings` (predecessor code, last byte) take when they are
// placed in this order after the roots, whatever they stand for: the means to
// craft damaged code streams.
std::vector<uint16_t> EncoderPlace(CrunchKind kind,
                                   const std::vector<std::pair<uint16_t, uint8_t>>& strings);

// Codes two in three bytes, most significant bits first; an odd last code
// takes two bytes, with a low nibble of 0.
Bytes PackCodes12(const std::vector<uint16_t>& codes);

struct CrunchTally {
  size_t codes = 0;
  size_t added = 0;  // strings placed in the table: codes - 1, but at most 3840
};

// The codes of data, and the table's growth on the way.
std::vector<uint16_t> CrunchCodes(const Bytes& data, CrunchKind kind, CrunchTally* tally = nullptr);
// The packed data of a crunched member holding exactly `data`.
Bytes Crunch(const Bytes& data, CrunchKind kind, CrunchTally* tally = nullptr);

// A member of method 5, 6 or 7 whose unpacked data is `original`: method 5
// crunches the bytes themselves with the old hash, 6 their PackRle90 form
// with the old hash, 7 that form with the new hash.
ArcMember CrunchedMember(uint8_t method, const Bytes& name, const Bytes& original);
