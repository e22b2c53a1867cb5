// libkelpo in-process: kelpo::Salvage, which finds the members of an archive
// behind a stub or after damage. What each rule of a plausible header lets
// through where the chain of packed sizes puts a place; which places a
// search takes as proven; the walk over the salvage cases, member by member
// and stretch by stretch; and files that must yield no false member, or end
// quickly however many headers they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelpo/kelpo.h"
#include "support/arc_writer.h"
#include "support/case_name.h"
#include "support/faulty_source.h"
#include "support/lzw_encoder.h"
#include "support/salvage_fixtures.h"
#include "support/squeeze_encoder.h"

// Address-sanitized code runs several times slower: the largest files are
// then made smaller, big enough still to hold thousands of 0x1A bytes.
#if defined(__SANITIZE_ADDRESS__)
#define KELPO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELPO_SANITIZED 1
#endif
#endif

namespace {

using kelpo::Outcome;
using Place = kelpo::Salvage::Place;
using namespace std::string_literals;

#ifdef KELPO_SANITIZED
constexpr size_t Shrink = 4;
#else
constexpr size_t Shrink = 1;
#endif

const char* PlaceName(Place p) {
  switch (p) {
    case Place::Header:
      return "Header";
    case Place::EndMarker:
      return "EndMarker";
    case Place::EndOfFile:
      return "EndOfFile";
    case Place::Nothing:
      return "Nothing";
  }
  return "?";
}

// A header of these fields, without its data.
Bytes Fields(uint8_t method, const Bytes& nameField, uint32_t packed, uint32_t unpacked, uint16_t crc = 0) {
  ArcMember m;
  m.method = method;
  m.nameField = nameField;
  m.packedSize = packed;
  m.unpackedSize = unpacked;
  m.crc = crc;
  return HeaderBytes(m);
}

Bytes Whole(const ArcMember& m) { return HeaderBytes(m) + m.packed; }

// Packed data of runs: each 3 bytes decode to 255.
Bytes Runs(size_t n) {
  Bytes out;
  while (out.size() < n) out += "x\x90\xFF";
  out.resize(n);
  return out;
}

// A squeezed member whose header claims `more` packed bytes than it has.
ArcMember SqueezedClaimingMore(uint32_t more) {
  Bytes raw = TextBytes(3000, 51);
  ArcMember m = Member(4, "SQ.TXT", raw, Squeeze(raw));
  m.packedSize += more;
  return m;
}

std::string Verdict(const kelpo::MemberHeader& h, Outcome decoded) {
  if (h.method > 9) return "unsupported";
  return decoded == Outcome::Ok ? "ok" : decoded == Outcome::CrcMismatch ? "crc" : "damaged";
}

struct Walk {
  std::vector<SalvageStep> steps;
  std::string end = "end-of-file";
};

// A pipe hands on what it has, never more than its buffer at once, and is
// read forwards only.
constexpr SourceFaults APipe{.pipe = true, .mostPerRead = 4096};

// Walks a file as a salvaging run does, with the steps of Salvage::Next:
// each member is read by a reader on the salvage's own source, decoded (or
// only skipped), and its verdict told to the salvage.
Walk SalvageWalk(kelpo::Salvage& salvage, bool decode = true) {
  Walk walk;
  kelpo::ArchiveReader reader;
  reader.Open(salvage.Source());
  bool found = false;
  for (uint64_t guard = 0;; ++guard) {
    if (guard > 10000000) {
      ADD_FAILURE() << "the walk does not end";
      break;
    }
    kelpo::Salvage::Step step = salvage.Next();
    if (step.kind == kelpo::Salvage::Step::Kind::End) {
      if (step.endMarker) walk.end = "marker";
      break;
    }
    if (step.kind == kelpo::Salvage::Step::Kind::PassedOver) {
      EXPECT_GT(step.length, 0u);
      walk.steps.push_back(PassedOver(step.offset, step.length));
      continue;
    }
    found = true;
    kelpo::MemberHeader header;
    EXPECT_TRUE(reader.MoveTo(step.offset).ok());
    EXPECT_TRUE(reader.NextHeader(header).ok()) << "a header that fits at " << step.offset;
    EXPECT_EQ(header.offset, step.offset);
    if (step.searched) reader.ResetCarry();
    kelpo::Salvage::Carry carry =
        decode && step.searched ? salvage.CarryOf(step.offset) : kelpo::Salvage::Carry::Independent;
    Outcome decoded = Outcome::Ok;
    if (decode && header.method <= 9) {
      kelpo::CrcOnlySink sink;
      decoded = reader.Decode(sink).outcome;
      reader.FinishMember();
    } else {
      reader.SkipMember();
    }
    std::string verdict = decode ? Verdict(header, decoded) : "-";
    std::string problem;
    if (carry != kelpo::Salvage::Carry::Independent && (decoded == Outcome::Ok || decoded == Outcome::CrcMismatch)) {
      verdict = "damaged";
      problem = carry == kelpo::Salvage::Carry::Depends ? "depends on the member before it" : "may depend";
    }
    SalvageStep s = Recovered(std::string(header.Name()), step.offset, verdict, problem);
    s.markerDamaged = step.markerDamaged;
    s.overlap = step.overlap;
    walk.steps.push_back(s);
    salvage.MemberDone(verdict == "ok");
  }
  if (!found || (walk.end != "marker" && !walk.steps.empty() && walk.steps.back().member.empty() &&
                 walk.steps.back().offset + walk.steps.back().length == salvage.Size())) {
    walk.end = "damaged";
  }
  return walk;
}

Walk SalvageWalk(std::string_view file, bool decode = true) {
  kelpo::Salvage salvage(file);
  return SalvageWalk(salvage, decode);
}

std::string StepsText(const std::vector<SalvageStep>& steps) {
  std::string text;
  for (const SalvageStep& s : steps) {
    if (s.member.empty()) {
      text += "passed over " + std::to_string(s.length) + " at " + std::to_string(s.offset) + "\n";
    } else {
      text += s.member + " at " + std::to_string(s.offset) + " " + s.verdict;
      if (!s.problem.empty() && s.verdict == "damaged" && s.problem.find("depend") != std::string::npos) {
        text += " (" + s.problem + ")";
      }
      if (s.markerDamaged) text += ", marker damaged";
      if (s.overlap > 0) text += ", " + std::to_string(s.overlap) + " bytes inside the member before";
      text += "\n";
    }
  }
  return text;
}

class SalvageWalkTest : public ::testing::TestWithParam<SalvageCase> {};

TEST_P(SalvageWalkTest, FindsExactlyTheMembersAndStretchesOfTheCase) {
  const SalvageCase& c = GetParam();
  kelpo::Salvage salvage(c.file);
  Walk walk = SalvageWalk(salvage);
  EXPECT_EQ(StepsText(walk.steps), StepsText(c.steps));
  EXPECT_EQ(walk.end, c.end);
  EXPECT_TRUE(salvage.Failure().ok());
}

// The window moves over the file many times, forwards and back, and finds
// the same; a pipe read through a window larger than the cases' members,
// twice, finds the same too.
TEST_P(SalvageWalkTest, FindsTheSameThroughTheSmallestWindowAndThroughAPipe) {
  const SalvageCase& c = GetParam();
  kelpo::MemorySource memory(c.file);
  kelpo::Salvage small(memory, kelpo::Salvage::SmallestWindow);
  Walk walk = SalvageWalk(small);
  EXPECT_EQ(StepsText(walk.steps), StepsText(c.steps));
  EXPECT_EQ(walk.end, c.end);
  EXPECT_LE(small.WindowHeld(), kelpo::Salvage::SmallestWindow);
  FaultySource pipe(c.file, APipe);
  kelpo::Salvage piped(pipe, 64 * 1024);
  walk = SalvageWalk(piped);
  EXPECT_EQ(StepsText(walk.steps), StepsText(c.steps));
  EXPECT_EQ(walk.end, c.end);
  EXPECT_LE(piped.SourceRead(), c.file.size());
  EXPECT_TRUE(small.Failure().ok());
  EXPECT_TRUE(piped.Failure().ok());
}

INSTANTIATE_TEST_SUITE_P(Table, SalvageWalkTest, ::testing::ValuesIn(SalvageCases()), CaseName());

// What stands where the chain of packed sizes puts a place: a header only
// when every field of it fits.
struct PlaceCase {
  std::string desc;
  Bytes file;
  uint64_t offset;
  Place want;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.desc; }

std::vector<PlaceCase> PlaceCases() {
  const Bytes one = ArchiveBytes({Stored("A.TXT", "hello")});
  ArcMember squeezed = SqueezedClaimingMore(1000);
  ArcMember wrongCrc = squeezed;
  wrongCrc.crc ^= 1;
  ArcMember wrongSize = squeezed;
  wrongSize.unpackedSize += 1;
  ArcMember cut = squeezed;
  cut.packed.resize(cut.packed.size() / 2);
  ArcMember crunched = Member(5, "CR.TXT", "abc", "\x00\x61\x00\x62"s);
  crunched.packedSize = 100000;
  return {
      {"a sound stored member", one, 0, Place::Header},
      {"the end marker where the chain puts it", one, 34, Place::EndMarker},
      {"the end of the file", one, one.size(), Place::EndOfFile},
      {"an empty file", "", 0, Place::EndOfFile},
      {"a byte other than the marker", "x" + one, 0, Place::Nothing},
      {"the marker alone as the last byte", "\x1A", 0, Place::Nothing},
      {"method 10 where the chain puts it", Fields(10, "A", 3, 3) + "abc", 0, Place::Header},
      {"method 255 where the chain puts it", Fields(255, "A", 3, 3) + "abc", 0, Place::Header},
      {"a name of 12 bytes and its NUL", Fields(2, "ABCDEFGH.TXT", 0, 0), 0, Place::Header},
      {"a name field of 13 bytes without a NUL", Fields(2, "ABCDEFGHI.TXT", 0, 0), 0, Place::Nothing},
      {"an empty name", Fields(2, "", 0, 0), 0, Place::Nothing},
      {"a name with the control byte 0x01", Fields(2, "A\x01.TXT", 0, 0), 0, Place::Nothing},
      {"a name with the control byte 0x1F", Fields(2, "A\x1F.TXT", 0, 0), 0, Place::Nothing},
      {"a name with the byte 0x7F", Fields(2, "A\x7F.TXT", 0, 0), 0, Place::Nothing},
      {"a name of a space and code page 437 letters", Fields(2, " \x80\xE1\xFF", 0, 0), 0, Place::Header},
      {"control bytes after the name's NUL", Fields(2, "A\0\x01\x1A\x7F\xFF"s, 0, 0), 0, Place::Header},
      {"a header one byte short of its end", Fields(2, "A", 0, 0).substr(0, 28), 0, Place::Nothing},
      {"a method 1 header of 25 bytes that ends the file", Fields(1, "A", 0, 0), 0, Place::Header},
      {"stored data one byte past the end of the file", Fields(2, "A", 10, 10) + Bytes(9, 'x'), 0, Place::Nothing},
      {"stored data that ends the file", Fields(2, "A", 10, 10) + Bytes(10, 'x'), 0, Place::Header},
      {"a stored member whose sizes differ", Fields(2, "A", 10, 11) + Bytes(10, 'x'), 0, Place::Nothing},
      {"a method 1 member, whose header has no original size", Fields(1, "A", 10, 0) + Bytes(10, 'x'), 0,
       Place::Header},
      {"a packed member whose sizes differ", Fields(3, "A", 10, 500) + Bytes(10, 'x'), 0, Place::Header},
      {"a crunched member that claims more than the file holds", Whole(crunched), 0, Place::Nothing},
      {"a squeezed member that claims more than the file holds and decodes whole", Whole(squeezed), 0,
       Place::Header},
      {"the same squeezed member with a CRC that is not its data's", Whole(wrongCrc), 0, Place::Nothing},
      {"the same squeezed member with a size that is not its data's", Whole(wrongSize), 0, Place::Nothing},
      {"the same squeezed member cut inside its codes", Whole(cut), 0, Place::Nothing},
      {"a member after a stub", "MZ\x90\x00"s + one, 4, Place::Header},
  };
}

class SalvageAt : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SalvageAt, TellsWhatStandsAtThePlace) {
  const PlaceCase& c = GetParam();
  kelpo::Salvage salvage(c.file);
  EXPECT_STREQ(PlaceName(salvage.At(c.offset)), PlaceName(c.want));
}

