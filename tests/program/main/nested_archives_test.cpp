// --nested: members that are archives themselves are walked too, under -t,
// -l, --json and extraction, down to a depth limit, with their bytes spooled
// to a temporary file past the in-memory limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "program/main/modern_fixtures.h"
#include "support/arc_writer.h"
#include "support/run_kelpo.h"

namespace {

using modern::Contains;

// Three archives deep, the deepest damaged: TOP.ARC holds MID.ARC (packed),
// which holds LOW.ARC (stored), whose BAD.TXT fails its CRC check.
struct ThreeDeep {
  Bytes c = TextBytes(100, 1), bad = TextBytes(300, 7), b = TextBytes(200, 2), readme = TextBytes(50, 3),
        end = TextBytes(10, 4);
  Bytes low, mid, top;
  ThreeDeep() {
    ArcMember damaged = Stored("BAD.TXT", bad);
    damaged.crc ^= 1;
    low = ArchiveBytes({Stored("C.TXT", c), damaged});
    mid = ArchiveBytes({Stored("B.TXT", b), Stored("LOW.ARC", low)});
    top = ArchiveBytes({Stored("README.TXT", readme), Member(3, "MID.ARC", mid, PackRle90(mid)), Stored("END.TXT", end)});
  }
};

// Runs kelpo on `archive` as TEST.ARC, beside `files`, in a directory of its
// own: KelpoResult::files then holds every regular file below it, by its
// path there.
KelpoResult RunNested(const Bytes& archive, std::vector<std::string> args,
                      std::map<std::string, std::string> environment = {}, std::map<std::string, Bytes> files = {}) {
  KelpoRun run;
  run.args = std::move(args);
  run.args.push_back("TEST.ARC");
  run.environment = std::move(environment);
  run.files = std::move(files);
  run.files["TEST.ARC"] = archive;
  const std::string directory = MakeTempDirectory();
  KelpoResult r = RunKelpoIn(directory, run);
  r.files.clear();
  namespace fs = std::filesystem;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      r.files[fs::relative(entry.path(), directory).string()] = ReadFileBytes(entry.path().string());
    }
  }
  RemoveTree(directory);
  return r;
}

