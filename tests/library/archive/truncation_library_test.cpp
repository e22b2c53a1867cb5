// libkelpo in-process: an archive that ends early, at any offset, inside a
// member of any method. A member cut off by the end of the file yields only
// a start of its own bytes, exactly what a member whose data ended there
// would yield; the status says what happened; and the next header tells
// that the file ended inside a member, inside a header, or where a header
// would start.
//
// What each cut must give, for a member whose header is H bytes and whose
// packed data is P bytes, starting at offset S, by the file's length:
//   S        the walk ends there: EndOfArchive.
//   S+1      only the marker: TruncatedHeader, and no member.
//   < S+H    a member whose header is TruncatedHeader, each field the file
//            did not hold read as 0; no bytes; Decode gives InvalidTree for
//            method 4 (no tree), BadCodeWidth -1 for method 8 (no width
//            byte), else ShorterThanHeader when the size as read is not 0
//            (its detail by the CRC of nothing), Ok or CrcMismatch by that
//            CRC when it is; the next
//            header is MemberEndsEarly when the packed size as read is not
//            0, else EndOfArchive.
//   < S+H+P  the full header; the bytes of a member whose data ends at the
//            cut, a start of the original; Decode gives InvalidTree while
//            the cut is inside a squeezed member's tree, BadCodeWidth -1 at
//            the very start of a method 8 member, else ShorterThanHeader,
//            its detail by the CRC of what came out (for stored data exactly
//            the first bytes, so 1 bar a CRC collision); the next header is
//            MemberEndsEarly.
//   S+H+P    the whole member, Ok, and then EndOfArchive (no end marker).
// After the last member, the end marker cut after its first byte is a
// TruncatedHeader without a member; whole, it is EndOfArchive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "library/input/archive_input.h"
#include "kelpo/kelpo.h"
#include "library/output/output_buffer.h"
#include "support/arc_writer.h"
#include "support/library_walk.h"
#include "support/member_encodings.h"

namespace {

using kelpo::IoBufferSize;
using kelpo::OutputBlockSize;
using kelpo::Outcome;
using kelpo::Status;

// The header as NextHeader must present it when the file holds only its
// first `held` bytes.
kelpo::MemberHeader HeaderAsHeld(const Bytes& headerBytes, size_t held, uint64_t offset) {
  Bytes b = headerBytes.substr(0, held);
  b.resize(29, '\0');
  auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[i])); };
  auto le16 = [&](size_t i) { return static_cast<uint16_t>(at(i) | at(i + 1) << 8); };
  kelpo::MemberHeader h;
  h.method = static_cast<uint8_t>(at(1));
  std::memcpy(h.name, b.data() + 2, 13);
  h.packedSize = le16(15) | static_cast<uint32_t>(le16(17)) << 16;
  h.date = le16(19);
  h.time = le16(21);
  h.crc = le16(23);
  h.unpackedSize = h.method == 1 ? h.packedSize : le16(25) | static_cast<uint32_t>(le16(27)) << 16;
  h.offset = offset;
  return h;
}

std::string HeaderText(const kelpo::MemberHeader& h) {
  std::ostringstream s;
  s << "method " << int{h.method} << " name '" << h.Name() << "' packed " << h.packedSize << " date " << h.date
    << " time " << h.time << " crc " << h.crc << " unpacked " << h.unpackedSize << " at " << h.offset;
  return s.str();
}

bool SameHeader(const kelpo::MemberHeader& a, const kelpo::MemberHeader& b) {
  return std::memcmp(a.name, b.name, sizeof a.name) == 0 && HeaderText(a) == HeaderText(b);
}

std::string StatusText(const Status& s) {
  std::ostringstream o;
  kelpo::PrintTo(s, &o);
  return o.str();
}

// Bytes of a squeezed member's node count and nodes.
size_t TreeBytes(const Bytes& packed) {
  if (packed.size() < 2) return 2;
  int16_t count = static_cast<int16_t>(static_cast<uint8_t>(packed[0]) | static_cast<uint8_t>(packed[1]) << 8);
  return 2 + 4 * static_cast<size_t>(count < 0 ? 0 : count);
}

// Collects what is wrong with one walk.
class Findings {
 public:
  void Check(bool good, const std::string& what) {
    if (!good && first_.empty()) first_ = what;
  }
  const std::string& First() const { return first_; }

 private:
  std::string first_;
};