INSTANTIATE_TEST_SUITE_P(Table, SalvageAt, ::testing::ValuesIn(PlaceCases()), CaseName());

// Regression: End(0) over a file of two bytes read the packed size from past
// its end. Every call stays inside the bytes, at every offset and over every
// short file: AddressSanitizer sees each byte read. Bytes past the end read
// as 0.
TEST(SalvageBounds, EveryCallStaysInsideTheBytesAtEveryOffset) {
  const Bytes header = Fields(3, "A.TXT", 4, 9);
  const std::vector<Bytes> files = {"", "\x1A", "\x1A\x02"s, "\x1A\x00"s, header.substr(0, 16), header.substr(0, 28),
                                    header, header + "\x90\x05", Fields(1, "B", 0, 0)};
  for (const Bytes& bytes : files) {
    // Copied to the heap at its exact size, so a read one past it is caught.
    std::unique_ptr<char[]> exact(new char[bytes.size() + 1]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    std::string_view file(exact.get(), bytes.size());
    for (uint64_t offset = 0; offset <= file.size() + 2; ++offset) {
      kelpo::Salvage salvage(file);
      uint8_t method = offset + 1 < file.size() ? static_cast<uint8_t>(file[offset + 1]) : 0;
      uint32_t packed = 0;
      for (int i = 0; i < 4; ++i) {
        if (offset + 15 + i < file.size()) packed |= static_cast<uint32_t>(static_cast<uint8_t>(file[offset + 15 + i])) << (8 * i);
      }
      EXPECT_EQ(salvage.End(offset), offset + (method == 1 ? 25 : 29) + packed) << offset;
      salvage.At(offset);
      EXPECT_LE(salvage.Search(offset), std::max<uint64_t>(offset, file.size()));
      EXPECT_LE(salvage.DamagedMarker(0, offset), offset);
      salvage.CarryOf(offset);
      EXPECT_TRUE(salvage.Failure().ok());
    }
  }
}

TEST(SalvageEnd, IsTheHeaderAndThePackedSize) {
  Bytes file = "xyz" + Fields(1, "SHORT", 7, 0) + Bytes(7, 's') + Fields(3, "LONG", 5, 9) + Bytes(5, 'l');
  kelpo::Salvage salvage(file);
  EXPECT_EQ(salvage.End(3), 3u + 25 + 7);
  EXPECT_EQ(salvage.End(35), 35u + 29 + 5);
}

// Which place a search takes: the first at or after its start whose header
// fits and proves itself, by decoding to its size and CRC, or by what
// stands right after its packed data.
struct SearchCase {
  std::string desc;
  Bytes file;
  uint64_t from;
  uint64_t want;  // npos for the end of the file
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.desc; }

std::vector<SearchCase> SearchCases() {
  const Bytes junk(100, 'x');
  const Bytes raw = TextBytes(400, 52) + Bytes(50, '=');
  const ArcMember good = Member(3, "GOOD.TXT", raw, PackRle90(raw));
  ArcMember badCrc = good;
  badCrc.crc ^= 1;
  ArcMember shorter = good;  // its CRC, but one byte short of its header's size
  shorter.unpackedSize += 1;
  ArcMember longer = good;
  longer.unpackedSize -= 1;
  const ArcMember other = Stored("OTHER.TXT", TextBytes(300, 53));
  const Bytes next = Fields(2, "NEXT", 0, 0);
  const size_t npos = Bytes::npos;
  return {
      {"a member that decodes to its size and CRC, whose chain leads into junk", junk + Whole(good) + junk, 0, 100},
      {"a member whose data fails its CRC, whose chain leads into junk", junk + Whole(badCrc) + junk, 0, npos},
      {"a member that decodes to its CRC but short of its size", junk + Whole(shorter) + junk, 0, npos},
      {"a member that decodes to more than its size", junk + Whole(longer) + junk, 0, npos},
      {"a member that fails its CRC, whose chain leads to a header that fits", junk + Whole(badCrc) + next + junk, 0,
       100},
      {"a member that fails its CRC, whose chain leads to the end marker",
       junk + Whole(badCrc) + "\x1A\x00"s + junk, 0, 100},
      {"a member that fails its CRC, whose chain leads to the end of the file", junk + Whole(badCrc), 0, 100},
      {"a member that fails its CRC, whose chain falls one byte short of a header",
       junk + Whole(badCrc) + "x" + next + junk, 0, 100 + 29 + 1 + good.packed.size()},
      {"method 10, whose chain leads to the end of the file", junk + Fields(10, "A", 3, 3) + "abc", 0, npos},
      {"the end marker alone", junk + "\x1A\x00"s + junk, 0, npos},
      {"a squeezed member that claims more than the file holds and decodes whole",
       junk + Whole(SqueezedClaimingMore(1000)), 0, 100},
      {"the first of two proven members", junk + Whole(good) + junk + Whole(other) + junk, 0, 100},
      {"the second, from just past the first", junk + Whole(good) + junk + Whole(other) + junk, 101,
       100 + Whole(good).size() + 100},
      {"a proven member at the very place searched from", junk + Whole(good) + junk, 100, 100},
      {"a decoy passed over for the member after it", junk + Whole(badCrc) + junk + Whole(other) + junk, 0,
       100 + Whole(badCrc).size() + 100},
      {"from the end of the file", junk + Whole(good), 100 + Whole(good).size(), npos},
  };
}

class SalvageSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SalvageSearch, FindsTheFirstProvenHeader) {
  const SearchCase& c = GetParam();
  kelpo::Salvage salvage(c.file);
  EXPECT_EQ(salvage.Search(c.from), c.want == Bytes::npos ? c.file.size() : c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, SalvageSearch, ::testing::ValuesIn(SearchCases()), CaseName());

// Files that hold no member, or hold members only inside another member's
// data, or are made to cost a walk as much as they can.
TEST(SalvageFalseMembers, RandomBytesHoldNoMember) {
  const Bytes file = RandomBytes((64u << 20) / Shrink, 61);
  Walk walk = SalvageWalk(file);
  EXPECT_EQ(StepsText(walk.steps), StepsText({PassedOver(0, file.size())}));
}

TEST(SalvageFalseMembers, AFileOf0x1AHoldsNoMember) {
  const Bytes file((1u << 20) / Shrink, '\x1A');
  kelpo::Salvage salvage(file);
  EXPECT_STREQ(PlaceName(salvage.At(0)), "Nothing");
  EXPECT_EQ(salvage.Search(0), file.size());
}

TEST(SalvageFalseMembers, ArchivesInsideAStoredMemberAreNotMembersOfTheirOwn) {
  const SalvageSample& sample = SalvageArchive();
  Bytes inner;
  for (uint32_t i = 0; inner.size() < (20u << 20) / Shrink; ++i) {
    inner += i % 2 == 0 ? sample.bytes : ComStub() + sample.bytes;
  }
  const Bytes note = TextBytes(500, 62);
  // The member of archives first, then after a small one, then behind a stub.
  std::vector<ArcMember> first = {Stored("INNER.ARC", inner), Stored("NOTE.TXT", note)};
  std::vector<ArcMember> second = {Stored("NOTE.TXT", note), Stored("INNER.ARC", inner), Stored("LAST.TXT", note)};
  const uint64_t innerEnd = 29 + inner.size();
  EXPECT_EQ(StepsText(SalvageWalk(ArchiveBytes(first)).steps),
            StepsText({Recovered("INNER.ARC", 0), Recovered("NOTE.TXT", innerEnd)}));
  EXPECT_EQ(StepsText(SalvageWalk(ArchiveBytes(second)).steps),
            StepsText({Recovered("NOTE.TXT", 0), Recovered("INNER.ARC", 529), Recovered("LAST.TXT", 529 + innerEnd)}));
  EXPECT_EQ(StepsText(SalvageWalk(MzStub() + ArchiveBytes(second)).steps),
            StepsText({PassedOver(0, 2048), Recovered("NOTE.TXT", 2048), Recovered("INNER.ARC", 2048 + 529),
                       Recovered("LAST.TXT", 2048 + 529 + innerEnd)}));
}

// Headers whose packed sizes lead each to the next: every one is a member
// where the chain puts it, and none is sound, since none has the bytes its
// header's size claims.
TEST(SalvageFalseMembers, HeadersChainedIntoEachOtherAreListedButNoneIsSound) {
  const size_t count = 50000 / Shrink;
  Bytes file;
  for (size_t i = 0; i < count; ++i) file += Fields(3, "CHAIN.TXT", 0, 10, 0xBEEF);
  Walk walk = SalvageWalk(file);
  ASSERT_EQ(walk.steps.size(), count);
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(StepsText({walk.steps[i]}), StepsText({Recovered("CHAIN.TXT", 29 * i, "damaged")}));
  }
  EXPECT_EQ(walk.end, "end-of-file");
}

