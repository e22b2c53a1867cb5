// Salvage as a user runs it, in every modern mode: which members come back,
// which stretches are passed over and said so on standard error and in the
// JSON report, and the status, for an archive behind stubs and damaged in
// the ways real damage looks; and what a run without --salvage says where
// it stops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/arc_writer.h"
#include "support/case_name.h"
#include "support/python_tool.h"
#include "support/run_kelpo.h"
#include "support/salvage_fixtures.h"

namespace {

const std::string Name = "TEST.ARC";

KelpoResult Salvage(const SalvageCase& c, std::vector<std::string> options) {
  KelpoRun run;
  run.args = std::move(options);
  run.args.push_back(Name);
  return RunOnArchive(c.file, run);
}

bool Sound(const SalvageCase& c) {
  for (const SalvageStep& step : c.steps) {
    if (!step.member.empty() && step.verdict != "ok") return false;
  }
  return true;
}

// Listing decodes nothing, so only the walk itself can make it fail: a
// stretch passed over after the first member, or no member at all.
int ListingStatus(const SalvageCase& c) {
  if (!c.error.empty()) return 1;
  bool found = false;
  for (const SalvageStep& step : c.steps) {
    if (!step.member.empty()) found = true;
    if (step.member.empty() && found) return 1;
    if (step.markerDamaged || step.overlap > 0) return 1;
  }
  return 0;
}

// The note on standard output of a stub before the first member: a
// self-extracting program's, no damage and no problem.
Bytes StubNote(const SalvageStep& step) {
  return "Stub: " + std::to_string(step.length) + (step.length == 1 ? " byte" : " bytes") +
         " before the first member, passed over\n";
}

// The lines on standard error: each stretch after the first member, and with
// `decoding` each member that did not come out sound, in the order of the
// walk.
Bytes ExpectedErrors(const SalvageCase& c, bool decoding) {
  Bytes err;
  bool found = false;
  for (const SalvageStep& step : c.steps) {
    if (step.member.empty()) {
      if (found) {
        err += "kelpo: " + Name + ": passed over " + std::to_string(step.length) + " bytes at offset " +
               std::to_string(step.offset) + "\n";
      }
      continue;
    }
    found = true;
    if (step.markerDamaged) err += "kelpo: " + Name + ": " + step.member + ": found with a damaged marker\n";
    if (step.overlap > 0) {
      err += "kelpo: " + Name + ": " + step.member + ": starts " + std::to_string(step.overlap) +
             " bytes inside the data of the member before it\n";
    }
    if (!decoding || step.verdict == "ok") continue;
    err += "kelpo: " + Name + ": " + step.member + ": " +
           (step.verdict == "crc" ? std::string("CRC check failed") : step.problem) + "\n";
  }
  if (!c.error.empty()) err += "kelpo: " + Name + ": " + c.error + "\n";
  return err;
}

class SalvageRun : public ::testing::TestWithParam<SalvageCase> {};

TEST_P(SalvageRun, TestReportsEachMemberAndEachStretchInWalkOrder) {
  const SalvageCase& c = GetParam();
  KelpoResult r = Salvage(c, {"-s", "-t"});
  Bytes out = "Archive: " + Name + "\n";
  int members = 0, failed = 0;
  // A stretch passed over after a member, or no member at all, is damage to
  // the archive itself.
  bool damaged = false;
  Bytes stub;
  for (const SalvageStep& step : c.steps) {
    if (step.member.empty()) {
      damaged = damaged || members > 0;
      if (members == 0) stub = StubNote(step);
      continue;
    }
    damaged = damaged || step.markerDamaged || step.overlap > 0;
    if (members == 0) out += stub;
    ++members;
    std::string word = step.verdict == "ok" ? "OK" : step.verdict == "crc" ? "CRC check failed" : "damaged";
    if (step.verdict != "ok") ++failed;
    Bytes name = step.member;
    name.resize(14, ' ');
    out += name + "  " + word + "\n";
  }
  std::string counted = std::to_string(members) + " member" + (members == 1 ? "" : "s");
  // A file in which salvage finds no member is no archive, and says so.
  if (members == 0) {
    out += Name + " is not an ARC archive\n";
  } else if (failed == 0 && !damaged) {
    out += "No errors in " + counted + " of " + Name + "\n";
  } else if (failed == 0) {
    out += counted + " of " + Name + " sound, but the archive is damaged\n";
  } else {
    out += std::to_string(failed) + " of " + counted + " of " + Name + " failed" +
           (damaged ? "; the archive is damaged\n" : "\n");
  }
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, ExpectedErrors(c, true));
  EXPECT_EQ(r.status, c.status);
}

