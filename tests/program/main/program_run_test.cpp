// The run as a user sees it: banner, archive name, walk, stops and statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/arc_writer.h"
#include "support/run_kelpo.h"
#include "support/sample_archive.h"

namespace {

const Bytes Stop = "Returning to DOS\n";

TEST(ProgramRun, EmptyArchiveFilePrintsOnlyTheBanner) {
  KelpoResult r = RunOnArchive("");
  EXPECT_EQ(r.out, Banner);
  EXPECT_EQ(r.status, 0);
}

struct NameCase {
  const char* desc;
  std::vector<std::string> args;
  Bytes typed;                        // standard input when there is no argument
  std::map<std::string, Bytes> files; // the archive file(s) present
  Bytes expectedOut;                  // after the banner
  int status;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.desc; }


class ArchiveNameTest : public ::testing::TestWithParam<NameCase> {};

// Archives whose single member's name tells which file was opened.
Bytes Tagged(const char* tag) { return ArchiveBytes({Stored(tag, "x")}); }

TEST_P(ArchiveNameTest, OpensTheFileTheUserMeant) {
  const NameCase& c = GetParam();
  KelpoRun run;
  run.args = c.args;
  run.stdinText = c.typed;
  run.files = c.files;
  KelpoResult r = RunKelpo(run);
  EXPECT_EQ(r.out, Bytes(Banner) + c.expectedOut) << c.desc;
  EXPECT_EQ(r.status, c.status) << c.desc;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveNameTest,
    ::testing::Values(
        NameCase{"typed name gets .ARC and matches ignoring case", {}, "docs\n",
                 {{"docs.arc", Tagged("A")}},
                 "Enter archive filename: Extracting: A\n", 0},
        NameCase{"argument as given is preferred", {"docs"}, "",
                 {{"docs.ARC", Tagged("GIVEN")}, {"DOCS.ARC", Tagged("CAPS")}},
                 "Extracting: GIVEN\n", 0},
        NameCase{"capitals win among case variants", {"docs"}, "",
                 {{"Docs.arc", Tagged("MIXED")}, {"DOCS.ARC", Tagged("CAPS")}, {"docs.arc", Tagged("LOW")}},
                 "Extracting: CAPS\n", 0},
        NameCase{"then the lowest in byte order", {"docs"}, "",
                 {{"docs.arc", Tagged("LOW")}, {"Docs.Arc", Tagged("MIXED")}},
                 "Extracting: MIXED\n", 0},
        NameCase{"a name with a point gets no extension", {"notes.txt"}, "",
                 {{"notes.txt", "not an archive"}},
                 "Missing or invalid header in NOTES.TXT\nReturning to DOS\n", 1},
        NameCase{"missing archive", {"nothere"}, "", {},
                 "File Not Found\nReturning to DOS\n", 1},
        NameCase{"missing directory", {"nodir/x.arc"}, "", {},
                 "Path Not Found\nReturning to DOS\n", 1},
        NameCase{"a point in a directory part does not count", {"../x"}, "", {},
                 "File Not Found\nReturning to DOS\n", 1},
        NameCase{"blanks are a name", {}, "   \n", {{"   .ARC", Tagged("B")}},
                 "Enter archive filename: Extracting: B\n", 0},
        NameCase{"empty typed line", {}, "\n", {},
                 "Enter archive filename: \nReturning to DOS\n", 1},
        NameCase{"standard input already ended", {}, "", {},
                 "Enter archive filename: \nReturning to DOS\n", 1}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ProgramRun, LongPathsAreKeptWhole) {
  // Longer than any name the old system allowed: cutting it would open nothing.
  std::string dir = MakeTempDirectory();
  std::string sub = "a_directory_whose_name_is_long_enough_to_pass_the_old_limit_on_its_own_0123456789";
  ASSERT_EQ(mkdir((dir + "/" + sub).c_str(), 0755), 0);
  WriteFileBytes(dir + "/" + sub + "/Games.arc", Tagged("G"));
  KelpoRun run;
  run.args = {sub + "/Games.arc"};
  KelpoResult r = RunKelpoIn(dir, run);
  EXPECT_EQ(r.out, ClassicTranscript({"Extracting: G"}));
  EXPECT_EQ(r.status, 0);
  RemoveTree(dir);
}

TEST(ProgramRun, InvalidHeaderMessageIsCutAt100Characters) {
  std::string name(79, 'Q');  // Q's: no point, so .ARC is appended
  KelpoRun run;
  run.args = {name};
  run.files[name + ".ARC"] = "garbage";
  KelpoResult r = RunKelpo(run);
  std::string message = "Missing or invalid header in " + name + ".ARC";
  EXPECT_EQ(r.out, Bytes(Banner) + message.substr(0, 100) + "\n" + Stop);
  EXPECT_EQ(r.status, 1);
}

TEST(ProgramRun, MethodsAboveNineAreSkippedAndTheWalkGoesOn) {
  ArcMember future = Stored("NEW.DAT", RandomBytes(70000, 1));
  future.method = 10;
  ArcMember far = Stored("FAR.DAT", "x");
  far.method = 255;
  KelpoResult r = RunOnArchive(ArchiveBytes({future, Stored("A.TXT", "after"), far}));
  EXPECT_EQ(r.out, ClassicTranscript({"Skipping: NEW.DAT -- Try a newer version of KELPO", "Extracting: A.TXT",
                          "Skipping: FAR.DAT -- Try a newer version of KELPO"}));
  EXPECT_EQ(r.files["A.TXT"], "after");
  EXPECT_EQ(r.files.count("NEW.DAT"), 0u);
  // Their data was not extracted, so the run does not end as sound.
  EXPECT_EQ(r.status, 2);
}

struct EndCase {
  const char* desc;
  Bytes archive;
  Bytes expectedOut;
  int status;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.desc; }


class ArchiveEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ArchiveEndTest, EndsTheWalk) {
  KelpoResult r = RunOnArchive(GetParam().archive);
  EXPECT_EQ(r.out, Bytes(Banner) + GetParam().expectedOut) << GetParam().desc;
  EXPECT_EQ(r.status, GetParam().status) << GetParam().desc;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveEndTest,
    ::testing::Values(
        EndCase{"no end marker", ArchiveBytes({Stored("A", "a")}, Ending::None), "Extracting: A\n", 0},
        EndCase{"bytes after the end marker are never read",
                ArchiveBytes({Stored("A", "a")}, Ending::Marker, "\x1A\x02garbage"), "Extracting: A\n", 0},
        EndCase{"a lone marker as the last byte", ArchiveBytes({Stored("A", "a")}, Ending::None, "\x1A"),
                "Extracting: A\n", 0},
        EndCase{"not an archive", "PK\x03\x04", "Missing or invalid header in TEST.ARC\nReturning to DOS\n", 1},
        EndCase{"garbage where the next header belongs",
                ArchiveBytes({Stored("A", "a")}, Ending::None, "?"),
                "Extracting: A\nMissing or invalid header in TEST.ARC\nReturning to DOS\n", 1},
        // The cut header reads as zeros: an empty name, which names no file.
        // A header cut short is damage: no member, no file.
        EndCase{"file ends right after a method byte", Bytes("\x1A\x02", 2),
                "Missing or invalid header in TEST.ARC\nReturning to DOS\n", 1},
        EndCase{"file ends inside a header", HeaderBytes(Stored("HALF.TXT", "abc")).substr(0, 12),
                "Missing or invalid header in TEST.ARC\nReturning to DOS\n", 1}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ProgramRun, NameFieldWithoutNulUsesAllThirteenBytes) {
  ArcMember m = Stored("ABCDEFGHIJKLM", "thirteen");
  KelpoResult r = RunOnArchive(ArchiveBytes({m}));
  EXPECT_EQ(r.out, ClassicTranscript({"Extracting: ABCDEFGHIJKLM"}));
  EXPECT_EQ(r.files["ABCDEFGHIJKLM"], "thirteen");
}

TEST(ProgramRun, StatusOfAFailedConsoleWriteIsItsErrorNumber) {
  KelpoRun run;
  run.stdoutToFullDevice = true;
  KelpoResult r = RunOnArchive(ArchiveBytes({Stored("A", "a")}), run);
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "Runtime error 101\n");
  EXPECT_EQ(r.files.count("A"), 0u);
}

}  // namespace

namespace {

TEST(SampleArchive, IsUpToDateAndExtractsWithoutAWarning) {
  // Regenerate with: make sample
  ASSERT_EQ(ReadFileBytes(KELPO_SAMPLE), SampleArchive());
  KelpoResult r = RunOnArchive(SampleArchive());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("WARNING"), Bytes::npos) << r.out;
}

}  // namespace
