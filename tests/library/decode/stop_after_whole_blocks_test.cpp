// A stack overflow after more than one output buffer of sound data: the
// sink, and through the program the file, keeps exactly the whole buffers
// handed on before the stop, and those are the start of the member's data.
// The last partial buffer stays with the reader, which a caller that gives
// up never asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kelpo/kelpo.h"
#include "library/output/output_buffer.h"
#include "support/arc_writer.h"
#include "support/crunch_encoder.h"
#include "support/library_walk.h"
#include "support/lzw_encoder.h"
#include "support/run_kelpo.h"

namespace {

using kelpo::OutputBlockSize;

// More than two output buffers and less than three, even with what the
// damaged codes add.
constexpr size_t SoundSize = 2 * OutputBlockSize + OutputBlockSize / 4;
constexpr size_t WholeBuffers = 2 * OutputBlockSize;

struct StopCase {
  std::string desc;
  uint8_t method;
  Bytes sound;   // what the sound codes decode to
  Bytes packed;  // the sound codes, then a string without end
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.desc; }

// Text, then the codes of the chain that never ends in the dynamic LZW
// tests: after a clear, entries 257 and 258 are made anew, each with the
// other as its prefix, and 257 then names a string without end.
StopCase DynamicStop(uint8_t method) {
  Bytes text = TextBytes(SoundSize, 61);
  std::vector<int> codes = method == 8 ? LzwCodes(PackRle90(text), 12) : LzwCodes(text, 13);
  codes.insert(codes.end(), {256, 'A', 'B', 257, 256, 258, 257, 'A', 257});
  Bytes packed = method == 8 ? Bytes(1, '\x0C') : Bytes();
  packed += PackDynamicCodes(codes, method == 8 ? 12 : 13);
  return {"method " + std::to_string(method) + " entries that are each other's prefix", method, text,
          std::move(packed)};
}

// A run of one byte, whose strings fill only a few hundred slots; then a
// code naming a free slot X, taken as the string being made; then the root
// of a byte f whose string (X, f) lands in X itself, so that X is its own
// predecessor; then X.
StopCase CrunchStop(uint8_t method) {
  CrunchKind kind = method == 7 ? CrunchKind::NewHash : CrunchKind::OldHash;
  // No 0x90 in it, so for methods 6 and 7 the run-length form is the run.
  Bytes run(SoundSize, 'z');
  std::vector<uint16_t> codes = CrunchCodes(run, kind);
  std::vector<std::pair<uint16_t, uint8_t>> strings;
  for (size_t i = 1; i < codes.size(); ++i) strings.push_back({codes[i - 1], 'z'});
  // The string that the code naming X makes.
  strings.push_back({codes.back(), 'z'});
  std::vector<uint16_t> taken = EncoderPlace(kind, strings);
  std::array<uint16_t, 256> roots = EncoderRootSlots(kind);
  auto used = [&](int slot) {
    return std::find(roots.begin(), roots.end(), slot) != roots.end() ||
           std::find(taken.begin(), taken.end(), slot) != taken.end();
  };
  for (int x = 0; x < 4096; ++x) {
    if (used(x)) continue;
    for (int f = 0; f < 256; ++f) {
      uint16_t slot = static_cast<uint16_t>(x);
      if (EncoderHash(slot, static_cast<uint8_t>(f), kind) != slot) continue;
      std::vector<uint16_t> all = codes;
      all.insert(all.end(), {slot, roots[f], slot});
      return {"method " + std::to_string(method) + " a string that is its own predecessor", method, run,
              PackCodes12(all)};
    }
  }
  return {"method " + std::to_string(method) + " found no slot for a cycle", method, run, ""};
}

class StopAfterWholeBlocks : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAfterWholeBlocks, LeavesTheSinkWithTheWholeBlocksOnly) {
  const StopCase& c = GetParam();
  ASSERT_FALSE(c.packed.empty()) << c.desc;
  Bytes archive = ArchiveBytes({Member(c.method, "BIG.TXT", c.sound, c.packed), Stored("NEXT", "n")});
  kelpo::MemorySource source(archive);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  ASSERT_EQ(reader.Open(source), kelpo::Status{});
  kelpo::MemberHeader header;
  ASSERT_EQ(reader.NextHeader(header), kelpo::Status{});
  kelpo::MemorySink sink;
  EXPECT_EQ(reader.Decode(sink), kelpo::Status{kelpo::Outcome::StackOverflow});
  // The caller gives up here, without FinishMember.
  EXPECT_EQ(sink.bytes.size(), WholeBuffers);
  EXPECT_TRUE(sink.bytes == c.sound.substr(0, WholeBuffers));
}

TEST_P(StopAfterWholeBlocks, TheProgramStopsWithTheWholeBlocksInTheFile) {
  const StopCase& c = GetParam();
  ASSERT_FALSE(c.packed.empty()) << c.desc;
  KelpoResult r = RunOnArchive(ArchiveBytes({Member(c.method, "BIG.TXT", c.sound, c.packed), Stored("NEXT", "n")}));
  EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: BIG.TXT\nStack overflow\nReturning to DOS\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.files["BIG.TXT"].size(), WholeBuffers);
  EXPECT_TRUE(r.files["BIG.TXT"] == c.sound.substr(0, WholeBuffers));
  EXPECT_EQ(r.files.count("NEXT"), 0u);
}

INSTANTIATE_TEST_SUITE_P(DamagedAfterSoundData, StopAfterWholeBlocks,
                         ::testing::Values(DynamicStop(9), DynamicStop(8), CrunchStop(5), CrunchStop(6),
                                           CrunchStop(7)),
                         [](const auto& info) { return TestNameOf(info.param.desc); });

}  // namespace