TEST_P(SalvageRun, ListingShowsTheRecoveredMembersAndTheStretches) {
  const SalvageCase& c = GetParam();
  KelpoResult r = Salvage(c, {"-s", "-l"});
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != Bytes::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  std::vector<std::string> listed, recovered;
  Bytes stub;
  for (const SalvageStep& step : c.steps) {
    if (step.member.empty() && recovered.empty()) stub = StubNote(step);
    if (!step.member.empty()) recovered.push_back(step.member);
  }
  EXPECT_EQ(r.err, ExpectedErrors(c, false));
  EXPECT_EQ(r.status, ListingStatus(c));
  // A file in which salvage finds no member gets its problem line alone.
  if (recovered.empty()) {
    EXPECT_EQ(r.out, "");
    return;
  }
  // The archive line and the column heads, the stub's note before the
  // first member, one line per member, the totals.
  ASSERT_GE(lines.size(), 3u) << r.out;
  size_t first = 2;
  if (!recovered.empty() && !stub.empty()) {
    EXPECT_EQ(lines[2] + "\n", stub);
    first = 3;
  }
  for (size_t i = first; i + 1 < lines.size(); ++i) listed.push_back(lines[i].substr(lines[i].rfind(' ') + 1));
  EXPECT_EQ(listed, recovered) << r.out;
  std::string count = std::to_string(recovered.size());
  count += recovered.size() == 1 ? " member" : " members";
  EXPECT_TRUE(lines.back().ends_with(count)) << lines.back();
}

TEST_P(SalvageRun, ExtractionWritesEveryRecoveredMember) {
  const SalvageCase& c = GetParam();
  KelpoResult r = Salvage(c, {"-s"});
  Bytes out = "Archive: " + Name + "\n";
  std::set<std::string> files = {Name};
  Bytes stub;
  for (const SalvageStep& step : c.steps) {
    if (step.member.empty()) {
      if (files.size() == 1) stub = StubNote(step);
      continue;
    }
    if (files.size() == 1) out += stub;
    out += "Extracting: " + step.member + "\n";
    files.insert(step.member);
    auto file = r.files.find(step.member);
    ASSERT_NE(file, r.files.end()) << step.member;
    // What a damaged member yields is no promise; a sound one is its data.
    if (step.verdict == "ok") {
      EXPECT_EQ(file->second, c.Raw(step.member)) << step.member;
    }
  }
  std::set<std::string> written;
  for (const auto& [name, bytes] : r.files) written.insert(name);
  EXPECT_EQ(written, files);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, ExpectedErrors(c, true));
  EXPECT_EQ(r.status, c.status);
}

TEST_P(SalvageRun, PipeWritesTheRecoveredMembersOneAfterAnother) {
  const SalvageCase& c = GetParam();
  KelpoResult r = Salvage(c, {"-s", "-p"});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, ExpectedErrors(c, true));
  if (!Sound(c)) return;  // a damaged member's bytes are no promise
  Bytes data;
  for (const SalvageStep& step : c.steps) {
    if (!step.member.empty()) data += c.Raw(step.member);
  }
  EXPECT_EQ(r.out, data);
}

INSTANTIATE_TEST_SUITE_P(Table, SalvageRun, ::testing::ValuesIn(SalvageCases()), CaseName());

// Python reads the report back and prints the walk as lines, so that a
// mismatch shows which member or stretch differs.
const char* const WalkScript =
    "import json, sys\n"
    "d = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
    "for a in d['archives']:\n"
    "    print('archive', a['archive'], sorted(a.keys()))\n"
    "    for m in a['members']:\n"
    "        print('member', m['name'], m.get('status', '-'), m['offset'], m['marker'])\n"
    "    for s in a['skipped']:\n"
    "        print('skipped', s['offset'], s['length'], sorted(s.keys()))\n"
    "    print('end', a['end'])\n"
    "    print('error', a['error'])\n"
    "print('status', d['status'])\n";

Bytes ExpectedWalk(const SalvageCase& c, bool tested, int status) {
  Bytes members, skipped;
  for (const SalvageStep& step : c.steps) {
    if (step.member.empty()) {
      skipped += "skipped " + std::to_string(step.offset) + " " + std::to_string(step.length) +
                 " ['length', 'offset']\n";
    } else {
      members += "member " + step.member + " " + (tested ? step.verdict : "-") + " " + std::to_string(step.offset) +
                 (step.markerDamaged ? " damaged\n" : " sound\n");
    }
  }
  return "archive " + Name + " ['archive', 'end', 'error', 'members', 'skipped', 'stub']\n" + members + skipped + "end " + c.end +
         "\nerror " + (c.error.empty() ? "None" : c.error) + "\nstatus " + std::to_string(status) + "\n";
}

class SalvageJson : public NeedsPython, public ::testing::WithParamInterface<SalvageCase> {};

