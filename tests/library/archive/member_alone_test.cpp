// A member read on its own: pulled a few blocks at a time, or decoded alone
// from the place an earlier walk met it, it comes out as a whole walk gives
// it, bytes and verdict alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kelpo/kelpo.h"
#include "support/arc_writer.h"
#include "support/case_name.h"
#include "support/faulty_source.h"
#include "support/library_walk.h"
#include "support/member_encodings.h"
#include "support/salvage_fixtures.h"

using namespace std::string_literals;

namespace {

// Every member an earlier walk met, each skipped (a plain walk) or decoded
// into nothing (salvage, which goes on by whether each member was sound).
std::vector<kelpo::MemberFound> MembersMet(const Bytes& file, const kelpo::WalkOptions& options) {
  struct : kelpo::WalkListener {
    bool salvage = false;
    kelpo::CrcOnlySink sink;
    std::vector<kelpo::MemberFound> met;
    kelpo::MemberAnswer MemberMet(const kelpo::MemberFound& m) override {
      met.push_back(m);
      return salvage ? kelpo::MemberAnswer::DecodeInto(sink) : kelpo::MemberAnswer::Skip();
    }
  } lister;
  lister.salvage = options.salvage;
  kelpo::Walk walk(options);
  walk.Run(file, lister);
  return lister.met;
}

Bytes PullAll(kelpo::MemberReader& reader, size_t piece) {
  Bytes out;
  std::vector<uint8_t> buffer(piece);
  while (size_t n = reader.Read(buffer.data(), buffer.size())) out.append(reinterpret_cast<char*>(buffer.data()), n);
  EXPECT_TRUE(reader.Done());
  EXPECT_EQ(reader.Read(buffer.data(), buffer.size()), 0u);
  return out;
}

void ExpectSameVerdict(const kelpo::MemberResult& alone, const kelpo::MemberResult& whole, const std::string& what) {
  EXPECT_EQ(alone.verdict, whole.verdict) << what;
  EXPECT_EQ(alone.outcome, whole.outcome) << what;
  EXPECT_EQ(alone.reason, whole.reason) << what;
  EXPECT_EQ(alone.crc, whole.crc) << what;
  EXPECT_EQ(alone.cutShort, whole.cutShort) << what;
  EXPECT_EQ(alone.carry, whole.carry) << what;
}

// Each member of `file`, decoded alone from its place by Walk::Decode and
// pulled by MemberReader, against a whole walk that decodes every member.
void ExpectEachAloneAsInAWholeWalk(const Bytes& file, bool salvage) {
  kelpo::WalkOptions options;
  options.salvage = salvage;
  const ListenedWalk whole = ListenToWalk(file, options);
  const std::vector<kelpo::MemberFound> met = MembersMet(file, options);
  ASSERT_EQ(met.size(), whole.members.size());
  kelpo::Walk walk(options);
  kelpo::MemberReader reader(options);
  for (size_t i = 0; i < met.size(); ++i) {
    if (whole.members[i].overBudget) continue;
    const std::string what = "member " + std::to_string(i) + " " + std::string(met[i].header.Name());
    kelpo::MemorySource source(file);
    kelpo::MemorySink sink;
    const kelpo::MemberResult alone = walk.Decode(source, met[i], sink);
    EXPECT_EQ(sink.bytes, whole.bytes[i]) << what;
    ExpectSameVerdict(alone, whole.members[i], what);

    kelpo::MemorySource again(file);
    ASSERT_TRUE(reader.Open(again, met[i]).ok()) << what;
    EXPECT_EQ(PullAll(reader, 1000), whole.bytes[i]) << what;
    ExpectSameVerdict(reader.Result(), whole.members[i], what);

    if (!salvage) {
      kelpo::MemorySource byIndex(file);
      kelpo::MemberHeader h;
      ASSERT_TRUE(reader.Open(byIndex, static_cast<uint32_t>(i), h).ok()) << what;
      EXPECT_EQ(h.offset, met[i].header.offset);
      EXPECT_EQ(PullAll(reader, 65536), whole.bytes[i]) << what;
      ExpectSameVerdict(reader.Result(), whole.members[i], what);
    }
  }
}

struct AloneCase {
  std::string desc;
  Bytes file;
  bool salvage = false;
};
void PrintTo(const AloneCase& c, std::ostream* os) { *os << c.desc; }

std::vector<AloneCase> AloneCases() {
  const Bytes hello = TextBytes(5000, 3) + "hello";
  const ArcMember m1 = Member(3, "M1.TXT", hello, PackRle90(hello));
  const ArcMember runFirst = Member(3, "M2.TXT", "ooooabc", "\x90\x05"
                                                           "abc"s);
  const ArcMember runsOnly = Member(3, "RUNS", "ooo", "\x90\x04"s);
  const ArcMember endsInZero = Member(3, "ZERO", "ab\0"s, "ab\0"s);
  const ArcMember zeros = Member(3, "Z2", "\0\0\0\0q"s, "\x90\x05q"s);
  ArcMember badCrc = runFirst;
  badCrc.nameField = "BAD.TXT";
  badCrc.crc ^= 0x1111;
  const Bytes big = TextBytes(700000, 8);
  std::vector<AloneCase> cases = {
      {"a member that begins with a run of the one before", ArchiveBytes({m1, runFirst})},
      {"a member of runs only passes the carry before it on", ArchiveBytes({m1, runsOnly, runFirst})},
      {"two members of runs only", ArchiveBytes({m1, runsOnly, runsOnly, Stored("S", "s"), runFirst})},
      {"a last literal of zero carries as any other", ArchiveBytes({m1, endsInZero, zeros})},
      {"a stored member between passes the carry on", ArchiveBytes({m1, Stored("S.TXT", "stored"), runFirst})},
      {"a member that fails its CRC check", ArchiveBytes({m1, badCrc, runFirst})},
      {"a member longer than several blocks", ArchiveBytes({Member(3, "BIG", big, PackRle90(big)), runFirst})},
      {"the file ends inside the last member's data",
       ArchiveBytes({m1, Member(3, "BIG", big, PackRle90(big))}, Ending::None).substr(0, 300000)},
      // Salvage proves no member here and walks the chain of headers, where a
      // member the file's end cuts off is damaged, as it is read alone.
      {"salvage: the file ends inside its only member",
       ArchiveBytes({Member(3, "BIG", big, PackRle90(big))}, Ending::None).substr(0, 300000), true},
  };
  for (const SalvageCase& c : SalvageCases()) cases.push_back({"salvage: " + c.desc, c.file, true});
  return cases;
}

class MemberAlone : public ::testing::TestWithParam<AloneCase> {};

TEST_P(MemberAlone, FromItsPlaceComesOutAsInAWholeWalk) {
  ExpectEachAloneAsInAWholeWalk(GetParam().file, GetParam().salvage);
}

INSTANTIATE_TEST_SUITE_P(Table, MemberAlone, ::testing::ValuesIn(AloneCases()), CaseName());

// Every method, in a member of several output blocks, pulled in pieces of
// odd sizes: the bytes and the verdict of a whole walk.
TEST(PulledMember, EveryMethodComesOutAsAWholeWalkGivesIt) {
  const Bytes text = TextBytes(1500000, 21);
  std::vector<ArcMember> members;
  for (const Encoding& e : Encodings()) {
    if (e.usesCompress && !CompressMissing().empty()) continue;
    members.push_back(EncodedMember(e, "M" + std::to_string(members.size()), text));
  }
  const Bytes file = ArchiveBytes(members);
  const ListenedWalk whole = ListenToWalk(file);
  ASSERT_EQ(whole.members.size(), members.size());
  kelpo::MemberReader reader;
  for (size_t i = 0; i < members.size(); ++i) {
    kelpo::MemorySource source(file);
    kelpo::MemberHeader h;
    ASSERT_TRUE(reader.Open(source, Bytes(whole.members[i].header.Name()), h).ok());
    const Bytes pulled = PullAll(reader, 4097 + i * 1000);
    EXPECT_EQ(pulled, text) << "method " << int(h.method);
    EXPECT_EQ(reader.Result().verdict, kelpo::Verdict::Ok) << "method " << int(h.method);
    EXPECT_EQ(reader.Result().crc, whole.members[i].crc);
  }
}

// A source of one method-3 member of `runs` runs of 255 bytes each, made
// as it is read: the archive is never whole in memory.
class RunsSource : public kelpo::ByteSource {
 public:
  explicit RunsSource(uint32_t runs) : runs_(runs) {
    // The CRC of 1 + 254 * runs bytes of 'x'. A run's step of the CRC is
    // affine in the CRC before it: its value from 0, and the change that
    // each bit of the CRC before makes.
    const Bytes run(254, 'x');
    const uint16_t fromZero = Crc16(run, 0);
    uint16_t byBit[16];
    for (int b = 0; b < 16; ++b) byBit[b] = Crc16(run, static_cast<uint16_t>(1u << b)) ^ fromZero;
    uint16_t crc = Crc16("x");
    for (uint32_t i = 0; i < runs; ++i) {
      uint16_t next = fromZero;
      for (int b = 0; b < 16; ++b) next ^= (crc >> b & 1) ? byBit[b] : 0;
      crc = next;
    }
    ArcMember m = Member(3, "RUNS.TXT", "", "");
    m.packedSize = 1 + 2 * runs;
    m.unpackedSize = 1 + 254 * runs;
    m.crc = crc;
    head_ = HeaderBytes(m) + "x";
    size_ = head_.size() + 2 * uint64_t{runs} + 2;
  }
  uint64_t Unpacked() const { return 1 + 254 * uint64_t{runs_}; }
  int Read(uint8_t* to, size_t count, size_t& got) override {
    size_t& n = got;
    n = 0;
    while (n < count && at_ < size_) {
      uint8_t b;
      if (at_ < head_.size()) {
        b = static_cast<uint8_t>(head_[at_]);
      } else if (at_ < size_ - 2) {
        b = (at_ - head_.size()) % 2 == 0 ? 0x90 : 0xFF;
      } else {
        b = at_ == size_ - 2 ? 0x1A : 0x00;
      }
      to[n++] = b;
      ++at_;
    }
    return 0;
  }
  int Seek(uint64_t offset) override {
    at_ = offset;
    return 0;
  }
  bool KnownSize(uint64_t& size) override {
    size = size_;
    return true;
  }

