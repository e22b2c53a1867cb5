// libkelpo in-process: every method round trips from memory into memory, the
// reader keeps the last partial block until FinishMember, failures come back
// as statuses with their detail, and a reader can walk archive after archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "archive/archive_input.h"
#include "output/output_buffer.h"
#include "kelpo/kelpo.h"
#include "support/arc_writer.h"
#include "support/library_walk.h"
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

// A file whose reads fail from a given offset on, or whose seeks fail.
class FaultySource : public kelpo::ByteSource {
 public:
  FaultySource(const Bytes& bytes, size_t readFailsAt, int seekError)
      : bytes_(bytes), readFailsAt_(readFailsAt), seekError_(seekError) {}
  long Read(uint8_t* destination, size_t count) override {
    if (position_ >= readFailsAt_) return -EIO;
    size_t n = std::min({count, bytes_.size() - position_, readFailsAt_ - position_});
    std::memcpy(destination, bytes_.data() + position_, n);
    position_ += n;
    return static_cast<long>(n);
  }
  int Seek(uint64_t offset) override {
    if (seekError_ != 0) return seekError_;
    position_ = std::min<uint64_t>(offset, bytes_.size());
    return 0;
  }
  bool KnownSize(uint64_t& size) override {
    size = bytes_.size();
    return true;
  }

 private:
  const Bytes& bytes_;
  size_t position_ = 0;
  size_t readFailsAt_;
  int seekError_;
};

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
  FaultySource source(c.archive, c.readFailsAt, c.seekError);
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

TEST(Describe, EveryOutcomeHasADescriptionOfItsOwn) {
  // Messages and logs tell outcomes apart only by these words.
  std::set<std::string> seen;
  for (int o = static_cast<int>(Outcome::Ok); o <= static_cast<int>(Outcome::WriteFailed); ++o) {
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

}  // namespace