// What Decode must give for a member that yielded `bytes` and whose header
// gives `size` and `crc`: a cut member falls short of its size, and the
// detail then says whether the bytes pass the CRC check.
Status Verdict(const Bytes& bytes, uint32_t size, uint16_t crc) {
  const bool crcFails = Crc16(bytes) != crc;
  if (bytes.size() < size) return {Outcome::ShorterThanHeader, crcFails ? 1 : 0};
  return {crcFails ? Outcome::CrcMismatch : Outcome::Ok};
}

// A Decode status with the size verdict taken out: Ok or CrcMismatch for
// one that says how the CRC check went, else the status itself.
Status CrcPart(Status s) {
  if (s.outcome == Outcome::ShorterThanHeader || s.outcome == Outcome::LongerThanHeader) {
    return {s.detail != 0 ? Outcome::CrcMismatch : Outcome::Ok};
  }
  return s;
}

// Everything that is wrong with the walks of `members` cut at `cut`, the
// first thing only; "" when they are right. `decoded` and `skipped` walk the
// cut archive; the archive of a member whose data ends at the cut is walked
// here from memory with `reader`.
std::string CheckCut(const std::vector<ArcMember>& members, const std::vector<Bytes>& raws, size_t cut,
                     const ArchiveWalk& decoded, const ArchiveWalk& skipped, kelpo::ArchiveReader& reader) {
  Findings f;
  size_t offset = 0;
  size_t wantMembers = members.size();
  Status wantEnd{Outcome::EndOfArchive};
  bool ended = false;
  for (size_t i = 0; i < members.size() && !ended; ++i) {
    const ArcMember& m = members[i];
    const Bytes head = HeaderBytes(m);
    const size_t h = head.size(), p = m.packed.size();
    const std::string where = "member " + std::to_string(i) + ": ";
    if (cut <= offset + 1) {
      wantMembers = i;
      wantEnd = {cut == offset ? Outcome::EndOfArchive : Outcome::TruncatedHeader};
      ended = true;
      break;
    }
    if (decoded.members.size() <= i) {
      f.Check(false, where + "missing from the walk");
      ended = true;
      break;
    }
    const WalkedMember& got = decoded.members[i];
    f.Check(got.finished == Status{}, where + "FinishMember gave " + StatusText(got.finished));
    f.Check(got.memberCrc == Crc16(got.bytes), where + "MemberCrc is not the CRC of the bytes decoded");
    f.Check(got.afterDecode.size() % OutputBlockSize == 0 && got.bytes.starts_with(got.afterDecode) &&
                got.bytes.size() - got.afterDecode.size() < OutputBlockSize,
            where + "after Decode the sink held " + std::to_string(got.afterDecode.size()) + " of " +
                std::to_string(got.bytes.size()) + " bytes, not the whole blocks");
    if (cut < offset + h) {
      kelpo::MemberHeader want = HeaderAsHeld(head, cut - offset, offset);
      f.Check(got.header == Status{Outcome::TruncatedHeader}, where + "NextHeader gave " + StatusText(got.header));
      f.Check(SameHeader(got.fields, want),
              where + "header " + HeaderText(got.fields) + ", want " + HeaderText(want));
      f.Check(got.bytes.empty(), where + "bytes from a member with no data");
      Status wantDecoded = m.method == 4   ? Status{Outcome::InvalidTree}
                           : m.method == 8 ? Status{Outcome::BadCodeWidth, -1}
                                           : Verdict("", want.unpackedSize, want.crc);
      f.Check(got.decoded == wantDecoded,
              where + "Decode gave " + StatusText(got.decoded) + ", want " + StatusText(wantDecoded));
      wantMembers = i + 1;
      wantEnd = {want.packedSize > 0 ? Outcome::MemberEndsEarly : Outcome::EndOfArchive};
      ended = true;
      break;
    }
    kelpo::MemberHeader want = HeaderAsHeld(head, h, offset);
    f.Check(got.header == Status{}, where + "NextHeader gave " + StatusText(got.header));
    f.Check(SameHeader(got.fields, want), where + "header " + HeaderText(got.fields) + ", want " + HeaderText(want));
    if (cut < offset + h + p) {
      const size_t k = cut - offset - h;
      f.Check(raws[i].starts_with(got.bytes),
              where + std::to_string(got.bytes.size()) + " bytes that are not a start of the member's own");
      if (m.method <= 2) {
        f.Check(got.bytes.size() == k, where + std::to_string(got.bytes.size()) + " bytes from " +
                                           std::to_string(k) + " stored ones");
      }
      std::vector<ArcMember> shortened(members.begin(), members.begin() + static_cast<long>(i) + 1);
      shortened.back().packed.resize(k);
      shortened.back().packedSize = static_cast<uint32_t>(k);
      Bytes shortArchive = ArchiveBytes(shortened);
      kelpo::MemorySource source(shortArchive);
      ArchiveWalk ending = WalkArchive(reader, source);
      // Its header gives a size of the packed data left (method 1's is that
      // size), so only the CRC verdict of the same bytes must agree.
      bool same = ending.members.size() == i + 1 && ending.members[i].bytes == got.bytes &&
                  CrcPart(ending.members[i].decoded) == CrcPart(got.decoded);
      f.Check(same, where + "not what a member whose data ends at the cut gives");
      Status wantDecoded = m.method == 4 && k < TreeBytes(m.packed) ? Status{Outcome::InvalidTree}
                           : m.method == 8 && k == 0                ? Status{Outcome::BadCodeWidth, -1}
                                                                    : Verdict(got.bytes, m.unpackedSize, m.crc);
      f.Check(got.decoded == wantDecoded,
              where + "Decode gave " + StatusText(got.decoded) + ", want " + StatusText(wantDecoded));
      wantMembers = i + 1;
      wantEnd = {Outcome::MemberEndsEarly};
      ended = true;
      break;
    }
    f.Check(got.bytes == raws[i], where + "whole member decoded wrong");
    f.Check(got.decoded == Status{}, where + "whole member: Decode gave " + StatusText(got.decoded));
    offset += h + p;
  }
  if (!ended) {
    // Cut inside or after the end marker, or right where it starts.
    wantEnd = {cut == offset + 1 ? Outcome::TruncatedHeader : Outcome::EndOfArchive};
  }
  f.Check(decoded.opened == Status{}, "Open gave " + StatusText(decoded.opened));
  f.Check(!decoded.stuck && !skipped.stuck, "the walk never ended");
  f.Check(decoded.members.size() == wantMembers, std::to_string(decoded.members.size()) + " members walked, want " +
                                                     std::to_string(wantMembers));
  f.Check(decoded.end == wantEnd, "the walk ended with " + StatusText(decoded.end) + ", want " + StatusText(wantEnd));
  f.Check(skipped.members.size() == wantMembers && skipped.end == wantEnd,
          "skipping every member, the walk ended with " + StatusText(skipped.end) + " after " +
              std::to_string(skipped.members.size()) + " members");
  for (const WalkedMember& m : skipped.members) {
    f.Check(m.finished == Status{}, "SkipMember gave " + StatusText(m.finished));
  }
  return f.First();
}

