// Crunched members, methods 5, 6 and 7: where the hashed table puts each
// string, the 12-bit code reader, and round trips through the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/decode/crunch.h"
#include "library/input/archive_input.h"
#include "kelpo/kelpo.h"
#include "library/output/output_buffer.h"
#include "support/arc_writer.h"
#include "support/crunch_encoder.h"
#include "support/run_kelpo.h"

namespace {

using kelpo::CrunchState;
using kelpo::EndOfData;

constexpr uint16_t RootPredecessor = 0xFFFF;
constexpr CrunchKind Old = CrunchKind::OldHash;
constexpr CrunchKind New = CrunchKind::NewHash;

// Makes `packed` the current member's packed data, so that the decoder's own
// routines can be driven without the rest of the reader.
class MemberFeed {
 public:
  explicit MemberFeed(const Bytes& packed)
      : packed_(packed), source_(packed_), buffer_(kelpo::IoBufferSize), input(buffer_.data()) {
    input.Start(source_);
    input.packedLeft = static_cast<uint32_t>(packed_.size());
  }

 private:
  Bytes packed_;
  kelpo::MemorySource source_;
  std::vector<uint8_t> buffer_;

 public:
  kelpo::ArchiveInput input;
};

// A decoder table as a member leaves it, on the heap: it is too large for
// the stack.
std::unique_ptr<CrunchState> StartedTable(bool newHash) {
  auto state = std::make_unique<CrunchState>();
  kelpo::StartCrunch(*state, newHash);
  return state;
}

// The slot of each byte's root, as the decoder's own table has it now.
std::array<int, 256> DecoderRootSlots(const CrunchState& c) {
  std::array<int, 256> slots;
  slots.fill(-1);
  for (int s = 0; s < 4096; ++s) {
    if (c.table[s].used && c.table[s].predecessor == RootPredecessor) slots[c.table[s].follower] = s;
  }
  return slots;
}

int UsedSlots(const CrunchState& c) {
  int used = 0;
  for (int s = 0; s < 4096; ++s) used += c.table[s].used ? 1 : 0;
  return used;
}

// Decodes `packed` as a whole member of a crunched method into `c`.
Bytes DecodeWhole(CrunchState& c, const Bytes& packed, bool newHash) {
  MemberFeed feed(packed);
  auto window = std::make_unique<kelpo::StringWindow>();
  auto known = std::make_unique<kelpo::KnownStrings>();
  std::vector<uint8_t> buffer(kelpo::OutputBufferBytes);
  kelpo::OutputBuffer out(buffer.data());
  kelpo::MemorySink sink;
  out.Start(sink, UINT64_MAX);  // no size to hold it to
  auto paused = std::make_unique<kelpo::PausedDecode>();
  kelpo::DecodeCrunched(c, *window, *known, feed.input, newHash, nullptr, out, *paused);
  out.Flush();
  return sink.bytes;
}

struct HashCase {
  uint16_t pred;
  uint8_t foll;
  uint16_t oldSlot;
  uint16_t newSlot;
};

const HashCase HashCases[] = {
    {0xFFFF, 0x00, 0x800, 0x51F},  // the old hash squares 0xFFFF: all 32 bits
    {0xFFFF, 0x01, 0x000, 0x000},
    {0xFFFF, 0x02, 0x040, 0xAE1},
    {0x0100, 0x41, 0x68A, 0x421},
    {0x0FFF, 0xFF, 0x270, 0xB3E},
};

TEST(CrunchHash, BothVariantsGiveTheKnownSlotsInDecoderAndEncoder) {
  for (const HashCase& c : HashCases) {
    EXPECT_EQ(EncoderHash(c.pred, c.foll, Old), c.oldSlot) << c.pred << " " << int{c.foll};
    EXPECT_EQ(EncoderHash(c.pred, c.foll, New), c.newSlot) << c.pred << " " << int{c.foll};
  }
  for (const HashCase& c : HashCases) EXPECT_EQ(kelpo::CrunchHash(false, c.pred, c.foll), c.oldSlot) << c.pred;
  for (const HashCase& c : HashCases) EXPECT_EQ(kelpo::CrunchHash(true, c.pred, c.foll), c.newSlot) << c.pred;
}

struct MovedRoot {
  uint8_t byte;
  uint16_t hashSlot;
  uint8_t holder;  // the lower byte whose root took the hash slot first
  uint16_t slot;
};

// (0xFCB + 101) & 0xFFF wraps to 0x030 for byte 0xF2.
const MovedRoot MovedRoots[] = {
    {0x41, 0x040, 0x02, 0x0A5}, {0x62, 0x8D3, 0x24, 0x938}, {0x81, 0x100, 0x05, 0x165},
    {0x84, 0x1CC, 0x47, 0x231}, {0xB4, 0xEB4, 0x3B, 0xF19}, {0xD8, 0x892, 0x23, 0x8F7},
    {0xF2, 0xFCB, 0xB8, 0x030}, {0xFC, 0x298, 0x87, 0x2FD},
};

TEST(CrunchRoots, OldHashMovesEightRootsToTheKnownSlots) {
  std::array<uint16_t, 256> encoder = EncoderRootSlots(Old);
  auto table = StartedTable(false);
  std::array<int, 256> decoder = DecoderRootSlots(*table);
  EXPECT_EQ(UsedSlots(*table), 256);
  std::set<int> moved;
  for (const MovedRoot& m : MovedRoots) {
    moved.insert(m.byte);
    EXPECT_EQ(EncoderHash(RootPredecessor, m.byte, Old), m.hashSlot) << int{m.byte};
    EXPECT_EQ(encoder[m.holder], m.hashSlot) << int{m.byte};
    EXPECT_EQ(encoder[m.byte], m.slot) << int{m.byte};
    EXPECT_EQ(decoder[m.byte], m.slot) << int{m.byte};
    EXPECT_EQ(table->next[m.hashSlot], m.slot) << int{m.byte};
    EXPECT_EQ(table->next[m.slot], 0) << int{m.byte};
  }
  for (int b = 0; b < 256; ++b) {
    if (moved.count(b)) continue;
    uint16_t hashSlot = EncoderHash(RootPredecessor, static_cast<uint8_t>(b), Old);
    EXPECT_EQ(encoder[b], hashSlot) << b;
    EXPECT_EQ(decoder[b], hashSlot) << b;
  }
  EXPECT_EQ(decoder[0], 0x800);
  EXPECT_EQ(decoder[1], 0);
}

TEST(CrunchRoots, NewHashLeavesEveryRootOnItsHashSlot) {
  std::array<uint16_t, 256> encoder = EncoderRootSlots(New);
  auto table = StartedTable(true);
  std::array<int, 256> decoder = DecoderRootSlots(*table);
  EXPECT_EQ(UsedSlots(*table), 256);
  for (int b = 0; b < 256; ++b) {
    uint16_t hashSlot = EncoderHash(RootPredecessor, static_cast<uint8_t>(b), New);
    EXPECT_EQ(encoder[b], hashSlot) << b;
    EXPECT_EQ(decoder[b], hashSlot) << b;
    EXPECT_EQ(table->next[hashSlot], 0) << b;
  }
  const std::pair<int, int> known[] = {
      {0x00, 0x51F}, {0x01, 0x000}, {0x02, 0xAE1}, {0x41, 0x840}, {0xFF, 0xB3E}};
  for (auto [b, slot] : known) EXPECT_EQ(decoder[b], slot) << b;
}

struct CodeCase {
  const char* desc;
  Bytes packed;
  std::vector<int16_t> codes;  // then EndOfData, and EndOfData again
};

const CodeCase CodeCases[] = {
    {"a pair in three bytes", Bytes("\x12\x34\x56", 3), {0x123, 0x456}},
    {"extremes", Bytes("\xFF\xF0\x00\x00\x0F\xFF", 6), {0xFFF, 0x000, 0x000, 0xFFF}},
    {"an odd last code ignores its low nibble", Bytes("\x12\x34\x56\x78\x9A", 5), {0x123, 0x456, 0x789}},
    {"a code cut short after its first byte is dropped", Bytes("\x12\x34\x56\x78", 4), {0x123, 0x456}},
    {"a second code cut short is dropped", Bytes("\x12\x34", 2), {0x123}},
    {"one byte holds no code", Bytes("\x12", 1), {}},
    {"nothing", "", {}},
};

TEST(NextCrunchCode, UnpacksTwelveBitCodesMostSignificantFirst) {
  for (const CodeCase& c : CodeCases) {
    auto table = StartedTable(false);
    MemberFeed feed(c.packed);
    std::vector<int16_t> got;
    for (size_t i = 0; i < c.codes.size() + 2; ++i) got.push_back(kelpo::NextCrunchCode(*table, feed.input));
    std::vector<int16_t> expected = c.codes;
    expected.push_back(EndOfData);
    expected.push_back(EndOfData);
    EXPECT_EQ(got, expected) << c.desc;
  }
}

struct VectorCase {
  CrunchKind kind;
  bool newHash;
  Bytes packed;
  std::vector<uint16_t> codes;
};

// Four bytes 0x61: a root, then the KwKwK code that names the slot being
// filled, then the root again.
const VectorCase FourA[] = {
    {Old, false, Bytes("\x89\x00\x95\x89\x00", 5), {0x890, 0x095, 0x890}},
    {New, true, Bytes("\x46\x07\xA1\x46\x00", 5), {0x460, 0x7A1, 0x460}},
};

TEST(CrunchVectors, FourBytesOfAEncodeAndDecodeAsKnown) {
  for (const VectorCase& c : FourA) {
    EXPECT_EQ(CrunchCodes("aaaa", c.kind), c.codes);
    EXPECT_EQ(Crunch("aaaa", c.kind), c.packed);
    auto table = std::make_unique<CrunchState>();
    EXPECT_EQ(DecodeWhole(*table, c.packed, c.newHash), "aaaa") << c.newHash;
    // The string (first code, 0x61) sits where the KwKwK code said; the last
    // code adds one more, (KwKwK code, 0x61).
    const CrunchState::Entry& added = table->table[c.codes[1]];
    EXPECT_TRUE(added.used);
    EXPECT_EQ(added.predecessor, c.codes[0]);
    EXPECT_EQ(added.follower, 0x61);
    EXPECT_EQ(UsedSlots(*table), 258);
  }
  // Under the old hash that string hashes to 0xFCB, whose chain leads to the
  // moved root at 0x030; it lands 101 past the chain's end.
  auto table = std::make_unique<CrunchState>();
  DecodeWhole(*table, FourA[0].packed, false);
  EXPECT_EQ(EncoderHash(0x890, 0x61, Old), 0xFCB);
  EXPECT_EQ(table->next[0xFCB], 0x030);
  EXPECT_EQ(table->next[0x030], 0x095);
}

TEST(CrunchVectors, ExtractAsMembersOfMethodsFiveAndSeven) {
  KelpoResult r = RunOnArchive(ArchiveBytes(
      {Member(5, "FIVE", "aaaa", FourA[0].packed), Member(7, "SEVEN", "aaaa", FourA[1].packed)}));
  EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: FIVE\nExtracting: SEVEN\n");
  EXPECT_EQ(r.files["FIVE"], "aaaa");
  EXPECT_EQ(r.files["SEVEN"], "aaaa");
  EXPECT_EQ(r.status, 0);
}

struct RoundTrip {
  const char* desc;
  Bytes raw;
};

Bytes LongRuns() {
  Bytes out;
  for (int i = 0; i < 40; ++i) {
    out += Bytes(static_cast<size_t>(1 + i * 97), static_cast<char>('a' + i % 5));
    out += Bytes(static_cast<size_t>(i * 13), '\0');
    out += Bytes(static_cast<size_t>(i * 7), '\x90');
    out += TextBytes(static_cast<size_t>(i * 11), static_cast<uint32_t>(i));
  }
  return out;
}

Bytes Repeated(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Text fills the table, and later text and random bytes are coded with it
// frozen; random bytes first fill it with strings the text then never uses.
Bytes TableFiller() {
  return TextBytes(150000, 21) + RandomBytes(20000, 22) + TextBytes(60000, 23);
}

std::vector<RoundTrip> RoundTrips() {
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"two bytes", "xy"},
      {"text", TextBytes(20000, 11)},
      {"random bytes", RandomBytes(30000, 12)},
      {"every byte value", Repeated(RandomBytes(256, 1) + "\x90\x90\x90", 40)},
      {"long runs", LongRuns()},
      {"KwKwK: a run makes codes that name the slot being filled", Bytes(5000, 'a')},
      {"KwKwK: alternating bytes", Repeated("ab", 3000) + "a"},
      {"fills the table, then decodes against it", TableFiller()},
      {"one output block", TextBytes(kelpo::OutputBlockSize, 15)},
      {"one output block and a byte", RandomBytes(kelpo::OutputBlockSize + 1, 16)},
      {"several megabytes", TextBytes(3 << 20, 17) + RandomBytes(1 << 20, 18)},
  };
}

