// Squeezed members (method 4) through the real program: round trips through
// the tests' own squeezer, and crafted trees and bit streams.
#include <gtest/gtest.h>

#include "library/output/output_buffer.h"
#include "support/arc_writer.h"
#include "support/run_kelpo.h"
#include "support/squeeze_encoder.h"

namespace {

ArcMember SqueezedMember(const Bytes& name, const Bytes& raw) { return Member(4, name, raw, Squeeze(raw)); }

// A branch field: a node index, or the leaf of a symbol.
Bytes Node(int16_t v) { return Le16(static_cast<uint16_t>(v)); }
Bytes Leaf(int symbol) { return Node(static_cast<int16_t>(-(symbol + 1))); }
constexpr int End = 256;

Bytes InvalidTreeStop(const Bytes& name) {
  Bytes out = Banner;
  out.append("Extracting: ").append(name).append("\n");
  out.append(name).append(" has an invalid decode tree\nReturning to DOS\n");
  return out;
}

// Runs, long runs, 0x90 in every role, and both sides of an output block.
Bytes MixedRuns() {
  Bytes b = TextBytes(3000, 5);
  b.append(kelpo::OutputBlockSize, ' ').append(Bytes(300, '\x90')).append("\x90x\x90\x90y").append(256, 'q');
  b.append(RandomBytes(2000, 6)).append(1, '\0').append(255, '\0');
  return b;
}

struct RoundTrip {
  const char* desc;
  Bytes raw;
};

std::vector<RoundTrip> RoundTrips() {
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"one distinct byte", Bytes(100000, 'z')},
      {"two distinct bytes", "ab"},
      {"text", TextBytes(20000, 1)},
      {"random", RandomBytes(70000, 2)},
      {"long runs and 0x90", MixedRuns()},
      {"full of 0x90", Bytes(5000, '\x90')},
      {"one output block", TextBytes(kelpo::OutputBlockSize, 3)},
      {"one output block and a byte", RandomBytes(kelpo::OutputBlockSize + 1, 4)},
      {"several megabytes of text", TextBytes(4 * 1024 * 1024 + 3, 7)},
      {"several megabytes of random bytes", RandomBytes(2 * 1024 * 1024, 8)},
  };
}

TEST(Squeezed, MembersRoundTripAlone) {
  for (const RoundTrip& c : RoundTrips()) {
    KelpoResult r = RunOnArchive(ArchiveBytes({SqueezedMember("S", c.raw)}));
    EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: S\n") << c.desc;
    EXPECT_EQ(r.status, 0) << c.desc;
    EXPECT_TRUE(r.files["S"] == c.raw) << c.desc << ": " << r.files["S"].size() << " bytes of "
                                       << c.raw.size();
  }
}

TEST(Squeezed, MembersRoundTripMixedWithStoredAndPackedMembers) {
  // Squeezed members of every kind in turn, between stored and method 3
  // members: each tree replaces the last, and each member ends exactly where
  // the next header begins.
  std::vector<ArcMember> members;
  std::vector<RoundTrip> cases = RoundTrips();
  Bytes expected = Banner;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string n = std::to_string(i);
    members.push_back(SqueezedMember("S" + n, cases[i].raw));
    members.push_back(i % 2 ? Stored("T" + n, cases[i].raw.substr(0, 999))
                            : Member(3, "T" + n, cases[i].raw, PackRle90(cases[i].raw)));
    expected.append("Extracting: S").append(n).append("\nExtracting: T").append(n).append("\n");
  }
  KelpoResult r = RunOnArchive(ArchiveBytes(members));
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string n = std::to_string(i);
    EXPECT_TRUE(r.files["S" + n] == cases[i].raw) << cases[i].desc;
    EXPECT_TRUE(r.files["T" + n] == (i % 2 ? cases[i].raw.substr(0, 999) : cases[i].raw)) << cases[i].desc;
  }
}

TEST(Squeezed, TreeOf256NodesIsAccepted) {
  // Every byte value and the end symbol: 257 leaves need all 256 nodes.
  Bytes raw = RandomBytes(30000, 11);
  Bytes packed = Squeeze(raw);
  ASSERT_EQ(packed.substr(0, 2), Le16(256));
  KelpoResult r = RunOnArchive(ArchiveBytes({Member(4, "FULL", raw, packed)}));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.files["FULL"] == raw);
}

struct CraftedCase {
  const char* desc;
  Bytes packed;
  Bytes raw;
};

// A chain: A is 0, B is 10, C is 110, the end 111.
const Bytes Chain = Le16(3) + Leaf('A') + Node(1) + Leaf('B') + Node(2) + Leaf('C') + Leaf(End);
// The same over A, the run marker and a count of 5.
const Bytes RunChain = Le16(3) + Leaf('A') + Node(1) + Leaf(0x90) + Node(2) + Leaf(5) + Leaf(End);
// One node: A is 0, the end 1.
const Bytes OneNode = Le16(1) + Leaf('A') + Leaf(End);