// Each packed size leads into the middle of the next header: only the
// first header stands where a chain puts it, and a search proves none of
// the others, neither by its chain nor by decoding those 10 bytes.
TEST(SalvageFalseMembers, HeadersChainedIntoEachOthersMiddlesYieldOnlyTheFirst) {
  const size_t count = 50000 / Shrink;
  Bytes header = Fields(3, "MIDDLE.TXT", 10, 10);
  uint16_t wrong = Crc16(header.substr(0, 10)) ^ 1;
  header = Fields(3, "MIDDLE.TXT", 10, 10, wrong);
  Bytes file;
  for (size_t i = 0; i < count; ++i) file += header;
  Walk walk = SalvageWalk(file);
  // What the first member's header and packed size cover is not passed over.
  EXPECT_EQ(StepsText(walk.steps), StepsText({Recovered("MIDDLE.TXT", 0, "crc"), PassedOver(39, file.size() - 39)}));
}

// Decoys that each claim the rest of the file, one every 1,000 bytes, whose
// data is runs: proving every one by decoding would decode the file 200
// times over, into 85 times as many bytes. The proofs by decoding stop once
// their budget is spent, so a member after the decoys that only a decode
// could prove is passed over; one that its chain proves is still found.
TEST(SalvageBudget, ProofsByDecodingStopWhenTheBudgetIsSpentAndChainProofsGoOn) {
  const size_t decoys = 200;
  const size_t size = (2u << 20) / Shrink;
  const Bytes raw = TextBytes(4000, 63);
  ArcMember decodeOnly = Member(3, "DECODE.TXT", raw, PackRle90(raw));
  Bytes tail = Whole(decodeOnly) + Bytes(100, 'x');
  const uint64_t decodeOnlyAt = size - tail.size() - 500;
  const uint64_t chainedAt = size - 500;
  Bytes file;
  for (size_t i = 0; i < decoys; ++i) {
    Bytes decoy = Fields(3, "DECOY", static_cast<uint32_t>(size - file.size() - 30), 0x7FFFFFFF);
    file += decoy + Runs(1000 - decoy.size());
  }
  file += Bytes(decodeOnlyAt - file.size(), 'x') + tail;
  // The last member's chain leads to the end of the file.
  Bytes chained = Fields(2, "CHAINED.TXT", static_cast<uint32_t>(500 - 29), static_cast<uint32_t>(500 - 29));
  file += chained + Bytes(500 - 29, 'x');
  ASSERT_EQ(file.size(), size);

  kelpo::Salvage fresh(file);
  EXPECT_EQ(fresh.Search(decoys * 1000), decodeOnlyAt) << "the decode-only member proves itself by itself";
  kelpo::Salvage spent(file);
  EXPECT_EQ(spent.Search(0), chainedAt);
}