std::string CaseName(size_t i) { return std::string("C").append(std::to_string(i)); }

TEST(Crunch, MembersOfEachMethodRoundTrip) {
  std::vector<RoundTrip> cases = RoundTrips();
  for (uint8_t method : {5, 6, 7}) {
    std::vector<ArcMember> members;
    Bytes expectedOut = Banner;
    for (size_t i = 0; i < cases.size(); ++i) {
      members.push_back(CrunchedMember(method, CaseName(i), cases[i].raw));
      expectedOut += "Extracting: " + CaseName(i) + "\n";
    }
    KelpoResult r = RunOnArchive(ArchiveBytes(members));
    EXPECT_EQ(r.out, expectedOut) << int{method};
    EXPECT_EQ(r.status, 0) << int{method};
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_TRUE(r.files[CaseName(i)] == cases[i].raw) << "method " << int{method} << ": " << cases[i].desc;
    }
  }
}

TEST(Crunch, TableFillerReallyFillsTheTable) {
  // Guards the round trip above: its filler must go on well past the last
  // addition under each method's form and hash.
  const std::pair<Bytes, CrunchKind> forms[] = {
      {TableFiller(), Old}, {PackRle90(TableFiller()), Old}, {PackRle90(TableFiller()), New}};
  for (const auto& [data, kind] : forms) {
    CrunchTally tally;
    Crunch(data, kind, &tally);
    EXPECT_EQ(tally.added, 3840u);
    EXPECT_GT(tally.codes, 4u * 3840);
  }
}

