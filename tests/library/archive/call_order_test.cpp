// libkelpo in-process: the reader's calls in every order, the ordinary ones
// and each misuse. Each row is a sequence of calls with the status each must
// give, and what every sink handed to a Decode holds at the end: a member
// that a call finished on the caller's behalf has all its bytes, and a call
// out of order changes nothing.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kelpo/kelpo.h"
#include "library/output/output_buffer.h"
#include "support/arc_writer.h"
#include "support/faulty_source.h"
#include "support/library_walk.h"

namespace {

using kelpo::Outcome;
using kelpo::Status;

// Two members: A, shorter than an output block, so that a Decode holds all
// of it until the member is finished; and B, a block and a half, so that a
// Decode hands on one whole block and holds the rest.
const Bytes& DataA() {
  static const Bytes data = TextBytes(3000, 1);
  return data;
}
const Bytes& DataB() {
  static const Bytes data = RandomBytes(kelpo::OutputBlockSize + kelpo::OutputBlockSize / 2, 2);
  return data;
}
const Bytes& Archive() {
  static const Bytes archive = ArchiveBytes({Stored("A", DataA()), Stored("B", DataB())});
  return archive;
}
constexpr uint64_t OffsetOfB = 29 + 3000;
constexpr uint64_t EndMarkerAt = OffsetOfB + 29 + kelpo::OutputBlockSize + kelpo::OutputBlockSize / 2;

enum class Op { Open, NextHeader, Decode, FinishMember, SkipMember, MoveTo };

struct Call {
  Op op;
  Status want;
  // NextHeader: the name of the header it gives, when Ok. Decode: what its
  // sink holds once the sequence is over ("A", "B", "" for nothing, or
  // "start of B" for B's first whole block). MoveTo: the offset.
  std::string what = {};
  uint64_t offset = 0;
};

Call Next(std::string name) { return {Op::NextHeader, {}, std::move(name)}; }
Call Next(Outcome outcome) { return {Op::NextHeader, {outcome}}; }
Call Decode(std::string holds, Status want = {}) { return {Op::Decode, want, std::move(holds)}; }
Call Finish(Status want = {}) { return {Op::FinishMember, want}; }
Call Skip(Status want = {}) { return {Op::SkipMember, want}; }
Call Move(uint64_t offset, Status want = {}) { return {Op::MoveTo, want, {}, offset}; }
Call Open(Status want = {}) { return {Op::Open, want}; }
const Status OutOfOrder{Outcome::OutOfOrder};
const Status End{Outcome::EndOfArchive};
const Status ReadFailed{Outcome::ReadFailed, EIO};

struct SequenceCase {
  const char* desc;
  std::vector<Call> calls;
  // Reads of the archive fail from here on.
  uint64_t readFailsAt = UINT64_MAX;
};
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.desc; }

std::vector<SequenceCase> SequenceCases() {
  return {
      {"the ordinary order",
       {Open(), Next("A"), Decode("A"), Finish(), Next("B"), Decode("B"), Finish(), Next(Outcome::EndOfArchive)}},
      {"skipping every member", {Open(), Next("A"), Skip(), Next("B"), Skip(), Next(Outcome::EndOfArchive)}},
      {"FinishMember without a Decode skips the member", {Open(), Next("A"), Finish(), Next("B")}},
      {"NextHeader after a Decode hands the held bytes on first",
       {Open(), Next("A"), Decode("A"), Next("B"), Decode("B"), Next(Outcome::EndOfArchive)}},
      {"NextHeader after a header whose data was not read skips the data",
       {Open(), Next("A"), Next("B"), Next(Outcome::EndOfArchive)}},
      {"SkipMember after a Decode hands the held bytes on", {Open(), Next("A"), Decode("A"), Skip(), Next("B")}},
      {"a second Decode of one member is out of order",
       {Open(), Next("A"), Decode("A"), Decode("", OutOfOrder), Finish(), Next("B")}},
      {"a Decode after FinishMember is out of order",
       {Open(), Next("A"), Decode("A"), Finish(), Decode("", OutOfOrder), Next("B")}},
      {"a Decode after SkipMember is out of order", {Open(), Next("A"), Skip(), Decode("", OutOfOrder), Next("B")}},
      {"FinishMember and SkipMember again do nothing",
       {Open(), Next("A"), Decode("A"), Finish(), Finish(), Skip(), Next("B")}},
      {"every call before Open is out of order",
       {Next(Outcome::OutOfOrder), Decode("", OutOfOrder), Finish(OutOfOrder), Skip(OutOfOrder),
        Move(0, OutOfOrder), Open(), Next("A")}},
      {"a member's calls before the first header are out of order",
       {Open(), Decode("", OutOfOrder), Finish(OutOfOrder), Skip(OutOfOrder), Next("A")}},
      {"after the end NextHeader gives the end again and a member's calls are out of order",
       {Open(), Next("A"), Next("B"), Next(Outcome::EndOfArchive), Decode("", OutOfOrder), Finish(OutOfOrder),
        Skip(OutOfOrder), Next(Outcome::EndOfArchive)}},
      {"MoveTo after a Decode hands the held bytes on", {Open(), Next("A"), Decode("A"), Move(OffsetOfB), Next("B")}},
      {"MoveTo back to a header reads it again",
       {Open(), Next("A"), Skip(), Next("B"), Move(0), Next("A"), Decode("A"), Finish()}},
      {"MoveTo the end marker after the end goes on from there",
       {Open(), Next("A"), Next("B"), Next(Outcome::EndOfArchive), Move(0), Next("A"), Move(EndMarkerAt),
        Next(Outcome::EndOfArchive)}},
      {"Open starts afresh, dropping what a Decode held",
       {Open(), Next("A"), Skip(), Next("B"), Decode("start of B"), Open(), Next("A"), Decode("A"), Finish()}},
      {"after a failed read NextHeader and a member's calls are out of order until MoveTo",
       {Open(), Next("A"), Skip(), {Op::NextHeader, ReadFailed}, Next(Outcome::OutOfOrder), Decode("", OutOfOrder),
        Finish(), Skip(), Move(0), Next("A"), Decode("A"), Finish()},
       OffsetOfB + 10},
      {"a Decode whose read failed still hands on what it holds, and the walk ends there",
       {Open(), Next("A"), Skip(), Next("B"), Decode("start of B and more", ReadFailed), Finish(),
        Next(Outcome::OutOfOrder)},
       OffsetOfB + 29 + kelpo::OutputBlockSize + 1000},
      {"a read that fails at Open leaves nothing to walk until MoveTo",
       {Open(ReadFailed), Next(Outcome::OutOfOrder), Move(0, ReadFailed)},
       0},
  };
}