 private:
  uint32_t runs_;
  Bytes head_;
  uint64_t size_ = 0;
  uint64_t at_ = 0;
};

// The peak of the process's resident memory, in KiB, from /proc.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(PulledMember, AGibibyteMemberIsReadInLittleMemory) {
  RunsSource source((uint32_t{1} << 30) / 254 + 1);
  ASSERT_GE(source.Unpacked(), uint64_t{1} << 30);
  // The peak from here on: the kernel starts it anew at the resident size.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before = PeakKiB();
  if (before < 0) GTEST_SKIP() << "no /proc/self/status";
  kelpo::MemberReader reader;
  kelpo::MemberHeader h;
  ASSERT_TRUE(reader.Open(source, "RUNS.TXT", h).ok());
  uint64_t total = 0;
  bool allX = true;
  std::vector<uint8_t> buffer(1 << 16);
  while (size_t n = reader.Read(buffer.data(), buffer.size())) {
    total += n;
    allX = allX && buffer[0] == 'x' && buffer[n - 1] == 'x';
  }
  const long peak = PeakKiB();
  EXPECT_EQ(total, source.Unpacked());
  EXPECT_TRUE(allX);
  EXPECT_EQ(reader.Result().verdict, kelpo::Verdict::Ok) << reader.Result().reason;
  std::printf("peak resident memory: %ld KiB before the read, %ld KiB after it\n", before, peak);
  EXPECT_LT(peak - before, 16 * 1024);
}