TEST(Crunch, TheLongestStringTheTableCanHoldFitsTheStack) {
  // A run of one byte adds strings one byte longer each time, up to 3841
  // bytes; the KwKwK code at the limit pushes one more. Past the freeze the
  // longest string is used over and over.
  Bytes run(8000000, 'z');
  CrunchTally tally;
  Bytes packed = Crunch(run, Old, &tally);
  ASSERT_EQ(tally.added, 3840u);
  ASSERT_GT(tally.codes, 3841u + 100);
  KelpoResult r = RunOnArchive(ArchiveBytes({Member(5, "RUN", run, packed)}));
  EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: RUN\n");
  EXPECT_TRUE(r.files["RUN"] == run);
  EXPECT_EQ(r.status, 0);
}

TEST(Crunch, MixesWithStoredAndPackedMembers) {
  Bytes text = TextBytes(9000, 31), runs = LongRuns(), random = RandomBytes(7000, 32);
  std::vector<ArcMember> members = {
      Stored("S.TXT", text),
      CrunchedMember(7, "C7.TXT", text),
      Member(3, "P.BIN", runs, PackRle90(runs)),
      CrunchedMember(5, "C5.BIN", random),
      Member(1, "OLD.TXT", "short header", "short header"),
      CrunchedMember(6, "C6.BIN", runs),
      CrunchedMember(5, "C5.TXT", text),
      Stored("S.BIN", random),
      CrunchedMember(7, "C7.BIN", runs),
  };
  KelpoResult r = RunOnArchive(ArchiveBytes(members));
  Bytes expectedOut = Banner;
  for (const ArcMember& m : members) expectedOut += "Extracting: " + m.nameField + "\n";
  EXPECT_EQ(r.out, expectedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files["S.TXT"], text);
  EXPECT_EQ(r.files["C7.TXT"], text);
  EXPECT_EQ(r.files["P.BIN"], runs);
  EXPECT_EQ(r.files["C5.BIN"], random);
  EXPECT_EQ(r.files["OLD.TXT"], "short header");
  EXPECT_EQ(r.files["C6.BIN"], runs);
  EXPECT_EQ(r.files["C5.TXT"], text);
  EXPECT_EQ(r.files["S.BIN"], random);
  EXPECT_EQ(r.files["C7.BIN"], runs);
}

