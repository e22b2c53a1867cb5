// Test support: what salvage is tried on. One sound archive with a member of
// every method family, whose layout a case uses to say where its damage goes
// and which stretch salvage must pass over; and the programs that
// self-extracting archives put in front of one.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/arc_writer.h"

struct SalvageSample {
  std::vector<ArcMember> members;
  std::vector<Bytes> raws;  // each member's unpacked data
  std::vector<uint64_t> offsets;  // of each member's header
  uint64_t endMarker = 0;         // offset of the end marker
  Bytes bytes;                    // the whole archive

  uint64_t HeaderSize(size_t i) const { return members[i].method == 1 ? 25 : 29; }
  uint64_t Packed(size_t i) const { return members[i].packedSize; }
  // Offset of member i's packed data.
  uint64_t Data(size_t i) const { return offsets[i] + HeaderSize(i); }
  // The index of the member named `name`.
  size_t Index(const std::string& name) const;
};

// Seven members, in this order: READ.ME (method 1, the short header),
// STORED.TXT (2), PACKED.DAT (3, text with runs), SQUEEZE.TXT (4),
// CRUNCH.TXT (7), DYNAMIC.TXT (8), SQUASH.TXT (9); then the end marker.
const SalvageSample& SalvageArchive();
// The indices of those members, so that a case reads by name.
enum SampleMember : size_t { ReadMe, StoredText, PackedData, Squeezed, Crunched, Dynamic, Squashed };

// 2048 bytes that begin as a DOS program's "MZ" header and go on as code
// and data, with 0x1A bytes among them, one header-like decoy and the pair
// 0x1A 0x00 that the end marker also is.
Bytes MzStub();
// 300 bytes of .COM-style code: 0x1A as the operand of the instructions a
// stub uses (set DTA, compare with end of file), 0x1A 0x00 as an address,
// and two decoy headers of methods 2 and 9 whose chains lead nowhere and
// whose data does not decode to their CRC.
Bytes ComStub();

// One thing a salvage walk meets, in the order it meets it: a member that it
// recovers, or a stretch that it passes over.
struct SalvageStep {
  std::string member;   // the member's name; empty for a stretch
  uint64_t offset = 0;  // of the member's header, or of the stretch
  uint64_t length = 0;  // of the stretch
  std::string verdict;  // of the member: ok, crc or damaged, as --json -t says
  std::string problem;  // what standard error says of a damaged member
  bool markerDamaged = false;  // found with a damaged marker
  uint64_t overlap = 0;  // bytes of the member before it that its header starts inside
};
SalvageStep Recovered(const std::string& member, uint64_t offset, const std::string& verdict = "ok",
                      const std::string& problem = "");
// A member whose marker byte was damaged, recovered all the same.
SalvageStep MarkerDamaged(SalvageStep step);
// A member that a search found inside the data of the member before it.
SalvageStep Overlapping(SalvageStep step, uint64_t overlap);
SalvageStep PassedOver(uint64_t offset, uint64_t length);

// A file for salvage and everything that a walk over it must find.
struct SalvageCase {
  std::string desc;
  Bytes file;
  std::vector<SalvageStep> steps;
  std::string end;    // the JSON "end": marker, end-of-file or damaged
  std::string error;  // the JSON "error", "" for null
  int status;         // of a run that decodes (-t, -p, extraction)
  // The data of members that are not the sample's, by name.
  std::vector<std::pair<std::string, Bytes>> raws = {};

  // A member's data: the case's own, or the sample's.
  const Bytes& Raw(const std::string& name) const;
};
inline void PrintTo(const SalvageCase& c, std::ostream* os) { *os << c.desc; }

// A packed (method 3) member whose data begins with a run of the byte
// before it: four copies of the last literal of the member before, then
// text. Its CRC is that of "QQQQ" and the text, as after PACKED.Q below.
ArcMember RunFirst();
// A packed member whose last literal is 'Q'.
ArcMember EndsInQ();

// The sample behind stubs, damaged in every way the cases name, and files
// that hold no member at all.
const std::vector<SalvageCase>& SalvageCases();