TEST(NestedArchives, ThreeDeepWithOneDamagedAreTestedAndCountedEach) {
  ThreeDeep a;
  KelpoResult r = RunNested(a.top, {"-t", "--nested"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out,
            "Archive: TEST.ARC\n"
            "README.TXT      OK\n"
            "MID.ARC         OK\n"
            "Archive: TEST.ARC > MID.ARC\n"
            "B.TXT           OK\n"
            "LOW.ARC         OK\n"
            "Archive: TEST.ARC > MID.ARC > LOW.ARC\n"
            "C.TXT           OK\n"
            "BAD.TXT         CRC check failed\n"
            "1 of 2 members of TEST.ARC > MID.ARC > LOW.ARC failed\n"
            "No errors in 2 members of TEST.ARC > MID.ARC\n"
            "Archive: TEST.ARC\n"
            "END.TXT         OK\n"
            "No errors in 3 members of TEST.ARC\n"
            "Summary: 3 archives (2 sound, 1 damaged, 0 not archives), 7 members (6 sound, 1 failed, 0 skipped)\n");
  EXPECT_EQ(r.err, "kelpo: TEST.ARC > MID.ARC > LOW.ARC: BAD.TXT: CRC check failed\n");

  // Without the option the archive is one archive of three members.
  KelpoResult plain = RunNested(a.top, {"-t"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(Contains(plain.out, "MID.ARC >")) << plain.out;

  // -q keeps the problem and the summary.
  KelpoResult quiet = RunNested(a.top, {"-tq", "--nested"});
  EXPECT_EQ(quiet.out,
            "Summary: 3 archives (2 sound, 1 damaged, 0 not archives), 7 members (6 sound, 1 failed, 0 skipped)\n");
  EXPECT_EQ(quiet.err, r.err);
}

TEST(NestedArchives, ListingShowsEachArchiveUnderItsOwnHead) {
  ThreeDeep a;
  KelpoResult r = RunNested(a.top, {"-l", "--nested"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> heads;
  for (const std::string& line : modern::SplitLines(r.out)) {
    if (modern::StartsWith(line, "Archive: ")) heads.push_back(line);
  }
  // Each archive's head again where its lines go on after one inside it.
  EXPECT_EQ(heads, (std::vector<std::string>{"Archive: TEST.ARC", "Archive: TEST.ARC > MID.ARC",
                                             "Archive: TEST.ARC > MID.ARC > LOW.ARC", "Archive: TEST.ARC > MID.ARC",
                                             "Archive: TEST.ARC"}))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "BAD.TXT\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Summary: 3 archives (3 sound, 0 damaged, 0 not archives), 7 members listed\n")) << r.out;
}

TEST(NestedArchives, JsonNestsEachArchiveInItsMemberWithItsChain) {
  ThreeDeep a;
  for (const char* mode : {"-t", "-l"}) {
    SCOPED_TRACE(mode);
    KelpoResult r = RunNested(a.top, {mode, "--json", "--nested"});
    const bool test = std::string(mode) == "-t";
    EXPECT_EQ(r.status, test ? 2 : 0) << r.err;
    EXPECT_TRUE(modern::StartsWith(r.out, "{\"format\":2,\"archives\":[{\"archive\":\"TEST.ARC\",\"members\":[")) << r.out;
    EXPECT_TRUE(Contains(r.out, std::string("\"name\":\"MID.ARC\"")));
    EXPECT_TRUE(Contains(r.out, "\"nested\":{\"archive\":\"TEST.ARC\",\"chain\":[\"MID.ARC\"],\"members\":[{\"name\":\"B.TXT\""))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "\"nested\":{\"archive\":\"TEST.ARC\",\"chain\":[\"MID.ARC\",\"LOW.ARC\"],"
                                "\"members\":[{\"name\":\"C.TXT\""))
        << r.out;
    // The inner archive closes inside its member, and the outer one goes on.
    EXPECT_TRUE(Contains(r.out, "\"end\":\"marker\",\"error\":null}},{\"name\":\"END.TXT\"")) << r.out;
    if (test) {
      EXPECT_TRUE(Contains(r.out, "\"name\":\"BAD.TXT\"")) << r.out;
      EXPECT_TRUE(Contains(r.out, "\"status\":\"crc\"")) << r.out;
      EXPECT_TRUE(Contains(r.out, "\"summary\":{\"archives\":3,\"sound\":2,\"damaged\":1,")) << r.out;
    } else {
      EXPECT_TRUE(Contains(r.out, "\"summary\":{\"archives\":3,\"sound\":3,\"damaged\":0,")) << r.out;
    }
    EXPECT_TRUE(modern::StartsWith(r.out.substr(r.out.size() - 14), test ? "},\"status\":2}\n" : "},\"status\":0}\n"))
        << r.out;
  }
}

TEST(NestedArchives, ExtractionUnpacksEachArchiveIntoAFolderBesideItsFile) {
  ThreeDeep a;
  KelpoResult r = RunNested(a.top, {"--nested", "-d", "out"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "kelpo: TEST.ARC > MID.ARC > LOW.ARC: BAD.TXT: CRC check failed\n");
  std::map<std::string, Bytes> expected = {{"TEST.ARC", a.top},           {"out/README.TXT", a.readme},
                                           {"out/MID.ARC", a.mid},         {"out/END.TXT", a.end},
                                           {"out/MID/B.TXT", a.b},         {"out/MID/LOW.ARC", a.low},
                                           {"out/MID/LOW/C.TXT", a.c},     {"out/MID/LOW/BAD.TXT", a.bad}};
  EXPECT_EQ(r.files, expected);
  EXPECT_TRUE(Contains(r.out, "Archive: TEST.ARC > MID.ARC > LOW.ARC\nExtracting: C.TXT\n")) << r.out;

  // A file where the folder would go: the folder takes the first free
  // number, as an archive's folder does.
  KelpoResult t = RunNested(a.top, {"--nested", "-o"}, {}, {{"MID", "a file"}});
  EXPECT_EQ(t.status, 2) << t.err;
  EXPECT_EQ(t.files["MID"], "a file");
  EXPECT_EQ(t.files["MID (2)/B.TXT"], a.b);
  EXPECT_EQ(t.files["MID (2)/LOW/C.TXT"], a.c);
}

// Archives each inside the last, `levels` deep below the outermost, the
// deepest holding DEEP.TXT.
Bytes Russian(int levels) {
  Bytes archive = ArchiveBytes({Stored("DEEP.TXT", TextBytes(40, 9))});
  for (int level = levels; level >= 1; --level) {
    archive = ArchiveBytes({Stored("L" + std::to_string(level) + ".ARC", archive)});
  }
  return archive;
}

TEST(NestedArchives, ArchivesDeeperThanEightStayPlainMembersWithANote) {
  // Eight archives below the outermost are walked; the ninth is a member.
  KelpoResult eight = RunNested(Russian(8), {"-t", "--nested"});
  EXPECT_EQ(eight.status, 0) << eight.err;
  EXPECT_EQ(eight.err, "");
  EXPECT_TRUE(Contains(eight.out, "DEEP.TXT        OK\n")) << eight.out;
  EXPECT_TRUE(Contains(eight.out, "Summary: 9 archives (9 sound, 0 damaged, 0 not archives)")) << eight.out;

  KelpoResult nine = RunNested(Russian(9), {"-t", "--nested"});
  EXPECT_EQ(nine.status, 0) << nine.err;
  EXPECT_FALSE(Contains(nine.out, "DEEP.TXT")) << nine.out;
  EXPECT_TRUE(Contains(nine.out, "Summary: 9 archives (9 sound, 0 damaged, 0 not archives)")) << nine.out;
  EXPECT_EQ(nine.err,
            "kelpo: TEST.ARC > L1.ARC > L2.ARC > L3.ARC > L4.ARC > L5.ARC > L6.ARC > L7.ARC > L8.ARC: L9.ARC: an "
            "archive more than 8 archives down: left as a plain member, not walked\n");

  // Extracted, the ninth is a file in the eighth's folder.
  KelpoResult out = RunNested(Russian(9), {"--nested", "-d", "out"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.files.count("out/L1/L2/L3/L4/L5/L6/L7/L8/L9.ARC"), 1u);
  EXPECT_EQ(out.files.count("out/L1/L2/L3/L4/L5/L6/L7/L8/L9/L10.ARC"), 0u);

  KelpoResult json = RunNested(Russian(9), {"-t", "--json", "--nested"});
  EXPECT_TRUE(Contains(json.out, "\"nested_note\":\"an archive more than 8 archives down")) << json.out;
}

// An inner archive of `bytes` random bytes in one member, packed so that the
// outer archive is small.
struct BigInside {
  Bytes data;
  Bytes inner, outer;
  explicit BigInside(size_t bytes) : data(RandomBytes(bytes, 5)) {
    inner = ArchiveBytes({Stored("BIG.BIN", data), Stored("AFTER.TXT", TextBytes(30, 6))});
    outer = ArchiveBytes({Member(3, "INNER.ARC", inner, PackRle90(inner))});
  }
};

TEST(NestedArchives, AMemberPastTheInMemoryLimitIsWalkedFromTheSpool) {
  BigInside big(1 << 20);
  // The limit lowered far below the member: every byte of it goes by the
  // spool, and comes out the same.
  const std::map<std::string, std::string> small = {{"KELPO_NESTED_IN_MEMORY", "4096"}};
  KelpoResult tested = RunNested(big.outer, {"-tq", "--nested"}, small);
  EXPECT_EQ(tested.status, 0) << tested.err;
  EXPECT_EQ(tested.out,
            "Summary: 2 archives (2 sound, 0 damaged, 0 not archives), 3 members (3 sound, 0 failed, 0 skipped)\n");
  KelpoResult extracted = RunNested(big.outer, {"--nested", "-q", "-d", "out"}, small);
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(extracted.files["out/INNER/BIG.BIN"], big.data);
  EXPECT_EQ(extracted.files["out/INNER.ARC"], big.inner);

  // A spool that cannot be made: the member is one that cannot be walked,
  // said so, and the rest of the run goes on.
  std::map<std::string, std::string> nowhere = small;
  nowhere["TMPDIR"] = "/nonexistent-folder-of-kelpo";
  KelpoResult failed = RunNested(big.outer, {"-t", "--nested"}, nowhere);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(Contains(failed.err, "kelpo: TEST.ARC: INNER.ARC: an archive that cannot be held to walk: ")) << failed.err;
  EXPECT_TRUE(Contains(failed.out, "INNER.ARC       OK\n")) << failed.out;
}

// The program's peak resident memory in KiB while it tests `archive`.
long PeakKibOfTesting(const Bytes& archive, const std::string& inMemory) {
  std::string reportDirectory = MakeTempDirectory();
  std::string report = reportDirectory + "/peak";
  KelpoRun run;
  run.program = PEAK_MEMORY_PATH;
  run.args = {report, KELPO_PATH, "-tq", "--nested", "TEST.ARC"};
  if (!inMemory.empty()) run.environment["KELPO_NESTED_IN_MEMORY"] = inMemory;
  KelpoResult r = RunOnArchive(archive, run);
  EXPECT_EQ(r.status, 0) << r.err;
  Bytes figure = ReadFileBytes(report);
  long peak = figure.empty() ? 0 : std::stol(figure);
  RemoveTree(reportDirectory);
  return peak;
}

TEST(NestedArchives, TheSpoolBoundsTheMemoryOfAnInnerArchive) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  // An inner archive of 48 MiB: held in memory under the default limit,
  // spooled under one of 1 MiB, where the run's peak stays far below it.
  BigInside big(48 << 20);
  const long held = PeakKibOfTesting(big.outer, "");
  const long spooled = PeakKibOfTesting(big.outer, std::to_string(1 << 20));
  EXPECT_GT(held, 48 * 1024) << "held " << held << " KiB";
  EXPECT_LT(spooled, 16 * 1024) << "spooled " << spooled << " KiB, held " << held << " KiB";
}

}  // namespace