enum class SourceKind { Memory, UnevenPipe };

// Walks `archive` cut at each of `cuts` in both modes, through a source of
// this kind, and reports the first few cuts that go wrong.
void ExpectEveryCutRight(const std::vector<ArcMember>& members, const std::vector<Bytes>& raws,
                         const std::vector<size_t>& cuts, SourceKind kind) {
  const Bytes archive = ArchiveBytes(members);
  // One reader for every walk: each Open starts a new archive.
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  int failures = 0;
  for (size_t cut : cuts) {
    ASSERT_LE(cut, archive.size());
    const Bytes cutArchive = archive.substr(0, cut);
    auto walk = [&](WalkMode mode) {
      if (kind == SourceKind::Memory) {
        kelpo::MemorySource source(cutArchive);
        return WalkArchive(reader, source, mode);
      }
      UnevenPipeSource source(cutArchive);
      return WalkArchive(reader, source, mode);
    };
    ArchiveWalk decoded = walk(WalkMode::Decode);
    ArchiveWalk skipped = walk(WalkMode::Skip);
    std::string why = CheckCut(members, raws, cut, decoded, skipped, reader);
    if (!why.empty()) {
      ADD_FAILURE() << "cut at " << cut << " of " << archive.size() << ": " << why;
      if (++failures == 5) return;
    }
  }
}

// A few KB of text with ruled lines and markers, so that the run-length
// form has runs to cut into.
Bytes FewKilobytes() {
  return TextBytes(2000, 51) + Bytes(300, '=') + "\r\n" + Bytes(40, '\x90') + TextBytes(1000, 52);
}

Bytes Large() {
  return TextBytes(60000, 53) + RandomBytes(30000, 54) + Bytes(5000, '-') + Bytes(700, '\x90') + TextBytes(40000, 55);
}

