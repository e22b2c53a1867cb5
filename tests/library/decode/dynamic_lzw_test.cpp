// Methods 8 and 9 through the real program: round trips from the tests' own
// encoder and from Unix compress, crafted code streams, the width refusal and
// the guards against damaged code streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/output/output_buffer.h"
#include "support/arc_writer.h"
#include "support/crunch_encoder.h"
#include "support/lzw_encoder.h"
#include "support/run_kelpo.h"
#include "support/squeeze_encoder.h"
#include "support/unix_compress.h"

namespace {

const Bytes Stop = "Returning to DOS\n";

// The banner, then the given lines.
Bytes Transcript(std::initializer_list<Bytes> lines) {
  Bytes out = Banner;
  for (const Bytes& l : lines) out.append(l).append("\n");
  return out;
}

Bytes PackDynamic(int method, const Bytes& raw, const LzwOptions& options) {
  return method == 8 ? PackCrunchedDynamic(raw, options) : PackSquashed(raw, options);
}

// A member of method 8 or 9 whose packed data is these codes.
ArcMember CodesMember(int method, const Bytes& name, const std::vector<int>& codes, const Bytes& raw) {
  Bytes packed = method == 8 ? Bytes(1, '\x0C') : Bytes();
  packed += PackDynamicCodes(codes, method == 8 ? 12 : 13);
  return Member(static_cast<uint8_t>(method), name, raw, packed);
}

Bytes Letters(size_t n) {
  Bytes out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return out;
}

std::vector<int> CodesOf(const Bytes& literals) {
  std::vector<int> codes;
  for (unsigned char c : literals) codes.push_back(c);
  return codes;
}

Bytes Runs() {
  Bytes out = Bytes(100000, 'a');
  out += Bytes(3000, '\x90');
  out += "b";
  for (int n = 1; n < 600; n += 37) out += Bytes(static_cast<size_t>(n), static_cast<char>(n));
  return out + Bytes(70000, '\0');
}

// Text, then bytes that no table fits, then text again.
Bytes Mixed(size_t n, uint32_t seed) {
  return TextBytes(n / 2, seed) + RandomBytes(n / 4, seed) + TextBytes(n - n / 2 - n / 4, seed + 1);
}

struct RoundTrip {
  const char* desc;
  Bytes raw;
  LzwOptions options;
};

const std::vector<RoundTrip>& RoundTrips() {
  static const std::vector<RoundTrip> cases = {
      {"empty", "", {}},
      {"a single code", "x", {}},
      {"text", TextBytes(20000, 1), {}},
      {"random bytes: the table fills and decoding goes on at the widest codes", RandomBytes(60000, 2), {}},
      {"long runs and markers", Runs(), {}},
      {"every byte value", RandomBytes(5000, 3) + Bytes(256 * 3, '\0'), {}},
      {"one output block", TextBytes(kelpo::OutputBlockSize, 4), {}},
      {"one output block and a byte", TextBytes(kelpo::OutputBlockSize + 1, 5), {}},
      {"a clear every 1000 codes", Mixed(200000, 6), {1000, false}},
      {"a clear every 300 codes", Mixed(100000, 7), {300, false}},
      {"a clear after every code, so also after the last", TextBytes(3000, 7), {1, false}},
      {"a clear each time the table is full", Mixed(400000, 8), {0, true}},
      {"several megabytes", Mixed(3 << 20, 9), {0, true}},
      {"several megabytes, no clear", Mixed(3 << 20, 10), {}},
  };
  return cases;
}

TEST(DynamicLzw, RoundTripsFromTheTestEncoder) {
  for (int method : {8, 9}) {
    for (const RoundTrip& c : RoundTrips()) {
      KelpoResult r = RunOnArchive(ArchiveBytes({Member(static_cast<uint8_t>(method), "OUT", c.raw,
                                                        PackDynamic(method, c.raw, c.options))}));
      EXPECT_EQ(r.out, Transcript({"Extracting: OUT"})) << method << ": " << c.desc;
      EXPECT_TRUE(r.files["OUT"] == c.raw) << method << ": " << c.desc;
      EXPECT_EQ(r.status, 0) << method << ": " << c.desc;
    }
  }
}

const RoundTrip& Case(const char* prefix) {
  for (const RoundTrip& c : RoundTrips()) {
    if (std::string(c.desc).starts_with(prefix)) return c;
  }
  throw std::invalid_argument(prefix);
}

// The codes that a member of this method holds for raw.
std::vector<int> MemberCodes(int method, const RoundTrip& c) {
  return method == 8 ? LzwCodes(PackRle90(c.raw), 12, c.options) : LzwCodes(c.raw, 13, c.options);
}

TEST(DynamicLzw, RoundTripFixturesReachWhatTheyClaim) {
  for (int method : {8, 9}) {
    size_t limit = method == 8 ? 4096 : 8192;
    // Random bytes fill the table; many codes follow that make no entry.
    std::vector<int> full = MemberCodes(method, Case("random"));
    EXPECT_GT(full.size(), limit + 1000) << method;
    EXPECT_EQ(std::count(full.begin(), full.end(), LzwClearCode), 0) << method;
    // The decoder makes its last entry with the code just before the clear.
    std::vector<int> cleared = MemberCodes(method, Case("a clear each time"));
    auto clear = std::find(cleared.begin(), cleared.end(), LzwClearCode);
    EXPECT_EQ(static_cast<size_t>(clear - cleared.begin()), limit - 256) << method;
    EXPECT_GT(std::count(cleared.begin(), cleared.end(), LzwClearCode), 2) << method;
    EXPECT_EQ(MemberCodes(method, Case("a clear after every")).back(), LzwClearCode) << method;
  }
}

struct CodeCase {
  std::string desc;
  std::vector<int> codes;
  Bytes raw;
  int widest = 12;  // the widest code, so that method 8 can take the case
};

std::vector<CodeCase> CraftedCases() {
  std::vector<CodeCase> cases = {
      {"a single code", {'x'}, "x"},
      {"codes equal to nextFreeCode", {'A', 257, 258}, "AAAAAA"},
      {"a code above nextFreeCode reads as the prior string and its first byte", {'A', 'B', 400}, "ABBB"},
      {"after a clear the next code makes entry 256 and the one after it 257",
       {'A', 'B', 256, 'C', 'D', 257}, "ABCDCD"},
      {"a clear as the last code ends the member", {'A', 'B', 256}, "AB"},
      {"the code after a clear is never a clear", {'A', 'B', 256, 256, 'C'}, "ABBBC"},
      {"a first code of 256 or more is written as it is", {300, 'A'}, "\x2C" "A"},
  };
  // The first code of each width, equal to nextFreeCode, then a literal and
  // the last entry made at the old width.
  for (int width = 10; width <= 13; ++width) {
    int first = 1 << (width - 1);
    Bytes lits = Letters(static_cast<size_t>(first - 256));
    std::vector<int> codes = CodesOf(lits);
    codes.insert(codes.end(), {first, 'z', first - 1});
    Bytes raw = lits;
    raw.append(2, lits.back()).append("z").append(lits.substr(lits.size() - 2));
    cases.push_back({"the first " + std::to_string(width) + "-bit code", codes, raw, width});
  }
  return cases;
}

TEST(DynamicLzw, DecodesCraftedCodeStreams) {
  for (int method : {8, 9}) {
    for (const CodeCase& c : CraftedCases()) {
      if (method == 8 && c.widest > 12) continue;
      KelpoResult r = RunOnArchive(ArchiveBytes({CodesMember(method, "OUT", c.codes, c.raw)}));
      EXPECT_EQ(r.out, Transcript({"Extracting: OUT"})) << method << ": " << c.desc;
      EXPECT_EQ(r.files["OUT"], c.raw) << method << ": " << c.desc;
    }
  }
}

TEST(DynamicLzw, WidthStaysAtTwelveForMethodEight) {
  // Method 8 after entry 4095: the table is full and the codes stay 12 bits,
  // where method 9 would go on at 13.
  Bytes lits = Letters(4096 - 256 + 10);
  std::vector<int> codes = CodesOf(lits);
  codes.push_back(4095);
  Bytes raw = lits + lits.substr(3838, 2);
  KelpoResult r = RunOnArchive(ArchiveBytes({CodesMember(8, "OUT", codes, raw)}));
  EXPECT_EQ(r.files["OUT"], raw);
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(DynamicLzw, ShortLastGroupsYieldTheirWholeCodes) {
  for (int method : {8, 9}) {
    for (size_t n = 1; n <= 8; ++n) {
      Bytes raw = Letters(n);
      ArcMember m = CodesMember(method, "OUT", CodesOf(raw), raw);
      EXPECT_EQ(m.packed.size(), (method == 8 ? 1 : 0) + (9 * n + 7) / 8) << n;
      KelpoResult r = RunOnArchive(ArchiveBytes({m}));
      EXPECT_EQ(r.files["OUT"], raw) << method << ": " << n << " codes";
      EXPECT_EQ(r.out, Transcript({"Extracting: OUT"})) << method << ": " << n << " codes";
    }
  }
}

TEST(DynamicLzw, LoneLastByteHoldsNoCode) {
  // A full group of eight 9-bit codes, then one more byte: too short for a
  // code, so it must not be read together with a byte of the old group.
  Bytes raw = Letters(8);
  for (int method : {8, 9}) {
    ArcMember m = CodesMember(method, "OUT", CodesOf(raw), raw);
    m.packed += '\xFF';
    m.packedSize += 1;
    KelpoResult r = RunOnArchive(ArchiveBytes({m}));
    EXPECT_EQ(r.files["OUT"], raw) << method;
    EXPECT_EQ(r.out, Transcript({"Extracting: OUT"})) << method;
  }
}

TEST(DynamicLzw, EmptyMembersStillHaveTheirCrcChecked) {
  ArcMember crunched = Member(8, "C", "", "\x0C");
  ArcMember squashed = Member(9, "S", "", "");
  crunched.crc = squashed.crc = 0x0BAD;
  KelpoResult r = RunOnArchive(ArchiveBytes({crunched, squashed}));
  EXPECT_EQ(r.out, Transcript({"Extracting: C", "WARNING: File C fails CRC check", "Extracting: S",
                               "WARNING: File S fails CRC check"}));
  EXPECT_EQ(r.files.count("C") + r.files.count("S"), 2u);
  EXPECT_EQ(r.status, 2);
}

TEST(DynamicLzw, MethodEightOfAnotherWidthEndsTheRun) {
  struct {
    Bytes packed;
    const char* shown;
  } cases[] = {{"\x0D", "13"}, {"\x09", "9"}, {"", "-1"}};
  for (const auto& c : cases) {
    Bytes packed = c.packed + PackDynamicCodes(CodesOf("abc"), 12);
    if (c.packed.empty()) packed.clear();
    ArcMember wide = Member(8, "WIDE.TXT", "abc", packed);
    KelpoResult r = RunOnArchive(ArchiveBytes({wide, Stored("NEXT.TXT", "never")}));
    Bytes line = "WIDE.TXT packed with ";
    line.append(c.shown).append(" bits, I can only handle 12");
    EXPECT_EQ(r.out, Transcript({"Extracting: WIDE.TXT", line})) << c.shown;
    EXPECT_EQ(r.status, 1) << c.shown;
    EXPECT_EQ(r.files.count("WIDE.TXT"), 1u) << c.shown;
    EXPECT_EQ(r.files["WIDE.TXT"], "") << c.shown;
    EXPECT_EQ(r.files.count("NEXT.TXT"), 0u) << c.shown;
  }
}

// The deepest string a table can hold: each code is nextFreeCode, one byte
// longer than the last.
TEST(DynamicLzw, LongestStringsFitTheStack) {
  for (int method : {8, 9}) {
    int limit = method == 8 ? 4096 : 8192;
    std::vector<int> codes = {'A'};
    size_t total = 1;
    for (int code = 257; code < limit; ++code) {
      codes.push_back(code);
      total += static_cast<size_t>(code - 255);
    }
    Bytes raw(total, 'A');
    KelpoResult r = RunOnArchive(ArchiveBytes({CodesMember(method, "DEEP", codes, raw)}));
    EXPECT_EQ(r.out, Transcript({"Extracting: DEEP"})) << method;
    EXPECT_TRUE(r.files["DEEP"] == raw) << method << ": " << r.files["DEEP"].size() << " bytes";
  }
}

Bytes StackOverflow(const Bytes& name) {
  Bytes out = Transcript({"Extracting: " + name, "Stack overflow"});
  return out + Stop;
}

TEST(DynamicLzw, ChainThatNeverEndsIsAStackOverflow) {
  // After the clear, entries 257 and 258 are made anew, each with the other
  // as its prefix; 257 then names a string without end.
  std::vector<int> codes = {'A', 'B', 257, 256, 258, 257, 'A', 257, 'C'};
  KelpoResult r = RunOnArchive(ArchiveBytes({CodesMember(9, "LOOP", codes, ""), Stored("NEXT", "n")}));
  EXPECT_EQ(r.out, StackOverflow("LOOP"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.files.count("LOOP"), 1u);
  EXPECT_EQ(r.files["LOOP"], "");
  EXPECT_EQ(r.files.count("NEXT"), 0u);
}

TEST(DynamicLzw, EntriesOfAnEarlierMemberAreNotThisMembersData) {
  // 400 is above nextFreeCode: it reads as "AA", and an entry made with it
  // as its prefix leads to an entry that this member never made. Whatever the
  // member before left there, the chain overflows the stack.
  std::vector<int> own = {'A', 400, 'B', 258};
  Bytes earlier = TextBytes(40000, 12);
  for (int method : {8, 9}) {
    ASSERT_GT(LzwCodes(method == 8 ? PackRle90(earlier) : earlier, method == 8 ? 12 : 13).size(), 400u);
    ArcMember first = Member(static_cast<uint8_t>(method), "FIRST", earlier, PackDynamic(method, earlier, {}));
    KelpoResult alone = RunOnArchive(ArchiveBytes({CodesMember(method, "BAD", own, "")}));
    KelpoResult after = RunOnArchive(ArchiveBytes({first, CodesMember(method, "BAD", own, "")}));
    EXPECT_EQ(alone.out, StackOverflow("BAD")) << method;
    Bytes expected = Transcript({"Extracting: FIRST", "Extracting: BAD", "Stack overflow"});
    EXPECT_EQ(after.out, expected + Stop) << method;
    EXPECT_EQ(after.files["FIRST"], earlier) << method;
    EXPECT_EQ(after.status, 1) << method;
  }
}

TEST(DynamicLzw, EntryTwoFiftySixIsUnmadeUntilAClear) {
  // The first code 256 goes out as a byte 0; 257 then names the string of
  // entry 256, which only a clear code in this member could have made.
  ArcMember earlier = Member(9, "FIRST", TextBytes(9000, 13), PackSquashed(TextBytes(9000, 13), {100, false}));
  KelpoResult r = RunOnArchive(ArchiveBytes({earlier, CodesMember(9, "BAD", {256, 257}, "")}));
  Bytes expected = Transcript({"Extracting: FIRST", "Extracting: BAD", "Stack overflow"});
  EXPECT_EQ(r.out, expected + Stop);
  EXPECT_EQ(r.status, 1);
}

TEST(DynamicLzw, MixesWithEveryOtherMethod) {
  Bytes text = TextBytes(70000, 14), runs = Runs(), random = RandomBytes(20000, 15);
  std::vector<ArcMember> members = {
      Member(8, "ONE.8", text, PackCrunchedDynamic(text)),
      Stored("TWO.2", random),
      Member(9, "THREE.9", runs, PackSquashed(runs, {500, false})),
      Member(3, "FOUR.3", runs, PackRle90(runs)),
      Member(9, "FIVE.9", random, PackSquashed(random)),
      Member(8, "SIX.8", runs, PackCrunchedDynamic(runs, {0, true})),
      Member(1, "SEVEN.1", text, text),
      Member(9, "EIGHT.9", "", ""),
      Member(8, "NINE.8", text, PackCrunchedDynamic(text, {77, false})),
      Member(4, "TEN.4", runs, Squeeze(runs)),
      Member(9, "ELEVEN.9", text, PackSquashed(text, {0, true})),
      CrunchedMember(5, "TWELVE.5", random),
      Member(8, "THIRTEEN.8", random, PackCrunchedDynamic(random)),
      CrunchedMember(6, "FOURTEEN.6", runs),
      CrunchedMember(7, "FIFTEEN.7", text),
      Member(9, "SIXTEEN.9", runs, PackSquashed(runs)),
  };
  KelpoResult r = RunOnArchive(ArchiveBytes(members));
  Bytes expected = Banner;
  for (const ArcMember& m : members) expected.append("Extracting: ").append(m.nameField).append("\n");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
  const Bytes* raws[] = {&text, &random, &runs, &runs, &random, &runs, &text, nullptr,
                         &text, &runs, &text, &random, &random, &runs, &text, &runs};
  ASSERT_EQ(std::size(raws), members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_TRUE(r.files[members[i].nameField] == (raws[i] ? *raws[i] : Bytes())) << members[i].nameField;
  }
}

// A second encoder that nobody here wrote. CI must never skip these tests.
class UnixCompressStream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FindCompressTool().empty()) return;
    if (getenv("CI") != nullptr) {
      FAIL() << CompressMissingMessage;
    } else {
      GTEST_SKIP() << CompressMissingMessage;
    }
  }