const CraftedCase CraftedCases[] = {
    {"no nodes: the first bit is the end", Le16(0) + "\xFF", ""},
    {"no nodes and no bit stream", Le16(0), ""},
    {"one node decodes a symbol per bit; the end leaves the byte's other bits", OneNode + "\x08", "AAA"},
    {"bits after the end symbol are never read", OneNode + "\x01" + "\x90\x05 junk", ""},
    {"a code across two bytes", Chain + "\x80\x0E", "AAAAAAAB"},
    {"codes of 1 to 3 bits in a row", Chain + Bytes("\x9A\x1D", 2), "ABCAC"},
    {"a stream without its end symbol ends with the member", OneNode + Bytes(2, '\0'), Bytes(16, 'A')},
    {"an unfinished code at the end of the data is dropped", Chain + Bytes("\x80\xC0", 2), "AAAAAAABAAAAA"},
    {"a cycle ends with the member's data", Le16(1) + Node(0) + Node(0) + RandomBytes(4096, 1), ""},
    {"a cycle below a leaf", Le16(2) + Leaf('A') + Node(1) + Node(1) + Node(1) + Bytes(3000, '\xFE'), "A"},
    {"decoded bytes are the RLE-90 form", RunChain + "\xDA\x01", "AAAAA"},
    {"a leaf below the end leaf passes its low byte on", Le16(1) + Node(-258) + Leaf(End) + "\x02", "\x01"},
};

TEST(Squeezed, CraftedTreesAndStreams) {
  // Each member is followed by a stored one, which must come out whole
  // however the squeezed member's data ended.
  for (const CraftedCase& c : CraftedCases) {
    KelpoResult r = RunOnArchive(ArchiveBytes({Member(4, "C", c.raw, c.packed), Stored("NEXT", "after")}));
    EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: C\nExtracting: NEXT\n") << c.desc;
    EXPECT_EQ(r.status, 0) << c.desc;
    EXPECT_FALSE(r.timedOut) << c.desc;
    EXPECT_EQ(r.files["C"], c.raw) << c.desc;
    EXPECT_EQ(r.files["NEXT"], "after") << c.desc;
  }
}

struct RejectedCase {
  const char* desc;
  Bytes packed;
};

Bytes TreeOf256WithBranch(int16_t branch) {
  Bytes t = Le16(256) + Node(1) + Node(branch);
  for (int i = 1; i < 256; ++i) t += Leaf(i) + Leaf(End);
  return t + "\x00";
}

const RejectedCase RejectedCases[] = {
    {"node count 257", Le16(257) + Bytes(4 * 257, '\xFF') + "\x00"},
    {"node count -1", Bytes("\xFF\xFF", 2) + OneNode.substr(2) + "\x00"},
    {"node count -32768", Bytes("\x00\x80", 2)},
    {"no node count at all", ""},
    {"half a node count", "\x01"},
    {"data ending between nodes", Le16(2) + Node(1) + Leaf(End)},
    {"data ending inside a branch", Le16(1) + Leaf('A') + "\xFE"},
    {"a branch to the node count", Le16(1) + Node(1) + Leaf(End) + "\x00"},
    {"a branch beyond the node count", Le16(2) + Node(1) + Node(300) + Leaf('A') + Leaf(End) + "\x00"},
    {"a branch out of the tree", TreeOf256WithBranch(257)},
    {"a branch to node 256", TreeOf256WithBranch(256)},
    {"a bad branch in a node the walk never reaches", Le16(2) + Leaf('A') + Leaf(End) + Node(2) + Leaf(End)},
};

TEST(Squeezed, InvalidTreesStopTheRun) {
  // The tree is checked whole before any bit is decoded: the member's file
  // has been created and stays empty, and nothing after it is extracted.
  for (const RejectedCase& c : RejectedCases) {
    KelpoResult r = RunOnArchive(ArchiveBytes({Member(4, "BAD.TXT", "", c.packed), Stored("NEXT", "after")}));
    EXPECT_EQ(r.out, InvalidTreeStop("BAD.TXT")) << c.desc;
    EXPECT_EQ(r.status, 1) << c.desc;
    EXPECT_EQ(r.files.count("BAD.TXT"), 1u) << c.desc;
    EXPECT_EQ(r.files["BAD.TXT"], "") << c.desc;
    EXPECT_EQ(r.files.count("NEXT"), 0u) << c.desc;
  }
}

TEST(Squeezed, NodesOfAnEarlierMemberAreNeverUsed) {
  // The first member fills all 256 nodes. The second has none, so its first
  // bit is the end whatever the first member's root said. The third has one
  // node and a branch to node 5, which only the first member's tree filled.
  Bytes raw = RandomBytes(30000, 12);
  ArcMember full = SqueezedMember("FULL", raw);
  ArcMember none = Member(4, "NONE", "", Le16(0) + Bytes(4, '\0'));
  ArcMember small = Member(4, "SMALL", "", Le16(1) + Leaf('A') + Node(5) + "\x02");
  KelpoResult r = RunOnArchive(ArchiveBytes({full, none, small}));
  Bytes expected = Banner;
  expected.append("Extracting: FULL\nExtracting: NONE\nExtracting: SMALL\n");
  expected.append("SMALL has an invalid decode tree\nReturning to DOS\n");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.files["FULL"] == raw);
  EXPECT_EQ(r.files["NONE"], "");
}

TEST(Squeezed, TruncationAtEveryOffsetNeverCrashes) {
  Bytes archive = ArchiveBytes({SqueezedMember("A.TXT", TextBytes(150, 3)), SqueezedMember("B", "bbbbbb\x90"),
                                Stored("C", "stored")});
  ExpectEveryTruncationEndsCleanly(archive);
}

}  // namespace