TEST(Crunch, PackedDataOfFewerThanTwoBytesYieldsNoBytes) {
  // No whole first code: an empty file, whose CRC 0 is the header's, and the
  // walk goes on after the member's data.
  for (uint8_t method : {5, 6, 7}) {
    KelpoResult r = RunOnArchive(ArchiveBytes({Member(method, "NONE", "", ""), Member(method, "ONE", "", "\x41"),
                                               CrunchedMember(method, "AFTER", "after")}));
    EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: NONE\nExtracting: ONE\nExtracting: AFTER\n") << int{method};
    EXPECT_EQ(r.files["NONE"], "") << int{method};
    EXPECT_EQ(r.files["ONE"], "") << int{method};
    EXPECT_EQ(r.files["AFTER"], "after") << int{method};
    EXPECT_EQ(r.status, 0) << int{method};
  }
}

// The lowest slot that neither a root nor any of `taken` occupies.
uint16_t FreeSlot(CrunchKind kind, const std::vector<uint16_t>& taken) {
  std::array<uint16_t, 256> roots = EncoderRootSlots(kind);
  for (uint16_t s = 0;; ++s) {
    if (std::find(roots.begin(), roots.end(), s) == roots.end() &&
        std::find(taken.begin(), taken.end(), s) == taken.end()) {
      return s;
    }
  }
}