struct CutPlan {
  std::string desc;
  Bytes raw;
  size_t stride;  // 1 for every offset
};
void PrintTo(const CutPlan& c, std::ostream* os) { *os << c.desc; }

struct SourceCase {
  std::string desc;
  SourceKind kind;
};
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.desc; }

const std::vector<CutPlan>& CutPlans() {
  static const std::vector<CutPlan> plans = {
      {"a few KB cut at every offset", FewKilobytes(), 1},
      {"130 KB cut at a stride and the edges", Large(), 997},
  };
  return plans;
}

const std::vector<SourceCase>& SourceCases() {
  static const std::vector<SourceCase> cases = {
      {"from memory", SourceKind::Memory},
      {"from a pipe", SourceKind::UnevenPipe},
  };
  return cases;
}

// The stride's offsets, and every offset near the edges where a cut changes
// what it must give: the header's start and end, a squeezed tree's end,
// the file buffer's edges, the end of the data and of the marker.
std::vector<size_t> CutsOf(const ArcMember& m, size_t stride) {
  const size_t h = HeaderBytes(m).size(), total = h + m.packed.size() + 2;
  std::set<size_t> cuts;
  for (size_t c = 0; c <= total; c += stride) cuts.insert(c);
  std::vector<size_t> edges = {0, h, h + m.packed.size(), total};
  if (m.method == 4) edges.push_back(h + TreeBytes(m.packed));
  for (size_t b = IoBufferSize; b < total; b += IoBufferSize) edges.push_back(b);
  for (size_t e : edges) {
    for (size_t c = e > 4 ? e - 4 : 0; c <= e + 4 && c <= total; ++c) cuts.insert(c);
  }
  return {cuts.begin(), cuts.end()};
}

class Truncation : public ::testing::TestWithParam<std::tuple<Encoding, CutPlan, SourceCase>> {
 protected:
  void SetUp() override {
    if (!std::get<0>(GetParam()).usesCompress) return;
    std::string missing = CompressMissing();
    if (missing.empty()) return;
    if (getenv("CI") != nullptr) {
      FAIL() << missing;
    } else {
      GTEST_SKIP() << missing;
    }
  }
};

TEST_P(Truncation, YieldsAStartOfTheMemberAndEndsTheWalkRight) {
  const auto& [encoding, plan, source] = GetParam();
  ArcMember m = EncodedMember(encoding, "CUT.TXT", plan.raw);
  ExpectEveryCutRight({m}, {plan.raw}, CutsOf(m, plan.stride), source.kind);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMethod, Truncation,
    ::testing::Combine(::testing::ValuesIn(Encodings()), ::testing::ValuesIn(CutPlans()),
                       ::testing::ValuesIn(SourceCases())),
    [](const auto& info) {
      return TestNameOf(std::get<0>(info.param).desc) + "_" + TestNameOf(std::get<1>(info.param).desc) + "_" +
             TestNameOf(std::get<2>(info.param).desc);
    });

TEST(Truncation, MembersBeforeTheCutComeOutWhole) {
  // One member of each method of the tests' own encoders, one after
  // another: whatever member the cut falls in, every earlier one is whole
  // and the walk ends in that member. The cuts are every offset near each
  // member's edges, and every fifth elsewhere.
  std::vector<ArcMember> members;
  std::vector<Bytes> raws;
  std::vector<size_t> edges;
  size_t offset = 0;
  for (const Encoding& e : Encodings()) {
    if (e.usesCompress) continue;
    Bytes raw = TextBytes(1500, e.method) + Bytes(200, '\x90') + Bytes(300, static_cast<char>('a' + e.method));
    members.push_back(EncodedMember(e, std::string("M").append(std::to_string(e.method)), raw));
    raws.push_back(raw);
    size_t h = HeaderBytes(members.back()).size();
    edges.insert(edges.end(), {offset, offset + h});
    offset += h + members.back().packed.size();
  }
  edges.push_back(offset);
  std::set<size_t> cuts;
  for (size_t c = 0; c <= offset + 2; c += 5) cuts.insert(c);
  for (size_t e : edges) {
    for (size_t c = e > 40 ? e - 40 : 0; c <= e + 40 && c <= offset + 2; ++c) cuts.insert(c);
  }
  ExpectEveryCutRight(members, raws, {cuts.begin(), cuts.end()}, SourceKind::Memory);
}

}  // namespace