TEST_P(SalvageJson, TestReportHoldsEveryMemberWithItsVerdictAndEveryStretch) {
  const SalvageCase& c = GetParam();
  KelpoResult r = Salvage(c, {"-s", "--json", "-t"});
  EXPECT_EQ(RunPython(WalkScript, r.out), ExpectedWalk(c, true, c.status));
  EXPECT_EQ(r.status, c.status);
}

TEST_P(SalvageJson, ListReportHoldsTheSameWalk) {
  const SalvageCase& c = GetParam();
  KelpoResult r = Salvage(c, {"-s", "--json", "-l"});
  EXPECT_EQ(RunPython(WalkScript, r.out), ExpectedWalk(c, false, ListingStatus(c)));
  EXPECT_EQ(r.status, ListingStatus(c));
}

INSTANTIATE_TEST_SUITE_P(Table, SalvageJson, ::testing::ValuesIn(SalvageCases()), CaseName());

// A stored member that holds whole archives is data: a walk that follows
// the chain of packed sizes never looks inside it, whatever it holds.
TEST(SalvageRunFalseMembers, ArchivesInsideAStoredMemberAreNotMembersOfTheirOwn) {
  const SalvageSample& sample = SalvageArchive();
  Bytes inner;
  for (uint32_t i = 0; inner.size() < (20u << 20); ++i) {
    inner += i % 3 == 0 ? sample.bytes : i % 3 == 1 ? MzStub() + sample.bytes : sample.bytes.substr(0, sample.endMarker);
  }
  Bytes note = TextBytes(500, 31);
  Bytes file = ComStub() + ArchiveBytes({Stored("NOTE.TXT", note), Stored("INNER.ARC", inner), Stored("LAST.TXT", note)});
  KelpoRun run;
  run.args = {"-s", "-t", Name};
  KelpoResult r = RunOnArchive(file, run);
  EXPECT_EQ(r.out, "Archive: " + Name +
                       "\nStub: 300 bytes before the first member, passed over\nNOTE.TXT        OK\nINNER.ARC       OK\n"
                       "LAST.TXT        OK\nNo errors in 3 members of " + Name + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Without --salvage a modern run stops where it always did, and says that
// salvage may find more; the classic run stops as it did and says nothing
// of salvage.
struct StopCase {
  std::string desc;
  Bytes file;
  std::vector<std::string> args;
  Bytes out;
  Bytes err;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.desc; }

std::vector<StopCase> StopCases() {
  const SalvageSample& s = SalvageArchive();
  Bytes behindStub = MzStub() + s.bytes;
  Bytes marker = s.bytes;
  marker[s.offsets[Crunched]] = '\0';
  const Bytes archiveLine = "Archive: " + Name + "\n";
  const Bytes atStart = "kelpo: " + Name +
                        ": not an ARC archive: no member header at its start (--salvage may find members further on)\n";
  const Bytes further = "kelpo: " + Name + ": no member header at offset " + std::to_string(s.offsets[Crunched]) +
                        "; the rest of the file cannot be trusted (--salvage may find more)\n";
  Bytes tested;
  for (size_t i = 0; i < Crunched; ++i) {
    Bytes name = s.members[i].nameField;
    name.resize(14, ' ');
    tested += name + "  OK\n";
  }
  return {
      {"test behind a stub", behindStub, {"-t", Name},
       archiveLine + Name + " is not an ARC archive\n", atStart},
      {"pipe behind a stub", behindStub, {"-p", Name}, "", atStart},
      {"test at a destroyed marker", marker, {"-t", Name},
       archiveLine + tested + "4 members of " + Name + " sound, but the archive is damaged\n", further},
      {"classic run at a destroyed marker", marker, {Name},
       Bytes(Banner) + "Extracting: READ.ME\nExtracting: STORED.TXT\nExtracting: PACKED.DAT\nExtracting: SQUEEZE.TXT\n"
                       "Missing or invalid header in " + Name + "\nReturning to DOS\n",
       ""},
      {"classic run behind a stub", behindStub, {Name},
       Bytes(Banner) + "Missing or invalid header in " + Name + "\nReturning to DOS\n", ""},
  };
}

class WithoutSalvage : public ::testing::TestWithParam<StopCase> {};

TEST_P(WithoutSalvage, TheRunStopsAtTheMissingMarker) {
  const StopCase& c = GetParam();
  KelpoRun run;
  run.args = c.args;
  KelpoResult r = RunOnArchive(c.file, run);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, WithoutSalvage, ::testing::ValuesIn(StopCases()), CaseName());

// Salvage never makes a verdict worse: where the archive's own chain of
// headers already says all there is, a run with -s says and writes the same
// as one without, in every mode.
struct NeverWorseCase {
  const char* desc;
  Bytes file;
  int status;
};
void PrintTo(const NeverWorseCase& c, std::ostream* os) { *os << c.desc; }

class SalvageNeverWorse : public ::testing::TestWithParam<NeverWorseCase> {};

TEST_P(SalvageNeverWorse, SaysAndWritesWhatARunWithoutItDoes) {
  const NeverWorseCase& c = GetParam();
  for (std::vector<std::string> mode : {std::vector<std::string>{"-t"}, {"-l"}, {"-o"}}) {
    SCOPED_TRACE(mode.front());
    KelpoRun plain;
    plain.args = mode;
    plain.args.push_back(Name);
    KelpoRun salvaging = plain;
    salvaging.args.insert(salvaging.args.begin(), "-s");
    KelpoResult without = RunOnArchive(c.file, plain);
    KelpoResult with = RunOnArchive(c.file, salvaging);
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
    EXPECT_EQ(with.status, without.status);
    EXPECT_EQ(with.files, without.files);
    if (mode.front() == "-t") {
      EXPECT_EQ(with.status, c.status);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SalvageNeverWorse,
    ::testing::Values(NeverWorseCase{"the end marker alone is a sound empty archive", Bytes("\x1A\x00", 2), 0},
                      NeverWorseCase{"cut inside its first member, it is damaged and keeps its part",
                                     ArchiveBytes({Stored("A.TXT", TextBytes(1000, 7))}).substr(0, 300), 1},
                      NeverWorseCase{"cut inside the first of two members",
                                     ArchiveBytes({Stored("A.TXT", TextBytes(1000, 7)), Stored("B.TXT", "b")})
                                         .substr(0, 500),
                                     1}),
    CaseName());

}  // namespace

namespace {

// Regression: members whose packed data holds all the members after them.
// Each W claims the rest of the file but one byte, so its chain leads
// nowhere and the search starts again inside its data, where Z (empty, and
// proven by the W after it) stands; decoding every W whole made the walk
// quadratic: 2 MiB took seconds where a plain run takes milliseconds. The
// file is 8 MiB, which the walk takes a second or two for even under the
// sanitizers, so that the bound holds on a busy machine too while a
// quadratic walk, sixteen times the seconds of 2 MiB, still overruns it.
TEST(SalvageRun, MembersInsideMembersDoNotMakeTheWalkQuadratic) {
  const size_t pairs = (8u << 20) / 58;
  const uint64_t size = pairs * 58 + 1;
  Bytes file;
  file.reserve(size);
  for (size_t i = 0; i < pairs; ++i) {
    ArcMember w = Stored("W", "");
    w.packedSize = w.unpackedSize = static_cast<uint32_t>(size - file.size() - 30);
    file += HeaderBytes(w);
    file += HeaderBytes(Stored("Z", ""));
  }
  file += "x";
  KelpoRun run;
  run.files["TEST.ARC"] = file;
  run.args = {"-s", "-t", "-q", "TEST.ARC"};
  auto started = std::chrono::steady_clock::now();
  KelpoResult r = RunKelpo(run);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(seconds, 20.0) << file.size() << " bytes";
}

}  // namespace

namespace {

// AddressSanitizer's own memory comes on top of the program's.
#if defined(__SANITIZE_ADDRESS__)
constexpr long PeakLimitKib = 160 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long PeakLimitKib = 160 * 1024;
#else
constexpr long PeakLimitKib = 64 * 1024;
#endif
#else
constexpr long PeakLimitKib = 64 * 1024;
#endif

// Regression: salvage read the whole file into memory (a 256 MiB file cost
// 263.7 MB). Over a sparse file of 1 GiB with an archive at 768 MiB it
// finds the archive's members in a few MiB; the holes cost the disk nothing.
TEST(SalvageRun, ResidentMemoryStaysBoundedOverALargeFile) {
  const SalvageSample& sample = SalvageArchive();
  const std::string directory = MakeTempDirectory();
  const std::string image = directory + "/DISK.IMG";
  const uint64_t at = 768ull << 20;
  {
    FILE* f = std::fopen(image.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, static_cast<off_t>(at), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(sample.bytes.data(), 1, sample.bytes.size(), f), sample.bytes.size());
    ASSERT_EQ(fseeko(f, static_cast<off_t>(1ull << 30) - 1, SEEK_SET), 0);
    ASSERT_EQ(std::fputc(0, f), 0);
    ASSERT_EQ(std::fclose(f), 0);
  }
  const std::string report = directory + "/peak";
  KelpoRun run;
  run.program = PEAK_MEMORY_PATH;
  run.args = {report, KELPO_PATH, "-s", "-t", "-q", image};
  KelpoResult r = RunKelpo(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  Bytes figure = ReadFileBytes(report);
  long peak = figure.empty() ? 0 : std::stol(figure);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, PeakLimitKib) << "KiB";
  RemoveTree(directory);
}

}  // namespace