struct DamageCase {
  const char* desc;
  std::vector<uint16_t> codes;
  Bytes tail;  // packed bytes after the codes
  Bytes expected;
};

// Damaged method-5 code streams, which the decoder takes as its rules say;
// each member's header CRC is that of the expected output.
std::vector<DamageCase> DamageCases() {
  std::array<uint16_t, 256> root = EncoderRootSlots(Old);
  uint16_t a = root['a'], b = root['b'];
  std::vector<uint16_t> added = EncoderPlace(Old, {{a, 'b'}, {b, 'b'}});
  uint16_t wrongFree = FreeSlot(Old, added);
  uint16_t firstFree = FreeSlot(Old, {});
  uint16_t viaFree = EncoderPlace(Old, {{firstFree, 'a'}})[0];
  return {
      {"a first code naming a free slot yields its follower 0", {firstFree}, "", Bytes(1, '\0')},
      {"a free slot other than the one being filled is still taken as KwKwK", {a, b, wrongFree}, "", "abbb"},
      {"a walk through a free slot pushes 0 and goes on at slot 0, the root of byte 1",
       {firstFree, a, viaFree},
       "",
       Bytes("\0a\x01\0a", 5)},
      {"a third code cut short after its first byte is dropped", {0x890, 0x095}, "\x89", "aaa"},
  };
}

