// The CRC check after each member, and what it does to the exit status.
#include <gtest/gtest.h>

#include "support/arc_writer.h"
#include "support/run_kelpo.h"

namespace {

TEST(UnpackMember, CrcMismatchWarnsGoesOnAndEndsWithStatusTwo) {
  ArcMember bad = Stored("BAD.TXT", "contents");
  bad.crc ^= 1;
  KelpoResult r = RunOnArchive(ArchiveBytes({bad, Stored("GOOD.TXT", "fine")}));
  EXPECT_EQ(r.out, Bytes(Banner) +
                       "Extracting: BAD.TXT\nWARNING: File BAD.TXT fails CRC check\nExtracting: GOOD.TXT\n");
  EXPECT_EQ(r.files["BAD.TXT"], "contents");  // kept, as it was written
  EXPECT_EQ(r.files["GOOD.TXT"], "fine");
  EXPECT_EQ(r.status, 2);
}

TEST(UnpackMember, EmptyMemberHasCrcZero) {
  ArcMember zero = Stored("ZERO", "");
  ArcMember claims = Stored("CLAIMS", "");
  claims.crc = 0x1234;
  KelpoResult r = RunOnArchive(ArchiveBytes({zero, claims}));
  EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: ZERO\nExtracting: CLAIMS\nWARNING: File CLAIMS fails CRC check\n");
  EXPECT_EQ(r.files["ZERO"], "");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
