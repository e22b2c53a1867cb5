// libkelpo in-process: every method round trips from memory into memory, the
// reader keeps the last partial block until FinishMember, failures come back
// as statuses with their detail, and a reader can walk archive after archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// An anonymous pipe of Windows, in binary, with descriptors as pipe() gives.
static int pipe(int fds[2]) { return _pipe(fds, 1 << 16, _O_BINARY); }
#endif

#include "library/input/archive_input.h"
#include "kelpo/kelpo.h"
#include "library/output/output_buffer.h"
#include "support/arc_writer.h"
#include "support/faulty_source.h"
#include "support/library_walk.h"
#include "support/lzw_encoder.h"
#include "support/member_encodings.h"

namespace {

using kelpo::IoBufferSize;
using kelpo::OutputBlockSize;
using kelpo::Outcome;
using kelpo::Status;

struct DataCase {
  std::string desc;
  Bytes raw;
};
void PrintTo(const DataCase& c, std::ostream* os) { *os << c.desc << ", " << c.raw.size() << " bytes"; }

// Runs of many lengths, of 0x90 among them, and one longer than any count.
Bytes RunsAndMarkers() {
  Bytes out;
  for (int i = 1; i < 60; ++i) {
    out += Bytes(static_cast<size_t>(i * 17), static_cast<char>('a' + i % 3));
    out += Bytes(static_cast<size_t>(i * 5), '\x90');
    out += "\x90" "b";
    out += Bytes(static_cast<size_t>(i), '\0');
  }
  return out + Bytes(70000, 'z');
}

Bytes AboutThreeHundredKilobytes() {
  Bytes out = TextBytes(100000, 45) + RandomBytes(50000, 46) + RunsAndMarkers();
  return out + TextBytes(300000 - out.size(), 47);
}

const std::vector<DataCase>& DataCases() {
  static const std::vector<DataCase> cases = {
      {"empty", ""},
      {"one byte", "x"},
      {"text", TextBytes(20000, 41)},
      {"random bytes", RandomBytes(30000, 42)},
      {"long runs and runs of 0x90", RunsAndMarkers()},
      {"one buffer", TextBytes(IoBufferSize, 43)},
      {"one buffer and a byte", TextBytes(IoBufferSize + 1, 44)},
      {"one output block", TextBytes(OutputBlockSize, 48)},
      {"one output block and a byte", TextBytes(OutputBlockSize + 1, 49)},
      {"about 300 KB", AboutThreeHundredKilobytes()},
  };
  return cases;
}

class LibraryRoundTrip : public ::testing::TestWithParam<std::tuple<Encoding, DataCase>> {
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

TEST_P(LibraryRoundTrip, DecodesFromMemoryIntoMemory) {
  const auto& [encoding, data] = GetParam();
  const Bytes& raw = data.raw;
  Bytes archive = ArchiveBytes({EncodedMember(encoding, "OUT.BIN", raw)});
  kelpo::MemorySource source(archive);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  ASSERT_EQ(reader.Open(source), Status{});
  kelpo::MemberHeader header;
  ASSERT_EQ(reader.NextHeader(header), Status{});
  EXPECT_EQ(header.method, encoding.method);
  EXPECT_EQ(header.Name(), "OUT.BIN");
  // Method 1 has no field of its own for this; it is the packed size.
  EXPECT_EQ(header.unpackedSize, raw.size());
  EXPECT_EQ(header.offset, 0u);

  kelpo::MemorySink sink;
  EXPECT_EQ(reader.Decode(sink), Status{});
  // Until FinishMember the sink has whole blocks only.
  EXPECT_EQ(sink.bytes.size(), raw.size() / OutputBlockSize * OutputBlockSize);
  EXPECT_TRUE(raw.starts_with(sink.bytes));
  EXPECT_EQ(reader.MemberCrc(), header.crc);
  EXPECT_EQ(reader.FinishMember(), Status{});
  EXPECT_EQ(sink.bytes.size(), raw.size());
  EXPECT_TRUE(sink.bytes == raw);
  EXPECT_EQ(reader.MemberCrc(), header.crc);
  EXPECT_EQ(reader.NextHeader(header), Status{Outcome::EndOfArchive});
  EXPECT_TRUE(reader.SourceEnded());
}

TEST_P(LibraryRoundTrip, DecodesFromASourceThatCannotSeek) {
  const auto& [encoding, data] = GetParam();
  Bytes archive = ArchiveBytes({EncodedMember(encoding, "OUT.BIN", data.raw), Stored("NEXT", "next")});
  UnevenPipeSource source(archive);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  ArchiveWalk walk = WalkArchive(reader, source);
  ASSERT_EQ(walk.members.size(), 2u);
  EXPECT_EQ(walk.members[0].decoded, Status{});
  EXPECT_TRUE(walk.members[0].bytes == data.raw);
  EXPECT_EQ(walk.members[1].fields.Name(), "NEXT");
  EXPECT_EQ(walk.members[1].bytes, "next");
  EXPECT_EQ(walk.end, Status{Outcome::EndOfArchive});
}

INSTANTIATE_TEST_SUITE_P(
    MethodTimesData, LibraryRoundTrip,
    ::testing::Combine(::testing::ValuesIn(Encodings()), ::testing::ValuesIn(DataCases())),
    [](const auto& info) {
      return TestNameOf(std::get<0>(info.param).desc) + "_" + TestNameOf(std::get<1>(info.param).desc);
    });

// Fails every write from the given one on (counting from 1).
class FaultySink : public kelpo::Sink {
 public:
  FaultySink(int error, size_t failsFrom) : error_(error), failsFrom_(failsFrom) {}
  int Write(const uint8_t* data, size_t count) override {
    if (++writes >= failsFrom_) return error_;
    bytes.append(reinterpret_cast<const char*>(data), count);
    return 0;
  }
  Bytes bytes;
  size_t writes = 0;