TEST(Crunch, DamagedCodesDecodeAsTheRulesSay) {
  std::vector<DamageCase> cases = DamageCases();
  for (const DamageCase& c : cases) {
    Bytes packed = PackCodes12(c.codes).append(c.tail);
    KelpoResult r = RunOnArchive(ArchiveBytes({Member(5, "D", c.expected, packed)}));
    EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: D\n") << c.desc;
    EXPECT_EQ(r.files["D"], c.expected) << c.desc;
    EXPECT_EQ(r.status, 0) << c.desc;
  }
}

TEST(Crunch, ACycleOfPredecessorsEndsInStackOverflow) {
  // A first code that names a free slot X, then the root of a byte f whose
  // string (X, f) hashes to X itself: the added string is its own
  // predecessor, and naming X again walks it without end.
  for (auto [method, kind] : {std::pair<uint8_t, CrunchKind>{5, Old}, {7, New}}) {
    std::array<uint16_t, 256> root = EncoderRootSlots(kind);
    int cycleSlot = -1, follower = -1;
    for (int x = 0; x < 4096 && cycleSlot < 0; ++x) {
      if (std::find(root.begin(), root.end(), x) != root.end()) continue;
      for (int f = 0; f < 256; ++f) {
        if (EncoderHash(static_cast<uint16_t>(x), static_cast<uint8_t>(f), kind) == x) {
          cycleSlot = x;
          follower = f;
          break;
        }
      }
    }
    ASSERT_GE(cycleSlot, 0);
    uint16_t x = static_cast<uint16_t>(cycleSlot);
    ASSERT_EQ(EncoderPlace(kind, {{x, static_cast<uint8_t>(follower)}})[0], x);
    Bytes packed = PackCodes12({x, root[follower], x, root['q']});
    KelpoResult r = RunOnArchive(ArchiveBytes({Member(method, "LOOP.BIN", "", packed), Stored("NEXT", "n")}));
    EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: LOOP.BIN\nStack overflow\nReturning to DOS\n") << int{method};
    EXPECT_EQ(r.status, 1) << int{method};
    EXPECT_FALSE(r.timedOut);
    // The stop writes out nothing of the partly filled buffer.
    EXPECT_EQ(r.files.count("LOOP.BIN"), 1u);
    EXPECT_EQ(r.files["LOOP.BIN"], "");
    EXPECT_EQ(r.files.count("NEXT"), 0u);
  }
}

}  // namespace

namespace {

// Regression: every code of these members names the root of byte 1, so every
// string they add hashes to one slot and its collision chain grows by one
// slot with each addition. Walking that chain whole on every addition made
// 1 MB of such members take seconds.
TEST(Crunch, AdditionsThatShareOneChainDecodeInLinearTime) {
  const size_t codes = 4000;
  Bytes packed(codes / 2 * 3, '\0');
  Bytes original(codes, '\x01');
  std::vector<ArcMember> members;
  for (int i = 0; i < 175; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C%04d.BIN", i);
    members.push_back(Member(5, name, original, packed));
  }
  Bytes archive = ArchiveBytes(members);

  auto started = std::chrono::steady_clock::now();
  kelpo::MemorySource source(archive);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  ASSERT_TRUE(reader.Open(source).ok());
  kelpo::MemberHeader header;
  int sound = 0;
  while (reader.NextHeader(header).ok()) {
    kelpo::CrcOnlySink sink;
    sound += reader.Decode(sink).ok() ? 1 : 0;
    ASSERT_TRUE(reader.FinishMember().ok());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(sound, 175);
  // About 0.02 s in a release build and well under a second with the
  // sanitizers; the quadratic walk took about 3 s in a release build.
  EXPECT_LT(seconds, 1.5) << archive.size() << " bytes";
}

}  // namespace