TEST(PulledMember, CallsOutOfOrderAreRefused) {
  const Bytes file = ArchiveBytes({Stored("A", "abc"), Stored("B", "de")});
  kelpo::MemorySource source(file);
  kelpo::ArchiveReader reader;
  uint8_t buffer[8];
  size_t got = 1;
  EXPECT_EQ(reader.Pull(buffer, sizeof buffer, got).outcome, kelpo::Outcome::OutOfOrder);
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(reader.Open(source).ok());
  kelpo::MemberHeader h;
  ASSERT_TRUE(reader.NextHeader(h).ok());
  kelpo::MemorySink sink;
  ASSERT_TRUE(reader.Decode(sink).ok());
  EXPECT_EQ(reader.Pull(buffer, sizeof buffer, got).outcome, kelpo::Outcome::OutOfOrder);
  ASSERT_TRUE(reader.NextHeader(h).ok());
  EXPECT_EQ(sink.bytes, "abc");
  ASSERT_TRUE(reader.Pull(buffer, 1, got).ok());
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer), got), "d");
  EXPECT_EQ(reader.Decode(sink).outcome, kelpo::Outcome::OutOfOrder);
  ASSERT_TRUE(reader.Pull(buffer, sizeof buffer, got).ok());
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer), got), "e");
  EXPECT_TRUE(reader.Pull(buffer, sizeof buffer, got).ok());
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(reader.FinishMember().ok());
  EXPECT_EQ(reader.Pull(buffer, sizeof buffer, got).outcome, kelpo::Outcome::OutOfOrder);
}

}  // namespace

// The read that ends a pulled member's decode fails while the bytes before
// it are still to be pulled; the caller leaves the member there. Whenever it
// leaves, the failed read is what it hears first, never an out-of-order
// call with no failure told.
TEST(PulledMember, LeftAfterAFailedReadTellsTheFailureFirst) {
  const Bytes text = TextBytes(300000, 5);
  const Bytes file = ArchiveBytes({Member(2, "BIG.TXT", text, text)});
  for (size_t pieces = 0; pieces * 4096 < text.size(); pieces += 3) {
    SourceFaults faults;
    faults.failsAt = 200000;
    FaultySource source(file, faults);
    kelpo::ArchiveReader reader;
    kelpo::MemberHeader h;
    ASSERT_TRUE(reader.Open(source).ok());
    ASSERT_TRUE(reader.NextHeader(h).ok());
    uint8_t buffer[4096];
    kelpo::Status pulled;
    for (size_t i = 0; i < pieces && pulled.ok(); ++i) {
      size_t got = 0;
      pulled = reader.Pull(buffer, sizeof buffer, got);
      if (got == 0) break;
    }
    if (!pulled.ok()) {
      EXPECT_EQ(pulled.outcome, kelpo::Outcome::ReadFailed) << pieces;
      continue;
    }
    const kelpo::Status finished = reader.FinishMember();
    const kelpo::Status next = reader.NextHeader(h);
    const kelpo::Status& first = !finished.ok() ? finished : next;
    EXPECT_EQ(first.outcome, kelpo::Outcome::ReadFailed) << "after " << pieces << " pieces";
  }
}