// A place that a search has proven is a header where the walk then arrives.
// Regression: a squeezed member that claims more than the file holds is
// proven by decoding it whole, and At decoded it again from what was left of
// the budget. 600 KB of text with runs, squeezed to 23 KB behind 100 bytes
// of junk, left too little for the second decode, and the member was lost.
// The same file is fuzz/regressions/salvage-search-finds-a-squeezed-member-
// that-at-then-turns-down-for-want-of-budget.arc.
TEST(SalvageBudget, AHeaderThatSearchProvedIsAHeaderWhereTheWalkArrives) {
  Bytes raw;
  for (uint32_t i = 0; raw.size() < 600000; ++i) raw += TextBytes(60, i) + Bytes(1000, ' ');
  ArcMember m = Member(4, "RUNS.TXT", raw, Squeeze(raw));
  m.packedSize |= 0x80000000u;
  const Bytes file = Bytes(100, 'x') + Whole(m);
  kelpo::Salvage salvage(file);
  ASSERT_EQ(salvage.Search(0), 100u);
  EXPECT_STREQ(PlaceName(salvage.At(100)), "Header");
}

}  // namespace

namespace {

using Carry = kelpo::Salvage::Carry;

const char* CarryName(Carry c) {
  return c == Carry::Independent ? "Independent" : c == Carry::Depends ? "Depends" : "Unknown";
}

// Whether a member's first bytes repeat the last literal of the member
// before it, for packed data that begins in each way that matters.
struct CarryCase {
  std::string desc;
  ArcMember member;
  Carry want;
};
void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.desc; }

