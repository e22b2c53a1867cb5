// Walking archives of stored members: buffer edges, truncation, sizes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/arc_writer.h"
#include "support/run_kelpo.h"

namespace {

std::string NumberedName(std::string prefix, size_t i) { return prefix.append(std::to_string(i)); }

TEST(ArchiveReader, StoredMembersComeBackByteForByte) {
  // Sizes around the buffers' edges, on both sides of the archive's and the
  // output's blocks: the original system's 53,248 bytes, and the 64 KiB and
  // 256 KiB of today.
  std::vector<ArcMember> members;
  std::vector<size_t> sizes = {0,     1,      53247,  53248,  53249,  106496, 65535,
                               65536, 65537,  262143, 262144, 262145, 3 * 1024 * 1024 + 7};
  for (size_t i = 0; i < sizes.size(); ++i) {
    members.push_back(Stored(NumberedName("M", i) + ".BIN", RandomBytes(sizes[i], i)));
  }
  members.push_back(Member(1, "OLD.TXT", "short header", "short header"));
  KelpoResult r = RunOnArchive(ArchiveBytes(members));
  EXPECT_EQ(r.status, 0) << r.out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(r.files[NumberedName("M", i) + ".BIN"], RandomBytes(sizes[i], i)) << sizes[i];
  }
  EXPECT_EQ(r.files["OLD.TXT"], "short header");
}

TEST(ArchiveReader, ManySmallMembers) {
  std::vector<ArcMember> members;
  Bytes expected = Banner;
  for (int i = 0; i < 500; ++i) {
    std::string name = NumberedName("F", i);
    members.push_back(Stored(name, RandomBytes(static_cast<size_t>(i * 37 % 300), i)));
    expected += "Extracting: " + name + "\n";
  }
  KelpoResult r = RunOnArchive(ArchiveBytes(members));
  EXPECT_EQ(r.out, expected);
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(r.files[NumberedName("F", i)], RandomBytes(static_cast<size_t>(i * 37 % 300), i));
  }
}

TEST(ArchiveReader, ArchivesOfExactlyOneBufferEndCleanly) {
  // 29-byte header, then data that fills the file to one buffer, the
  // original system's or today's: the last byte delivered is the file's
  // last, with no end marker.
  for (size_t total : {53248u, 53249u, 53247u + 2u, 65536u, 65537u, 65535u}) {
    Bytes data = RandomBytes(total - 29, static_cast<uint32_t>(total));
    KelpoResult r = RunOnArchive(ArchiveBytes({Stored("EDGE", data)}, Ending::None));
    EXPECT_EQ(r.status, 0) << total;
    EXPECT_EQ(r.files["EDGE"], data) << total;
  }
}

// A member cut off by the end of the file keeps what is there, and then the
// run stops: the archive was cut short, and whatever followed is lost.
TEST(ArchiveReader, TruncatedMemberYieldsOnlyTheBytesThatAreThere) {
  Bytes data = RandomBytes(100000, 9);
  Bytes archive = ArchiveBytes({Stored("CUT.BIN", data)}).substr(0, 29 + 60000);
  KelpoResult r = RunOnArchive(archive);
  EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: CUT.BIN\nWARNING: File CUT.BIN fails CRC check\n"
                                   "Missing or invalid header in TEST.ARC\nReturning to DOS\n");
  EXPECT_EQ(r.files["CUT.BIN"], data.substr(0, 60000));
  EXPECT_EQ(r.status, 1);
}

TEST(ArchiveReader, TinyFileClaimingAHugeMemberWritesNoInventedBytes) {
  ArcMember m = Stored("HUGE.BIN", "eleven byte");
  m.packedSize = 0xFFFFFFF0u;
  m.crc ^= 1;  // the header's CRC is of the 4 GB that are not there
  KelpoResult r = RunOnArchive(ArchiveBytes({m}, Ending::None));
  EXPECT_EQ(r.files["HUGE.BIN"], "eleven byte");
  EXPECT_EQ(r.status, 1);
}

TEST(ArchiveReader, SkipPastTheEndOfTheFileStopsTheRun) {
  ArcMember m = Stored("GONE", "abc");
  m.method = 12;
  m.packedSize = 0xFFFFFFFFu;
  KelpoResult r = RunOnArchive(ArchiveBytes({m}));
  EXPECT_EQ(r.out, Bytes(Banner) + "Skipping: GONE -- Try a newer version of KELPO\n"
                                   "Missing or invalid header in TEST.ARC\nReturning to DOS\n");
  EXPECT_EQ(r.status, 1);
}

TEST(ArchiveReader, SkipsMembersOfTwoGigabytesAndMore) {
  // A sparse file: a skipped member of 2^31 + 5 bytes, then a real member.
  std::string dir = MakeTempDirectory();
  ArcMember big = Stored("BIG", "");
  big.method = 20;
  big.packedSize = 0x80000005u;
  Bytes tail = ArchiveBytes({Stored("AFTER.TXT", "found")});
  int fd = open((dir + "/TEST.ARC").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  Bytes head = HeaderBytes(big);
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size()) + 0x80000005LL),
            static_cast<ssize_t>(tail.size()));
  close(fd);
  KelpoRun run;
  run.args = {"TEST.ARC"};
  KelpoResult r = RunKelpoIn(dir, run);
  RemoveTree(dir);
  EXPECT_EQ(r.out, Bytes(Banner) + "Skipping: BIG -- Try a newer version of KELPO\nExtracting: AFTER.TXT\n");
  EXPECT_EQ(r.files["AFTER.TXT"], "found");
}

TEST(ArchiveReader, TruncationAtEveryOffsetNeverCrashes) {
  Bytes archive = ArchiveBytes({Stored("A.TXT", "first member"), Member(1, "B", "bb", "bb"),
                                Stored("C", RandomBytes(40, 2))});
  ExpectEveryTruncationEndsCleanly(archive);
}

}  // namespace