 private:
  int error_;
  size_t failsFrom_;
};

enum class Step { Open, NextHeader, SkipMember, Decode };

constexpr size_t Never = static_cast<size_t>(-1);

struct FailureCase {
  const char* desc;
  Bytes archive;
  size_t member;  // the member whose step fails; those before it are skipped
  Step step;
  Status want;
  size_t readFailsAt = Never;
  int seekError = 0;
  int writeError = 0;
  Bytes raw = {};  // for a Decode: the member's data, which the sink may hold a start of
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.desc; }

Bytes Random(size_t n) { return RandomBytes(n, 71); }

// A member that fills one output block and half of the next.
constexpr size_t OneAndAHalfBlocks = OutputBlockSize + OutputBlockSize / 2;

std::vector<FailureCase> FailureCases() {
  const Bytes wideCodes = Bytes(1, '\x0D') + "\x61\x62\x63";
  return {
      {"the first read fails", ArchiveBytes({Stored("A", "a")}), 0, Step::Open, {Outcome::ReadFailed, EIO}, 0},
      {"a read fails inside the second header", ArchiveBytes({Stored("A", Random(60000)), Stored("B", "b")}), 1,
       Step::NextHeader, {Outcome::ReadFailed, EIO}, 29 + 60000 + 5},
      {"a read fails inside a member's data, after one whole block",
       ArchiveBytes({Stored("A", Random(OneAndAHalfBlocks))}), 0, Step::Decode, {Outcome::ReadFailed, EIO},
       29 + OutputBlockSize + 1000, 0, 0, Random(OneAndAHalfBlocks)},
      {"a seek past a member fails", ArchiveBytes({Stored("A", Random(200000)), Stored("B", "b")}), 0,
       Step::SkipMember, {Outcome::SeekFailed, EIO}, Never, EIO},
      {"the disk is full", ArchiveBytes({Stored("A", Random(OneAndAHalfBlocks))}), 0, Step::Decode,
       {Outcome::WriteFailed, ENOSPC}, Never, 0, ENOSPC, Random(OneAndAHalfBlocks)},
      {"a method 8 member packed with 13 bits gives its width", ArchiveBytes({Member(8, "W", "abc", wideCodes)}), 0,
       Step::Decode, {Outcome::BadCodeWidth, 13}},
      {"a method 8 member without a width byte gives minus one", ArchiveBytes({Member(8, "W", "", "")}), 0, Step::Decode,
       {Outcome::BadCodeWidth, -1}},
      {"a squeezed member cut inside its node count", ArchiveBytes({Member(4, "S", "", "\x01")}), 0, Step::Decode,
       {Outcome::InvalidTree}},
      {"no marker where the second header starts", ArchiveBytes({Stored("A", "a")}, Ending::None, "PK"), 1,
       Step::NextHeader, {Outcome::MissingMarker}},
  };
}

class ReaderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReaderFailure, ComesBackAsAStatusWithItsDetail) {
  const FailureCase& c = GetParam();
  FaultySource source(c.archive, {.failsAt = c.readFailsAt, .seekError = c.seekError});
  FaultySink sink(c.writeError, c.writeError != 0 ? 1 : Never);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  Status opened = reader.Open(source);
  if (c.step == Step::Open) {
    EXPECT_EQ(opened, c.want);
    return;
  }
  ASSERT_EQ(opened, Status{});
  kelpo::MemberHeader header;
  for (size_t i = 0; i < c.member; ++i) {
    ASSERT_EQ(reader.NextHeader(header), Status{});
    ASSERT_EQ(reader.SkipMember(), Status{});
  }
  Status headerStatus = reader.NextHeader(header);
  if (c.step == Step::NextHeader) {
    EXPECT_EQ(headerStatus, c.want);
    return;
  }
  ASSERT_EQ(headerStatus, Status{});
  if (c.step == Step::SkipMember) {
    EXPECT_EQ(reader.SkipMember(), c.want);
    return;
  }
  EXPECT_EQ(reader.Decode(sink), c.want);
  // A caller that gives up here keeps whole blocks of the member's start.
  EXPECT_EQ(sink.bytes.size() % OutputBlockSize, 0u);
  EXPECT_TRUE(c.raw.starts_with(sink.bytes));
  if (c.want.outcome == Outcome::ReadFailed) {
    EXPECT_EQ(sink.bytes.size(), OutputBlockSize);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderFailure, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return TestNameOf(info.param.desc); });

TEST(ReaderFailure, ASinkThatFailedIsHandedNothingMoreAndTheWalkGoesOn) {
  // The second block's write fails: FinishMember must not hand that sink the
  // bytes still held, and the next member decodes as if nothing happened.
  Bytes big = Random(3 * OutputBlockSize + 100);
  Bytes archive = ArchiveBytes({Stored("BIG", big), Stored("NEXT", "next")});
  kelpo::MemorySource source(archive);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  ASSERT_EQ(reader.Open(source), Status{});
  kelpo::MemberHeader header;
  ASSERT_EQ(reader.NextHeader(header), Status{});
  FaultySink full(ENOSPC, 2);
  EXPECT_EQ(reader.Decode(full), (Status{Outcome::WriteFailed, ENOSPC}));
  EXPECT_EQ(reader.FinishMember(), Status{});
  EXPECT_EQ(full.writes, 2u);
  EXPECT_TRUE(full.bytes == big.substr(0, OutputBlockSize));
  ASSERT_EQ(reader.NextHeader(header), Status{});
  EXPECT_EQ(header.Name(), "NEXT");
  kelpo::MemorySink sink;
  EXPECT_EQ(reader.Decode(sink), Status{});
  EXPECT_EQ(reader.FinishMember(), Status{});
  EXPECT_EQ(sink.bytes, "next");
  EXPECT_EQ(reader.NextHeader(header), Status{Outcome::EndOfArchive});
}

TEST(ReaderFailure, AWriteThatFailedLeavesItsBytesHeldAndTheCrcWithinThem) {
  // The first block's write fails in a member of one and a half blocks:
  // those bytes stay held, not taken off what the header's size leaves, so
  // the member's end does not cut the held bytes below the ones already in
  // the CRC (which then summed memory past the buffer, found by the calls
  // target). The CRC is the one of the bytes made before the stop.
  Bytes big = Random(OneAndAHalfBlocks);
  Bytes archive = ArchiveBytes({Stored("BIG", big), Stored("NEXT", "next")});
  kelpo::MemorySource source(archive);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  ASSERT_EQ(reader.Open(source), Status{});
  kelpo::MemberHeader header;
  ASSERT_EQ(reader.NextHeader(header), Status{});
  FaultySink full(ENOSPC, 1);
  EXPECT_EQ(reader.Decode(full), (Status{Outcome::WriteFailed, ENOSPC}));
  EXPECT_EQ(reader.MemberCrc(), Crc16(big.substr(0, OutputBlockSize)));
  EXPECT_EQ(reader.FinishMember(), Status{});
  EXPECT_EQ(full.writes, 1u);
  EXPECT_TRUE(full.bytes.empty());
  ASSERT_EQ(reader.NextHeader(header), Status{});
  EXPECT_EQ(header.Name(), "NEXT");
}

TEST(Describe, EveryOutcomeHasADescriptionOfItsOwn) {
  // Messages and logs tell outcomes apart only by these words.
  std::set<std::string> seen;
  for (int o = static_cast<int>(Outcome::Ok); o <= static_cast<int>(Outcome::OutOfOrder); ++o) {
    std::string text = kelpo::Describe(static_cast<Outcome>(o));
    EXPECT_FALSE(text.empty()) << o;
    EXPECT_NE(text, "unknown failure") << o;
    EXPECT_TRUE(seen.insert(text).second) << o << ": " << text;
  }
}

TEST(ArchiveReader, AnArchiveDecodesTheSameWhateverTheReaderWalkedBefore) {
  // Within one archive a run at a member's start repeats the last literal of
  // the member before; a new archive starts afresh, as the program does for
  // each archive it opens: before any literal the run repeats 0.
  Bytes runs = "ends on x";
  Bytes first = ArchiveBytes({Member(3, "P", runs, PackRle90(runs))});
  Bytes second = ArchiveBytes({Member(3, "RUN", Bytes(4, '\0'), Bytes("\x90\x05", 2))});
  ArchiveWalk fresh = WalkArchive(second);
  ASSERT_EQ(fresh.members.size(), 1u);
  EXPECT_EQ(fresh.members[0].bytes, Bytes(4, '\0'));
  EXPECT_EQ(fresh.members[0].decoded, Status{});

  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  kelpo::MemorySource firstSource(first);
  ASSERT_EQ(WalkArchive(reader, firstSource).members.size(), 1u);
  kelpo::MemorySource secondSource(second);
  ArchiveWalk after = WalkArchive(reader, secondSource);
  ASSERT_EQ(after.members.size(), 1u);
  EXPECT_EQ(after.members[0].bytes, fresh.members[0].bytes);
  EXPECT_EQ(after.members[0].decoded, fresh.members[0].decoded);
}

struct LieCase {
  const char* desc;
  int error;         // the failure the read gives, or 0
  size_t claimAbove; // or the bytes it says it read above those asked for
  int want;          // the detail of the ReadFailed
};
void PrintTo(const LieCase& c, std::ostream* os) { *os << c.desc; }

// Where the lie is told: the first read, a read of a large stored member's
// bytes straight into the output block, a read that skips through a pipe.
enum class LieStep { Open, StoredMember, SkipThroughAPipe };

std::string LieStepName(LieStep step) {
  switch (step) {
    case LieStep::Open:
      return "AtOpen";
    case LieStep::StoredMember:
      return "InAStoredMember";
    case LieStep::SkipThroughAPipe:
      return "InASkipThroughAPipe";
  }
  return "";
}

class LyingSourceTest : public ::testing::TestWithParam<std::tuple<LieCase, LieStep>> {};

TEST_P(LyingSourceTest, IsAReadFailureAndNothingItClaimedIsTaken) {
  const auto& [c, step] = GetParam();
  const Bytes big = Random(OneAndAHalfBlocks);
  const Bytes archive = ArchiveBytes({Stored("BIG", big), Stored("NEXT", "next")});
  // The first read fills the archive's buffer; the second is the member's
  // next bytes, or the skip's.
  FaultySource source(archive, {.pipe = step == LieStep::SkipThroughAPipe,
                               .lieAt = step == LieStep::Open ? 1 : 2,
                               .claimError = c.error,
                               .claimAbove = c.claimAbove});
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  const Status want{Outcome::ReadFailed, c.want};
  Status opened = reader.Open(source);
  if (step == LieStep::Open) {
    EXPECT_EQ(opened, want);
    return;
  }
  ASSERT_EQ(opened, Status{});
  kelpo::MemberHeader header;
  ASSERT_EQ(reader.NextHeader(header), Status{});
  if (step == LieStep::SkipThroughAPipe) {
    EXPECT_EQ(reader.SkipMember(), want);
    return;
  }
  kelpo::MemorySink sink;
  EXPECT_EQ(reader.Decode(sink), want);
  // Only the bytes read before the lie, in whole blocks: none at all here.
  EXPECT_EQ(sink.bytes, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LyingSourceTest,
    ::testing::Combine(::testing::Values(LieCase{"one byte more than asked", 0, 1, EOVERFLOW},
                                         LieCase{"a gigabyte more than asked", 0, size_t{1} << 30, EOVERFLOW},
                                         LieCase{"SIZE_MAX", 0, SIZE_MAX, EOVERFLOW},
                                         LieCase{"INT_MIN", INT_MIN, 0, EIO},
                                         LieCase{"minus EIO, an errno of the wrong sign", -EIO, 0, EIO},
                                         LieCase{"4096, just past every errno", 4096, 0, EIO},
                                         LieCase{"4095, an errno still", 4095, 0, 4095},
                                         LieCase{"an honest EIO", EIO, 0, EIO}),
                       ::testing::Values(LieStep::Open, LieStep::StoredMember, LieStep::SkipThroughAPipe)),
    [](const auto& info) {
      return TestNameOf(std::get<0>(info.param).desc) + "_" + LieStepName(std::get<1>(info.param));
    });

// A method-8 member of `raw` whose header claims `size` bytes and the CRC
// `crc`.
ArcMember ClaimingMember(const Bytes& name, const Bytes& raw, uint32_t size, uint16_t crc) {
  ArcMember m = Member(8, name, raw, PackCrunchedDynamic(raw));
  m.unpackedSize = size;
  m.crc = crc;
  return m;
}

struct SizeCase {
  const char* desc;
  ArcMember member;
  Status want;
  Bytes yielded;  // all the sink gets, Decode and FinishMember together
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.desc; }

// Four megabytes from a few kilobytes of packed data.
const Bytes& Bomb() {
  static const Bytes bytes = Bytes(4 << 20, 'A') + TextBytes(1000, 81);
  return bytes;
}

std::vector<SizeCase> SizeCases() {
  const Bytes& bomb = Bomb();
  const Bytes first100 = bomb.substr(0, 100);
  const Bytes text = TextBytes(5000, 82);
  ArcMember storedLonger = Stored("S", text);
  storedLonger.unpackedSize = 1000;
  storedLonger.crc = Crc16(text.substr(0, 1000));
  ArcMember storedShorter = Stored("S", text);
  storedShorter.unpackedSize = 5001;
  return {
      {"a 4 MiB member that claims 100 bytes and the CRC of those", ClaimingMember("B", bomb, 100, Crc16(first100)),
       {Outcome::LongerThanHeader, 0}, first100},
      {"a 4 MiB member that claims 100 bytes and the CRC of them all", ClaimingMember("B", bomb, 100, Crc16(bomb)),
       {Outcome::LongerThanHeader, 1}, first100},
      {"a 4 MiB member that claims one byte less than it has",
       ClaimingMember("B", bomb, static_cast<uint32_t>(bomb.size() - 1), Crc16(bomb.substr(0, bomb.size() - 1))),
       {Outcome::LongerThanHeader, 0}, bomb.substr(0, bomb.size() - 1)},
      {"a member that claims nothing", ClaimingMember("B", text, 0, 0), {Outcome::LongerThanHeader, 0}, ""},
      {"a member one byte short of its claim, its CRC right",
       ClaimingMember("B", text, static_cast<uint32_t>(text.size() + 1), Crc16(text)),
       {Outcome::ShorterThanHeader, 0}, text},
      {"a member short of its claim, its CRC wrong",
       ClaimingMember("B", text, 1 << 20, static_cast<uint16_t>(Crc16(text) ^ 1)), {Outcome::ShorterThanHeader, 1},
       text},
      {"a member that has exactly its claim", ClaimingMember("B", bomb, static_cast<uint32_t>(bomb.size()), Crc16(bomb)),
       {}, bomb},
      {"a stored member whose original size is below its packed size", storedLonger,
       {Outcome::LongerThanHeader, 0}, text.substr(0, 1000)},
      {"a stored member whose original size is above its packed size", storedShorter,
       {Outcome::ShorterThanHeader, 0}, text},
  };
}

class HeaderSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HeaderSizeTest, NoMemberYieldsMoreThanItsHeaderSaysAndTheWalkGoesOn) {
  const SizeCase& c = GetParam();
  const Bytes archive = ArchiveBytes({c.member, Stored("NEXT", "next")});
  kelpo::MemorySource source(archive);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  ASSERT_EQ(reader.Open(source), Status{});
  kelpo::MemberHeader header;
  ASSERT_EQ(reader.NextHeader(header), Status{});
  FaultySink sink(0, Never);
  EXPECT_EQ(reader.Decode(sink), c.want);
  // The decoding stops within a block of the size.
  EXPECT_LE(sink.bytes.size(), c.yielded.size());
  EXPECT_EQ(reader.MemberCrc(), Crc16(c.yielded));
  EXPECT_EQ(reader.FinishMember(), Status{});
  EXPECT_EQ(sink.bytes.size(), c.yielded.size());
  EXPECT_TRUE(sink.bytes == c.yielded);
  ASSERT_EQ(reader.NextHeader(header), Status{});
  EXPECT_EQ(header.Name(), "NEXT");
  kelpo::MemorySink next;
  EXPECT_EQ(reader.Decode(next), Status{});
  EXPECT_EQ(reader.FinishMember(), Status{});
  EXPECT_EQ(next.bytes, "next");
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderSizeTest, ::testing::ValuesIn(SizeCases()),
                         [](const auto& info) { return TestNameOf(info.param.desc); });

TEST(HeaderSize, DecodingStopsWithinABlockOfTheClaimWhateverTheDataHolds) {
  // The header's size bounds the work as well as the output: of a member
  // whose packed data would make 4 MiB, Decode reads no more than it takes
  // to make the block its claim of 100 bytes ends in.
  const Bytes raw = TextBytes(4 << 20, 83);
  const ArcMember m = ClaimingMember("BIG.TXT", raw, 100, Crc16(raw.substr(0, 100)));
  const Bytes archive = ArchiveBytes({m});
  FaultySource source(archive);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  ASSERT_EQ(reader.Open(source), Status{});
  kelpo::MemberHeader header;
  ASSERT_EQ(reader.NextHeader(header), Status{});
  kelpo::MemorySink sink;
  EXPECT_EQ(reader.Decode(sink), (Status{Outcome::LongerThanHeader, 0}));
  EXPECT_LT(source.delivered(), m.packed.size() / 4) << m.packed.size() << " packed bytes";
  EXPECT_EQ(reader.FinishMember(), Status{});
  EXPECT_TRUE(sink.bytes == raw.substr(0, 100));
}

// Regression: an exception from the caller's source left the block writer's
// thread writing into a sink that the caller then freed (a use after free
// under the address sanitizer).
TEST(BlockWriter, AnExceptionFromTheCallersSourceEndsTheWriterBeforeDecodePassesItOn) {
  const Bytes member = Random(6 << 20);
  const Bytes archive = ArchiveBytes({Stored("LONG.DAT", member)});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The pipe is drained slowly, so that blocks wait in the ring when the
  // source throws.
  Bytes drained;
  std::thread drain([&] {
    char chunk[16384];
    for (;;) {
      ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      drained.append(chunk, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  FaultySource source(archive, {.throwsAt = 3 << 20});
  kelpo::ArchiveReader reader({.threads = true});
  ASSERT_TRUE(reader.Allocated());
  ASSERT_EQ(reader.Open(source), Status{});
  kelpo::MemberHeader header;
  ASSERT_EQ(reader.NextHeader(header), Status{});
  auto sink = std::make_unique<kelpo::FileSink>();
  sink->Adopt(fds[1]);
  bool threw = false;
  try {
    reader.Decode(*sink);
  } catch (const std::runtime_error&) {
    threw = true;
  }
  EXPECT_TRUE(threw);
  // The caller frees its sink at once, which closes the pipe.
  sink.reset();
  drain.join();
  close(fds[0]);
  // Every whole block of what the source delivered was written before
  // Decode passed the exception on, and nothing after it.
  const size_t handed = (source.delivered() - 29) / OutputBlockSize * OutputBlockSize;
  EXPECT_GE(handed, 8 * OutputBlockSize);
  EXPECT_EQ(drained.size(), handed);
  EXPECT_TRUE(drained == member.substr(0, handed));
  // The reader goes on with another archive.
  const Bytes other = ArchiveBytes({Stored("A", "after")});
  kelpo::MemorySource next(other);
  ASSERT_EQ(reader.Open(next), Status{});
  ASSERT_EQ(reader.NextHeader(header), Status{});
  kelpo::MemorySink memory;
  EXPECT_EQ(reader.Decode(memory), Status{});
  EXPECT_EQ(reader.FinishMember(), Status{});
  EXPECT_EQ(memory.bytes, "after");
}

}  // namespace