  // The code stream of compress -b bits over data, after its header.
  static Bytes StreamOf(const Bytes& data, int bits) {
    Bytes z = UnixCompress(data, bits);
    EXPECT_GE(z.size(), 3u);
    EXPECT_EQ(z.substr(0, 3), Bytes("\x1F\x9D", 2) + static_cast<char>(0x80 | bits)) << "block mode header";
    return CompressCodeStream(z);
  }
};

TEST_F(UnixCompressStream, ExtractsAsMethodsEightAndNine) {
  struct Case {
    const char* desc;
    Bytes raw;
  } cases[] = {
      {"empty", ""},
      {"a single byte", "x"},
      {"text", TextBytes(100000, 21)},
      {"random bytes", RandomBytes(70000, 22)},
      {"long runs and markers", Runs()},
      {"one output block", TextBytes(kelpo::OutputBlockSize, 23)},
      {"one output block and a byte", TextBytes(kelpo::OutputBlockSize + 1, 24)},
      // Text after bytes that fill the table badly makes compress clear it.
      {"text, random, text", Mixed(600000, 25)},
      {"several megabytes", Mixed(3 << 20, 26)},
  };
  for (const Case& c : cases) {
    Bytes crunched(1, '\x0C');
    crunched += StreamOf(PackRle90(c.raw), 12);
    Bytes squashed = StreamOf(c.raw, 13);
    KelpoResult r = RunOnArchive(ArchiveBytes({Member(8, "CRUNCHED", c.raw, crunched),
                                               Member(9, "SQUASHED", c.raw, squashed)}));
    EXPECT_EQ(r.out, Transcript({"Extracting: CRUNCHED", "Extracting: SQUASHED"})) << c.desc;
    EXPECT_TRUE(r.files["CRUNCHED"] == c.raw) << "method 8: " << c.desc;
    EXPECT_TRUE(r.files["SQUASHED"] == c.raw) << "method 9: " << c.desc;
    EXPECT_EQ(r.status, 0) << c.desc;
  }
}

TEST_F(UnixCompressStream, AgreesBitForBitWithTheTestEncoder) {
  // Until compress first clears its table the two encoders must agree bit
  // for bit, which pins down the layout that the tests' own encoder writes.
  // compress clears only when its ratio falls between two checks 10,000
  // bytes apart once the table is full, so 18,000 random bytes fill the
  // table and go on with it full, but are over before any clear.
  Bytes random = RandomBytes(18000, 28);
  ASSERT_GT(LzwCodes(random, 13).size(), 8192u + 1000u);
  ASSERT_GT(LzwCodes(PackRle90(random), 12).size(), 4096u + 1000u);
  for (const Bytes& raw : {TextBytes(40000, 27), random, Bytes("x")}) {
    EXPECT_TRUE(StreamOf(raw, 13) == PackSquashed(raw)) << "method 9, " << raw.size() << " bytes";
    Bytes crunched = Bytes(1, '\x0C') + StreamOf(PackRle90(raw), 12);
    EXPECT_TRUE(crunched == PackCrunchedDynamic(raw)) << "method 8, " << raw.size() << " bytes";
  }
}

}  // namespace