class CallOrder : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(CallOrder, GivesEachCallItsStatusAndLosesNoBytes) {
  const SequenceCase& c = GetParam();
  FaultySource source(Archive(), {.failsAt = c.readFailsAt});
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  // Every sink lives to the end of the sequence, as the reader needs it to.
  std::vector<std::unique_ptr<kelpo::MemorySink>> sinks;
  std::vector<std::string> holds;
  for (size_t i = 0; i < c.calls.size(); ++i) {
    const Call& call = c.calls[i];
    const std::string where = "call " + std::to_string(i + 1);
    kelpo::MemberHeader header;
    Status got;
    switch (call.op) {
      case Op::Open:
        // Each Open reads the archive from its start.
        source.Seek(0);
        got = reader.Open(source);
        break;
      case Op::NextHeader:
        got = reader.NextHeader(header);
        if (call.want.ok()) {
          EXPECT_EQ(header.Name(), call.what) << where;
        }
        break;
      case Op::Decode:
        sinks.push_back(std::make_unique<kelpo::MemorySink>());
        holds.push_back(call.what);
        got = reader.Decode(*sinks.back());
        break;
      case Op::FinishMember:
        got = reader.FinishMember();
        break;
      case Op::SkipMember:
        got = reader.SkipMember();
        break;
      case Op::MoveTo:
        got = reader.MoveTo(call.offset);
        break;
    }
    EXPECT_EQ(got, call.want) << where;
  }
  for (size_t i = 0; i < sinks.size(); ++i) {
    const Bytes& bytes = sinks[i]->bytes;
    const std::string& want = holds[i];
    const std::string which = "the sink of Decode " + std::to_string(i + 1);
    if (want == "A") {
      EXPECT_TRUE(bytes == DataA()) << which << " holds " << bytes.size() << " bytes";
    } else if (want == "B") {
      EXPECT_TRUE(bytes == DataB()) << which << " holds " << bytes.size() << " bytes";
    } else if (want == "start of B") {
      EXPECT_TRUE(bytes == DataB().substr(0, kelpo::OutputBlockSize)) << which << " holds " << bytes.size();
    } else if (want == "start of B and more") {
      EXPECT_TRUE(bytes.size() > kelpo::OutputBlockSize && DataB().starts_with(bytes))
          << which << " holds " << bytes.size();
    } else {
      EXPECT_TRUE(bytes.empty()) << which << " holds " << bytes.size() << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CallOrder, ::testing::ValuesIn(SequenceCases()),
                         [](const auto& info) { return TestNameOf(info.param.desc); });

TEST(CallOrder, ASinkThatFailedIsHandedNothingWhenNextHeaderFinishesItsMember) {
  // The member's first block fails to write; NextHeader finishes the member
  // without handing that sink the rest, and goes on to the next member.
  class RefusingSink : public kelpo::Sink {
   public:
    int Write(const uint8_t*, size_t) override {
      ++writes;
      return ENOSPC;
    }
    int writes = 0;
  };
  kelpo::MemorySource source(Archive());
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  ASSERT_EQ(reader.Open(source), Status{});
  kelpo::MemberHeader header;
  ASSERT_EQ(reader.NextHeader(header), Status{});
  ASSERT_EQ(reader.SkipMember(), Status{});
  ASSERT_EQ(reader.NextHeader(header), Status{});
  RefusingSink sink;
  EXPECT_EQ(reader.Decode(sink), (Status{Outcome::WriteFailed, ENOSPC}));
  EXPECT_EQ(reader.NextHeader(header), End);
  EXPECT_EQ(sink.writes, 1);
}

TEST(CallOrder, AFailedWriteOfTheHeldBytesComesBackFromTheCallThatFinishedTheMember) {
  // NextHeader hands A's bytes on, the write fails: NextHeader says so, A
  // counts as finished, and the next NextHeader reads B.
  class RefusingSink : public kelpo::Sink {
   public:
    int Write(const uint8_t*, size_t) override { return EIO; }
  };
  kelpo::MemorySource source(Archive());
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  ASSERT_EQ(reader.Open(source), Status{});
  kelpo::MemberHeader header;
  ASSERT_EQ(reader.NextHeader(header), Status{});
  RefusingSink sink;
  ASSERT_EQ(reader.Decode(sink), Status{});
  EXPECT_EQ(reader.NextHeader(header), (Status{Outcome::WriteFailed, EIO}));
  EXPECT_EQ(reader.NextHeader(header), Status{});
  EXPECT_EQ(header.Name(), "B");
}

// Run in a process of its own, whose address space is then too small for
// the reader's buffers; its exit status says what went wrong.
[[noreturn]] void WalkWithoutBuffers() {
  kelpo::MemorySource source(Archive());
  kelpo::MemorySink sink;
  kelpo::MemberHeader header;
  // Free memory back to the system and large blocks from fresh mappings, so
  // that nothing already mapped can hold the reader's megabytes; then the
  // address space may grow only a little beyond what is mapped now.
  malloc_trim(0);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256 << 10);
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
  // Free blocks that the heap already holds cost no address space: the
  // tables of other tests, made when they were registered, can leave tens
  // of megabytes of them. Taking every block of 64 KiB that is left, up to
  // the limit, leaves none that could hold the reader's state.
  // Each block is chained to the one before, and the chain given back once
  // the reader is made, so that no call can be left out.
  void* taken = nullptr;
  while (void* block = std::malloc(64 << 10)) {
    *static_cast<void**>(block) = taken;
    taken = block;
  }
  kelpo::ArchiveReader reader;
  while (taken != nullptr) {
    void* before = *static_cast<void**>(taken);
    std::free(taken);
    taken = before;
  }
  if (reader.Allocated()) _exit(4);
  const Status statuses[] = {reader.Open(source),   reader.NextHeader(header), reader.Decode(sink),
                             reader.FinishMember(), reader.SkipMember(),       reader.MoveTo(0)};
  for (const Status& s : statuses) {
    if (s.outcome != Outcome::OutOfOrder) _exit(5);
  }
  if (reader.MemberCrc() != 0 || reader.SourceEnded() || reader.MemberBuffered() || reader.MemberCutShort() ||
      reader.EndMarkerSeen()) {
    _exit(6);
  }
  _exit(0);
}

TEST(CallOrder, EveryCallOfAReaderWithoutItsBuffersIsOutOfOrder) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
#endif
  // A fresh process, not a fork of this one with its heap.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WalkWithoutBuffers(), ::testing::ExitedWithCode(0), "")
      << "3: no limit could be set, 4: the reader still had its buffers, 5: a call was not out of order, "
         "6: a query answered";
}

TEST(WalkGoesOn, OnlyAMembersOwnDamageLetsTheWalkGoOn) {
  struct Row {
    Outcome outcome;
    bool goesOn;
  };
  const Row rows[] = {
      {Outcome::Ok, true},           {Outcome::EndOfArchive, false},  {Outcome::MemberEndsEarly, false},
      {Outcome::MissingMarker, false}, {Outcome::TruncatedHeader, false}, {Outcome::CrcMismatch, true},
      {Outcome::InvalidTree, true},  {Outcome::BadCodeWidth, true},   {Outcome::StackOverflow, true},
      {Outcome::UnknownMethod, true}, {Outcome::ReadFailed, false},    {Outcome::SeekFailed, false},
      {Outcome::WriteFailed, true},  {Outcome::LongerThanHeader, true}, {Outcome::ShorterThanHeader, true},
      {Outcome::OutOfOrder, false},
  };
  static_assert(std::size(rows) == static_cast<size_t>(Outcome::OutOfOrder) + 1, "a row for every outcome");
  for (const Row& row : rows) EXPECT_EQ(kelpo::WalkGoesOn(row.outcome), row.goesOn) << kelpo::Describe(row.outcome);
}

}  // namespace