ArcMember Packed(uint8_t method, const Bytes& packed) { return Member(method, "M.TXT", "unknown", packed); }

// A method 8 member over the given run-length form.
ArcMember Crunched8(const Bytes& runs) {
  return Packed(8, "\x0C" + PackDynamicCodes(LzwCodes(runs, 12), 12));
}

std::vector<CarryCase> CarryCases() {
  const Bytes text = PackRle90(TextBytes(200, 71));
  return {
      {"a literal first", Packed(3, text), Carry::Independent},
      {"a run first", Packed(3, "\x90\x05"s + text), Carry::Depends},
      {"an escaped marker, then a run", Packed(3, "\x90\x00\x90\x05"s + text), Carry::Depends},
      {"an escaped marker, then a literal", Packed(3, "\x90\x00"s + text), Carry::Independent},
      {"a count of 1, which copies nothing, then a literal", Packed(3, "\x90\x01"s + text), Carry::Independent},
      {"a literal 0 first, which a copy of the carry of an archive's start would look like",
       Packed(3, "\x00\x90\x05"s + text), Carry::Independent},
      {"a run and nothing else", Packed(3, "\x90\x05"s), Carry::Depends},
      {"escaped markers only", Packed(3, "\x90\x00\x90\x00"s), Carry::Independent},
      {"no data", Packed(3, ""), Carry::Independent},
      {"method 8 over a run first", Crunched8("\x90\x05"s + text), Carry::Depends},
      {"method 8 over a literal first", Crunched8(text), Carry::Independent},
      {"method 4 over a literal first", Packed(4, Squeeze(TextBytes(200, 72))), Carry::Independent},
      {"a stored member, whose bytes are no run-length form", Packed(2, "\x90\x05"s + text), Carry::Independent},
      {"a squashed member, whose codes stand for bytes as they are", Packed(9, PackSquashed("\x90\x05"s + text)),
       Carry::Independent},
  };
}

