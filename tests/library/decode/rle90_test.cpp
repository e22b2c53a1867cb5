// The run-length form, through method 3 members of the real program.
#include <gtest/gtest.h>

#include "support/arc_writer.h"
#include "support/run_kelpo.h"

namespace {

struct RleCase {
  const char* desc;
  Bytes packed;
  Bytes raw;
};

const RleCase RleCases[] = {
    {"run of five", Bytes("A\x90\x05", 3), "AAAAA"},
    {"run of two", Bytes("A\x90\x02", 3), "AA"},
    {"count one repeats nothing", Bytes("A\x90\x01", 3), "A"},
    {"longest run", Bytes("A\x90\xFF", 3), Bytes(255, 'A')},
    {"escaped marker", Bytes("\x90\x00", 2), "\x90"},
    {"an escaped marker is never repeated", Bytes("A\x90\x00\x90\x03", 5), "A\x90" "AA"},
    {"a count of 0x90 is a count", Bytes("A\x90\x90", 3), Bytes(144, 'A')},
    {"a member ending on the marker writes nothing for it", Bytes("AB\x90", 3), "AB"},
};

TEST(Rle90, ExpandsTheRunLengthForm) {
  for (const RleCase& c : RleCases) {
    KelpoResult r = RunOnArchive(ArchiveBytes({Member(3, "R", c.raw, c.packed)}));
    EXPECT_EQ(r.files["R"], c.raw) << c.desc;
    EXPECT_EQ(r.status, 0) << c.desc << r.out;
  }
}

// Runs of every length up to 300, some of 0x90, so that runs straddle the
// output buffer's edges at many different points.
Bytes MixedRuns(size_t n) {
  Bytes out;
  for (uint32_t i = 0; out.size() < n; ++i) out.append(1 + i * 7919 % 300, i % 7 == 0 ? '\x90' : static_cast<char>('a' + i % 5));
  return out.substr(0, n);
}

TEST(Rle90, PackedMembersRoundTrip) {
  const Bytes cases[] = {MixedRuns(400000), "", "x", Bytes(300, 'r'), Bytes(1000, '\x90'), TextBytes(53249, 2), RandomBytes(70000, 3),
                         Bytes("\x90\x90\x00\x00\x00" "ab\x90", 8)};
  for (const Bytes& raw : cases) {
    KelpoResult r = RunOnArchive(ArchiveBytes({Member(3, "P", raw, PackRle90(raw))}));
    EXPECT_EQ(r.files["P"], raw) << raw.size();
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

TEST(Rle90, ModeIsResetButLastByteCarriesOverBetweenMembers) {
  // The first member ends on a marker; the second begins in normal mode, and
  // its leading run repeats the first member's last literal.
  Bytes first("XY\x90", 3), second("\x90\x03Z", 3);
  KelpoResult r = RunOnArchive(ArchiveBytes({Member(3, "ONE", "XY", first), Member(3, "TWO", "YYZ", second)}));
  EXPECT_EQ(r.files["ONE"], "XY");
  EXPECT_EQ(r.files["TWO"], "YYZ");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Rle90, BeforeAnyLiteralARunRepeatsZero) {
  KelpoResult r = RunOnArchive(ArchiveBytes({Member(3, "Z", Bytes(3, '\0'), Bytes("\x90\x04", 2))}));
  EXPECT_EQ(r.files["Z"], Bytes(3, '\0'));
}

}  // namespace
