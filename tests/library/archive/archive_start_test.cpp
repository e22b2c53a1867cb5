// Whether a file's first bytes begin an archive: the test a tree walk puts to
// every file, whatever its name.
#include <gtest/gtest.h>

#include "kelpo/kelpo.h"
#include "support/arc_writer.h"
#include "support/case_name.h"

namespace {

ArcMember Named(const Bytes& name) { return Stored(name, "data"); }

ArcMember WithMethod(uint8_t method) {
  ArcMember m = Stored("A.TXT", "data");
  m.method = method;
  return m;
}

ArcMember WithPackedSize(uint32_t size) {
  ArcMember m = Stored("A.TXT", "data");
  m.packedSize = size;
  return m;
}

struct StartCase {
  const char* desc;
  Bytes file;
  bool archive;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.desc; }

class StartsLikeArchiveTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartsLikeArchiveTest, JudgesTheFirstHeader) {
  const StartCase& c = GetParam();
  // As a walk hands it: the first bytes only, and the whole size.
  EXPECT_EQ(kelpo::StartsLikeArchive(c.file.substr(0, kelpo::ArchiveStartBytes), c.file.size()), c.archive);
  // The whole file given changes nothing: only its first header counts.
  EXPECT_EQ(kelpo::StartsLikeArchive(c.file, c.file.size()), c.archive);
}

const Bytes Sound = ArchiveBytes({Stored("README.TXT", "hello"), Stored("B", "b")});

const StartCase StartCases[] = {
    {"a sound archive", Sound, true},
    {"the end marker alone is an empty archive", Bytes("\x1A\x00", 2), true},
    {"the end marker with bytes after it", Bytes("\x1A\x00junk", 6), true},
    {"an empty file", "", false},
    {"a lone marker", "\x1A", false},
    {"a text file", "This is not an archive at all, just text.\n", false},
    {"a self-extracting program's stub before the archive", "MZ" + Bytes(100, '\0') + Sound, false},
    {"a method 1 member, short header", ArchiveBytes({WithMethod(1)}), true},
    {"method 9", ArchiveBytes({WithMethod(9)}), true},
    {"method 10 is not one of the nine", ArchiveBytes({WithMethod(10)}), false},
    {"method 255", ArchiveBytes({WithMethod(255)}), false},
    {"a name of one byte", ArchiveBytes({Named("A")}), true},
    {"a name of twelve bytes", ArchiveBytes({Named("ABCDEFGH.TXT")}), true},
    {"a name filling all thirteen bytes has no end", ArchiveBytes({Named("ABCDEFGHI.TXT")}), false},
    {"an empty name", ArchiveBytes({Named("")}), false},
    {"a control byte in the name", ArchiveBytes({Named("A\x01.TXT")}), false},
    {"a DEL byte in the name", ArchiveBytes({Named("A\x7F.TXT")}), false},
    {"code page 437 letters in the name", ArchiveBytes({Named("\x8E" "PFEL.TXT")}), true},
    {"a packed size that ends the file exactly", ArchiveBytes({Stored("A", "data")}, Ending::None), true},
    {"a packed size one past the end of the file", ArchiveBytes({WithPackedSize(5)}, Ending::None), false},
    {"a packed size far past the end", ArchiveBytes({WithPackedSize(0xFFFFFFFF)}), false},
    {"a header cut short", ArchiveBytes({Named("A.TXT")}).substr(0, 20), false},
    {"a method 1 header cut short", ArchiveBytes({WithMethod(1)}).substr(0, 24), false},
};

INSTANTIATE_TEST_SUITE_P(Table, StartsLikeArchiveTest, ::testing::ValuesIn(StartCases), CaseName());

TEST(StartsLikeArchive, TrustsTheSizeOverTheBytesGiven) {
  // A size smaller than the bytes in hand: what lies past it is not the file's.
  Bytes member = ArchiveBytes({Stored("A.TXT", "data")}, Ending::None);
  EXPECT_TRUE(kelpo::StartsLikeArchive(member, member.size()));
  EXPECT_FALSE(kelpo::StartsLikeArchive(member, member.size() - 1));
  EXPECT_FALSE(kelpo::StartsLikeArchive(member, 1));
  // A size larger than the bytes in hand: a packed size inside it fits.
  EXPECT_TRUE(kelpo::StartsLikeArchive(member.substr(0, kelpo::ArchiveStartBytes), 1u << 30));
}

}  // namespace