class SalvageCarry : public ::testing::TestWithParam<CarryCase> {};

TEST_P(SalvageCarry, TellsWhetherAMemberBeginsWithARunOfTheByteBeforeIt) {
  const CarryCase& c = GetParam();
  ArcMember m = c.member;
  if (m.method == 2) m.unpackedSize = m.packedSize;
  const Bytes file = ComStub() + ArchiveBytes({m});
  kelpo::Salvage salvage(file);
  EXPECT_STREQ(CarryName(salvage.CarryOf(ComStub().size())), CarryName(c.want));
}

INSTANTIATE_TEST_SUITE_P(Table, SalvageCarry, ::testing::ValuesIn(CarryCases()), CaseName());

// The carry a member starts from: the last literal of the member before it
// along the chain, that of an archive's start after ResetCarry, or the byte
// given.
TEST(SalvageCarry, ResetCarryStartsTheNextMemberFromTheByteGiven) {
  const ArcMember q = EndsInQ(), run = RunFirst();
  const Bytes file = ArchiveBytes({q, run});
  struct Way {
    const char* desc;
    int reset;  // -1 for none
    Outcome want;
  };
  for (const Way& way : {Way{"along the chain", -1, Outcome::Ok}, Way{"from an archive's start", 0, Outcome::CrcMismatch},
                         Way{"from the byte Q", 'Q', Outcome::Ok}}) {
    kelpo::MemorySource source(file);
    kelpo::ArchiveReader reader;
    ASSERT_TRUE(reader.Open(source).ok());
    kelpo::MemberHeader header;
    ASSERT_TRUE(reader.NextHeader(header).ok());
    kelpo::CrcOnlySink sink;
    EXPECT_EQ(reader.Decode(sink).outcome, Outcome::Ok);
    reader.FinishMember();
    ASSERT_TRUE(reader.NextHeader(header).ok());
    if (way.reset >= 0) reader.ResetCarry(static_cast<uint8_t>(way.reset));
    EXPECT_EQ(reader.Decode(sink).outcome, way.want) << way.desc;
  }
}

TEST(SalvageFailure, AFileThatShrinksOrFailsIsAFailedRead) {
  const SalvageSample& s = SalvageArchive();
  const Bytes file = MzStub() + s.bytes + RandomBytes(300000, 73);
  const uint64_t cut = MzStub().size() + s.offsets[Crunched] + 10;
  struct Way {
    const char* desc;
    int failure;
    bool seekable;
    int detail;
  };
  for (const Way& way : {Way{"a file cut short after salvage began", 0, true, EIO},
                         Way{"a file whose read fails", EIO, true, EIO},
                         Way{"a pipe whose read fails", EBADF, false, EBADF}}) {
    FaultySource source(file, {.pipe = !way.seekable, .failsAt = cut, .failure = way.failure});
    kelpo::Salvage salvage(source, kelpo::Salvage::SmallestWindow);
    Walk walk = SalvageWalk(salvage, false);
    for (const SalvageStep& step : walk.steps) EXPECT_LT(step.offset, cut) << way.desc;
    EXPECT_EQ(salvage.Failure().outcome, Outcome::ReadFailed) << way.desc;
    EXPECT_EQ(salvage.Failure().detail, way.detail) << way.desc;
  }
}

// A member far longer than a pipe's window passes through it whole along
// the chain, and the members after it are found. (A member that a search
// finds must prove itself within half the window: over a pipe, what lies
// beyond is not there yet.)
TEST(SalvagePipe, AMemberLongerThanTheWindowPassesThrough) {
  const Bytes big = TextBytes(1u << 20, 74), small = TextBytes(3000, 75);
  const Bytes stub = ComStub();
  const Bytes file =
      stub + ArchiveBytes({Stored("SMALL.TXT", small), Stored("BIG.TXT", big), Stored("LAST.TXT", small)});
  FaultySource pipe(file, APipe);
  kelpo::Salvage salvage(pipe, 16 * 1024);
  Walk walk = SalvageWalk(salvage);
  const uint64_t bigAt = stub.size() + 29 + small.size();
  EXPECT_EQ(StepsText(walk.steps), StepsText({PassedOver(0, stub.size()), Recovered("SMALL.TXT", stub.size()),
                                              Recovered("BIG.TXT", bigAt), Recovered("LAST.TXT", bigAt + 29 + big.size())}));
  EXPECT_EQ(walk.end, "marker");
  EXPECT_EQ(salvage.SourceRead(), file.size());
  EXPECT_LE(salvage.WindowHeld(), 16u * 1024);
}

}  // namespace
