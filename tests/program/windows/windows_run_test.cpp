// kelpo.exe end to end, through the Windows runner: the classic dialogue,
// the modes of the modern run, the question answered with CR LF, dates,
// damage, names of code page 437, device names, names with ":" and "\",
// members that differ only in case (asked about in the classic run, given
// new names in the modern one), the target directory held for the run, an
// archive piped on standard input, a path of the command line beyond the
// ANSI code page, and collections: a walk of a folder (-r), several archives
// at once (-j) and a folder per archive. Each run's output is short: wine's
// pipes are slow.
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "kelpo/kelpo.h"
#include "program/main/local_time.h"
#include "support/case_name.h"
#include "support/run_kelpo.h"
#include "support/sample_archive.h"
#include "support/squeeze_encoder.h"
#include "program/windows/windows_test_support.h"

namespace {

using Args = std::vector<std::string>;

KelpoResult Kelpo(const Args& args, const std::map<std::string, Bytes>& files, const Bytes& input = "") {
  KelpoRun run;
  run.args = args;
  run.files = files;
  run.stdinText = input;
  return RunKelpo(run);
}

// Every member of `archive` decoded in process by the library: the bytes a
// run must leave in the files, by member name.
std::map<std::string, Bytes> Decoded(const Bytes& archive) {
  std::map<std::string, Bytes> members;
  kelpo::MemorySource source(archive);
  kelpo::ArchiveReader reader;
  EXPECT_TRUE(reader.Open(source).ok());
  kelpo::MemberHeader header;
  while (reader.NextHeader(header).ok()) {
    kelpo::MemorySink sink;
    EXPECT_TRUE(reader.Decode(sink).ok());
    EXPECT_TRUE(reader.FinishMember().ok());
    members[std::string(header.Name())] = sink.bytes;
  }
  return members;
}

// The text with each run of spaces made one, as a report's columns read.
std::string OneSpace(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  }
  return out;
}

std::set<std::string> Names(const KelpoResult& r) {
  std::set<std::string> names;
  for (const auto& [name, data] : r.files) names.insert(name);
  return names;
}

TEST(WindowsRun, TheClassicRunExtractsTheSampleByteForByteWithItsDates) {
  const Bytes sample = SampleArchive();
  KelpoResult r = RunOnArchive(sample);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, Bytes> want = Decoded(sample);
  Bytes lines = Banner;
  for (const auto& [name, data] : want) ASSERT_EQ(r.files.at(name), data) << name;
  EXPECT_EQ(r.files.size(), want.size() + 1);  // and TEST.ARC
  EXPECT_EQ(r.out.substr(0, lines.size()), lines);
  EXPECT_EQ(r.err, "");
  // The sample's members are all dated 1988-01-23, read as local time.
  kelpo::MemorySource source(sample);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Open(source).ok());
  kelpo::MemberHeader header;
  while (reader.NextHeader(header).ok()) {
    reader.SkipMember();
    auto moment = kelpo::DecodeDosDateTime(header.date, header.time);
    ASSERT_TRUE(moment);
    EXPECT_EQ(r.modified.at(std::string(header.Name())), static_cast<long long>(*ToLocalTime(*moment)));
  }
}

TEST(WindowsRun, TheTypedArchiveNameMayEndInCrLf) {
  KelpoResult r = Kelpo({}, {{"DOCS.ARC", ArchiveBytes({Stored("READ.ME", "read me\r\n")})}}, "docs\r\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, std::string(Banner) + "Enter archive filename: Extracting: READ.ME\n");
  EXPECT_EQ(r.files["READ.ME"], "read me\r\n");
}

struct QuestionCase {
  const char* desc;
  Bytes answer;
  Bytes want;
};
void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.desc; }
class WindowsQuestion : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(WindowsQuestion, IsAnsweredByALineEndingInCrLfOrLf) {
  KelpoResult r = Kelpo({"TEST.ARC"}, {{"TEST.ARC", ArchiveBytes({Stored("A.TXT", "new")})}, {"A.TXT", "old"}},
                        GetParam().answer);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files["A.TXT"], GetParam().want);
  const Bytes asked = std::string(Banner) + "Extracting: A.TXT\nWARNING: A.TXT already exists. Overwrite(Y/N)?";
  EXPECT_EQ(r.out.substr(0, asked.size()), asked);
}

const QuestionCase QuestionCases[] = {
    {"yes with CR LF", "y\r\n", "new"},
    {"Yes spelt out with CR LF", "Yes\r\n", "new"},
    {"yes with LF", "y\n", "new"},
    {"no with CR LF", "n\r\n", "old"},
    {"a bare CR LF is no", "\r\n", "old"},
    {"no answer at all", "", "old"},
};
INSTANTIATE_TEST_SUITE_P(Answers, WindowsQuestion, ::testing::ValuesIn(QuestionCases), CaseName());

const Bytes Binary = Bytes("line\r\nnext\n\x1A\0after the end-of-file byte", 36);

TEST(WindowsRun, ListsTestsAndPipes) {
  const Bytes archive = ArchiveBytes({Stored("A.TXT", Binary), Member(4, "B.TXT", TextBytes(3000, 5), Squeeze(TextBytes(3000, 5)))});
  KelpoResult listed = Kelpo({"-l", "TEST.ARC"}, {{"TEST.ARC", archive}});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("A.TXT"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("squeezed"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("2 members"), std::string::npos) << listed.out;
  KelpoResult tested = Kelpo({"-t", "TEST.ARC"}, {{"TEST.ARC", archive}});
  EXPECT_EQ(tested.status, 0) << tested.err;
  EXPECT_EQ(OneSpace(tested.out), "Archive: TEST.ARC\nA.TXT OK\nB.TXT OK\nNo errors in 2 members of TEST.ARC\n");
  // Standard output is binary: the CR LF, the LF and the 0x1A come as they are.
  KelpoResult piped = Kelpo({"-p", "TEST.ARC", "A.TXT"}, {{"TEST.ARC", archive}});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, Binary);
  EXPECT_EQ(Names(tested), std::set<std::string>{"TEST.ARC"});
}

TEST(WindowsRun, ExtractsIntoADirectoryItMakes) {
  const Bytes archive = ArchiveBytes({Stored("A.TXT", Binary), Stored("B.TXT", "bee")});
  std::string dir = MakeTempDirectory();
  KelpoRun run;
  run.args = {"-q", "-d", "out\\deep/er", "TEST.ARC"};
  run.files = {{"TEST.ARC", archive}};
  KelpoResult r = RunKelpoIn(dir, run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFileBytes(dir + "\\out\\deep\\er\\A.TXT"), Binary);
  EXPECT_EQ(ReadFileBytes(dir + "\\out\\deep\\er\\B.TXT"), "bee");
  RemoveTree(dir);
}

TEST(WindowsRun, AnArchiveInsideAMemberIsUnpackedFromTheSpoolBesideItsFile) {
  const Bytes big = RandomBytes(300000, 3);
  const Bytes inner = ArchiveBytes({Stored("BIG.BIN", big), Stored("C.TXT", "sea")});
  std::string dir = MakeTempDirectory();
  KelpoRun run;
  run.args = {"-q", "--nested", "-d", "out", "TEST.ARC"};
  run.files = {{"TEST.ARC", ArchiveBytes({Stored("INNER.ARC", inner)})}};
  // Far below the member: its bytes go by the temporary file.
  run.environment["KELPO_NESTED_IN_MEMORY"] = "4096";
  KelpoResult r = RunKelpoIn(dir, run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Summary: 2 archives (2 sound, 0 damaged, 0 not archives), 3 members (3 sound, 0 failed, 0 skipped)\n");
  EXPECT_EQ(ReadFileBytes(dir + "\\out\\INNER.ARC"), inner);
  EXPECT_EQ(ReadFileBytes(dir + "\\out\\INNER\\BIG.BIN"), big);
  EXPECT_EQ(ReadFileBytes(dir + "\\out\\INNER\\C.TXT"), "sea");
  RemoveTree(dir);
}

TEST(WindowsRun, DamageIsReportedAsOnLinux) {
  ArcMember bad = Stored("BAD.TXT", "data");
  bad.crc ^= 1;
  KelpoResult warned = RunOnArchive(ArchiveBytes({bad, Stored("GOOD.TXT", "good")}));
  EXPECT_EQ(warned.status, 2);
  EXPECT_EQ(warned.out, std::string(Banner) +
                            "Extracting: BAD.TXT\nWARNING: File BAD.TXT fails CRC check\nExtracting: GOOD.TXT\n");
  EXPECT_EQ(warned.files["GOOD.TXT"], "good");
  const Bytes sound = ArchiveBytes({Stored("A.TXT", "aaa"), Stored("B.TXT", "bbb")});
  KelpoResult cut = RunOnArchive(sound.substr(0, sound.size() - 10));
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, std::string(Banner) +
                         "Extracting: A.TXT\nMissing or invalid header in TEST.ARC\nReturning to DOS\n");
  KelpoResult modern = Kelpo({"-t", "TEST.ARC"}, {{"TEST.ARC", ArchiveBytes({bad})}});
  EXPECT_EQ(modern.status, 2);
  EXPECT_NE(modern.err.find("kelpo: TEST.ARC: BAD.TXT: "), std::string::npos) << modern.err;
}

TEST(WindowsRun, AClosedStandardOutputIsABadDescriptorAsOnLinux) {
  KelpoRun run;
  run.args = {"TEST.ARC"};
  run.files = {{"TEST.ARC", ArchiveBytes({Stored("A.TXT", "a")})}};
  run.stdoutClosed = true;
  KelpoResult r = RunKelpo(run);
  EXPECT_EQ(r.err, "Runtime error 1009\n");
  EXPECT_EQ(r.status, 255);
  KelpoRun modern = run;
  modern.args = {"-t", "TEST.ARC"};
  r = RunKelpo(modern);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Bad file descriptor"), std::string::npos) << r.err;
}

TEST(WindowsRun, NamesOfCodePage437BecomeTheirCharacters) {
  const Bytes archive = ArchiveBytes({Stored("\x8EPFEL.TXT", "apple"), Stored("\x9A" "BER.\x81", "ueber")});
  for (const Args& args : {Args{"TEST.ARC"}, Args{"-q", "TEST.ARC"}, Args{"-q", "--cp437", "TEST.ARC"}}) {
    KelpoResult r = Kelpo(args, {{"TEST.ARC", archive}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Names(r), (std::set<std::string>{"TEST.ARC", "\xC3\x84PFEL.TXT", "\xC3\x9C" "BER.\xC3\xBC"}))
        << args.size();
    EXPECT_EQ(r.files["\xC3\x84PFEL.TXT"], "apple");
  }
  KelpoResult shown = Kelpo({"TEST.ARC"}, {{"TEST.ARC", archive}});
  EXPECT_NE(shown.out.find("Extracting: \xC3\x84PFEL.TXT\n"), std::string::npos) << shown.out;
}

TEST(WindowsRun, DeviceNamesAndTrailingDotsAreWrittenUnderSafeNames) {
  const Bytes archive = ArchiveBytes({Stored("NUL.TXT", "not the null device"), Stored("CON", "not the console"),
                                      Stored("aux.dat", "aux"), Stored("COM1", "port"), Stored("LPT9.PRN", "printer"),
                                      Stored("NAME.", "dot"), Stored("PLAIN.TXT", "plain")});
  KelpoResult r = RunOnArchive(archive);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Names(r), (std::set<std::string>{"TEST.ARC", "_NUL.TXT", "_CON", "_aux.dat", "_COM1", "_LPT9.PRN",
                                             "NAME_", "PLAIN.TXT"}));
  EXPECT_EQ(r.files["_NUL.TXT"], "not the null device");
  EXPECT_EQ(r.files["_CON"], "not the console");
  EXPECT_EQ(r.files["NAME_"], "dot");
  EXPECT_NE(r.out.find("Extracting: NUL.TXT\nWriting NUL.TXT as _NUL.TXT: Windows cannot keep its name\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Writing PLAIN.TXT"), std::string::npos);
  KelpoResult modern = Kelpo({"-q", "TEST.ARC", "NUL.TXT"}, {{"TEST.ARC", archive}});
  EXPECT_EQ(modern.status, 0);
  EXPECT_EQ(modern.err, "kelpo: TEST.ARC: NUL.TXT: written as _NUL.TXT: Windows cannot keep its name\n");
  EXPECT_EQ(modern.files["_NUL.TXT"], "not the null device");
}

// Windows would store a typed AB. as AB: the name is made safe first, as a
// member's is, and then checked against this run's files, so a later member
// of that name never replaces the file the answer made.
TEST(WindowsRun, ATypedNameWithATrailingDotReplacesNoFileOfThisRun) {
  const Bytes archive = ArchiveBytes({Stored("A.TXT", "renamed"), Stored("AB_", "later")});
  KelpoResult r = Kelpo({"-d", ".", "TEST.ARC"}, {{"TEST.ARC", archive}, {"A.TXT", "old"}}, "r\r\nAB.\r\ny\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(r), (std::set<std::string>{"TEST.ARC", "A.TXT", "AB_", "AB_ (2)"}));
  EXPECT_EQ(r.files["A.TXT"], "old");
  EXPECT_EQ(r.files["AB_"], "renamed");
  EXPECT_EQ(r.files["AB_ (2)"], "later");
  EXPECT_EQ(r.out, "Archive: TEST.ARC\nExtracting: AB_  (member A.TXT)\nExtracting: AB_ (2)  (member AB_)\n");
  EXPECT_EQ(r.err,
            "Overwrite A.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: New name: "
            "kelpo: TEST.ARC: A.TXT: written as AB_: Windows cannot keep its name\n"
            "kelpo: TEST.ARC: AB_: its file name was taken by an earlier member of this run; written as AB_ (2)\n");
}

TEST(WindowsRun, NothingIsWrittenOutsideTheDirectory) {
  // Drive letters, parent steps, UNC and \\?\ prefixes, streams: the name is
  // only ever what follows the last "\", "/" or ":".
  const Bytes archive =
      ArchiveBytes({Stored("C:EVIL.TXT", "1"), Stored("..\\UP.TXT", "2"), Stored("\\\\S\\H\\U.TXT", "3"),
                    Stored("\\\\?\\C:\\Q.TXT", "4"), Stored("A.TXT:ADS", "5"), Stored("../R.TXT", "6"),
                    Stored("D:\\W\\X.TXT", "7")});
  std::string outer = MakeTempDirectory();
  std::string work = outer + "\\work";
  ASSERT_TRUE(CreateDirectoryW(Wide(work).c_str(), nullptr));
  KelpoRun run;
  run.args = {"-q", "-o", "TEST.ARC"};
  run.files = {{"TEST.ARC", archive}};
  KelpoResult r = RunKelpoIn(work, run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Names(r),
            (std::set<std::string>{"TEST.ARC", "EVIL.TXT", "UP.TXT", "U.TXT", "Q.TXT", "ADS", "R.TXT", "X.TXT"}));
  std::vector<Entry> above = ListEntries(outer);
  ASSERT_EQ(above.size(), 1u);
  EXPECT_EQ(above[0].name, "work");
  RemoveTree(outer);
}

TEST(WindowsRun, MembersWhoseNamesDifferOnlyInCaseMeetAsOneFile) {
  const Bytes archive = ArchiveBytes({Stored("readme.txt", "first"), Stored("README.TXT", "second")});
  KelpoRun answer;
  answer.stdinText = "y\r\n";
  KelpoResult yes = RunOnArchive(archive, answer);
  EXPECT_EQ(yes.out, std::string(Banner) +
                         "Extracting: readme.txt\nExtracting: README.TXT\n"
                         "WARNING: README.TXT already exists. Overwrite(Y/N)?");
  ASSERT_EQ(Names(yes).size(), 2u);
  EXPECT_EQ(yes.files.count("README.TXT"), 1u);
  EXPECT_EQ(yes.files["README.TXT"], "second");
  answer.stdinText = "n\r\n";
  KelpoResult no = RunOnArchive(archive, answer);
  ASSERT_EQ(Names(no).size(), 2u);
  EXPECT_EQ(no.files["readme.txt"], "first");
}

// In the modern run a later member never replaces a file that this run
// made: a name that differs only in case is the same file on Windows, so it
// gets NAME (2).EXT, NAME (3).EXT, ... as a name the same byte for byte
// does, of letters beyond a to z too (code page 437's 0x8E and 0x84, Ä and
// ä), and a second run makes the same files (it grew new ones each time).
struct CaseCollision {
  const char* desc;
  Args options;
};
void PrintTo(const CaseCollision& c, std::ostream* os) { *os << c.desc; }

class WindowsTwoMembersOneFile : public ::testing::TestWithParam<CaseCollision> {};

TEST_P(WindowsTwoMembersOneFile, ALaterMemberGetsANewNameWhateverItsCase) {
  const Bytes archive = ArchiveBytes({Stored("readme.txt", "first"), Stored("README.TXT", "second"),
                                      Stored("Readme.Txt", "third"), Stored("OTHER", "other"),
                                      Stored("\x8E.TXT", "fourth"), Stored("\x84.TXT", "fifth")});
  for (const char* threads : {"0", "1"}) {
    SCOPED_TRACE(std::string("KELPO_THREADS=") + threads);
    KelpoRun run;
    run.args = GetParam().options;
    run.args.push_back("TEST.ARC");
    run.environment["KELPO_THREADS"] = threads;
    KelpoResult r = RunOnArchive(archive, run);
    EXPECT_EQ(r.status, 0) << r.err;
    r.files.erase("TEST.ARC");
    const std::map<std::string, Bytes> want = {
        {"readme.txt", "first"}, {"README (2).TXT", "second"}, {"Readme (3).Txt", "third"}, {"OTHER", "other"},
        {"\xC3\x84.TXT", "fourth"}, {"\xC3\xA4 (2).TXT", "fifth"}};
    EXPECT_EQ(r.files, want);
    EXPECT_EQ(r.err,
              "kelpo: TEST.ARC: README.TXT: its file name was taken by an earlier member of this run; "
              "written as README (2).TXT\n"
              "kelpo: TEST.ARC: Readme.Txt: its file name was taken by an earlier member of this run; "
              "written as Readme (3).Txt\n"
              "kelpo: TEST.ARC: \xC3\xA4.TXT: its file name was taken by an earlier member of this run; "
              "written as \xC3\xA4 (2).TXT\n");
  }
  // A second -o run over the files of the first makes the same files.
  KelpoRun again;
  again.args = {"-q", "-o", "TEST.ARC"};
  again.files = {{"TEST.ARC", archive}, {"readme.txt", "first"}, {"README (2).TXT", "second"},
                 {"Readme (3).Txt", "third"}, {"OTHER", "other"}, {"\xC3\x84.TXT", "fourth"},
                 {"\xC3\xA4 (2).TXT", "fifth"}};
  KelpoResult second = RunKelpo(again);
  EXPECT_EQ(second.status, 0) << second.err;
  second.files.erase("TEST.ARC");
  EXPECT_EQ(second.files.size(), 6u);
  EXPECT_EQ(second.files["README (2).TXT"], "second");
  EXPECT_EQ(second.files["Readme (3).Txt"], "third");
  EXPECT_EQ(second.files["\xC3\xA4 (2).TXT"], "fifth");
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsTwoMembersOneFile,
                         ::testing::Values(CaseCollision{"o", {"-q", "-o"}}, CaseCollision{"n", {"-q", "-n"}},
                                           CaseCollision{"asking", {"-q"}}),
                         CaseName());

// The target directory is held open for the whole run: moving it away, as
// a swap for a link to elsewhere would begin, is refused while the run makes
// its files, and every file lands in it.
TEST(WindowsRun, TheTargetDirectoryCannotBeMovedAwayDuringARun) {
  const int count = 3000;
  std::vector<ArcMember> members;
  for (int i = 0; i < count; ++i) members.push_back(Stored("M" + std::to_string(i), TextBytes(12 + i % 7, i)));
  const Bytes archive = ArchiveBytes(members);
  for (const char* threads : {"0", "1"}) {
    SCOPED_TRACE(std::string("KELPO_THREADS=") + threads);
    const std::string dir = MakeTempDirectory();
    const std::wstring out = Wide(dir + "\\out");
    std::atomic<bool> stop{false}, tried{false}, moved{false}, lastThere{false};
    std::thread mover([&] {
      const std::wstring early = out + L"\\M200";
      while (!stop && GetFileAttributesW(early.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(0);
      if (stop) return;
      lastThere = GetFileAttributesW((out + L"\\M" + std::to_wstring(count - 1)).c_str()) != INVALID_FILE_ATTRIBUTES;
      moved = MoveFileExW(out.c_str(), (out + L".orig").c_str(), 0) != 0;
      tried = true;
    });
    KelpoRun run;
    run.args = {"-q", "-d", "out", "TEST.ARC"};
    run.files = {{"TEST.ARC", archive}};
    run.environment["KELPO_THREADS"] = threads;
    KelpoResult r = RunKelpoIn(dir, run);
    stop = true;
    mover.join();
    ASSERT_TRUE(tried);
    ASSERT_FALSE(lastThere) << "the run ended before the move; the race was not run";
    EXPECT_FALSE(moved);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Entry> entries = ListEntries(dir + "\\out");
    EXPECT_EQ(entries.size(), static_cast<size_t>(count));
    RemoveTree(dir);
  }
}

TEST(WindowsRun, AnArchivePipedOnStandardInputIsReadWithoutSeeking) {
  // A member longer than the reader's buffer, so that listing must skip it
  // by reading.
  const Bytes big = RandomBytes(300000, 3);
  const Bytes archive = ArchiveBytes({Stored("BIG.DAT", big), Stored("SMALL.TXT", "small")});
  KelpoResult listed = Kelpo({"-l", "-"}, {}, archive);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("SMALL.TXT"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("2 members"), std::string::npos) << listed.out;
  KelpoResult piped = Kelpo({"-p", "-", "SMALL.TXT"}, {}, archive);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "small");
  KelpoResult tested = Kelpo({"-t", "-"}, {}, archive);
  EXPECT_EQ(OneSpace(tested.out), "Archive: -\nBIG.DAT OK\nSMALL.TXT OK\nNo errors in 2 members of -\n");
}

TEST(WindowsRun, TheWorkerThreadsAndTheWriterThreadLeaveWhatTheRunAloneLeaves) {
  // Small stored members for the workers, and one of 5 MiB for the writer
  // thread, with a device name among them that the workers must not take.
  std::vector<ArcMember> members;
  for (int i = 0; i < 40; ++i) {
    std::string name(1, 'F');
    name += std::to_string(i);
    name += ".TXT";
    members.push_back(Stored(name, TextBytes(100 + i, i)));
  }
  members.push_back(Stored("PRN.TXT", "printer"));
  members.push_back(Stored("BIG.DAT", RandomBytes(5 << 20, 9)));
  members.push_back(Stored("LAST.TXT", "last"));
  const Bytes archive = ArchiveBytes(members);
  std::map<std::string, Bytes> want = Decoded(archive);
  want.erase("PRN.TXT");
  want["_PRN.TXT"] = "printer";
  want["TEST.ARC"] = archive;
  for (const char* threads : {"0", "1"}) {
    for (const Args& args : {Args{"TEST.ARC"}, Args{"-q", "TEST.ARC"}}) {
      KelpoRun run;
      run.args = args;
      run.environment["KELPO_THREADS"] = threads;
      KelpoResult r = RunOnArchive(archive, run);
      EXPECT_EQ(r.status, 0) << threads << r.err;
      EXPECT_TRUE(r.files == want) << "KELPO_THREADS=" << threads << " " << args.size();
      if (args.size() == 1) {
        EXPECT_NE(r.out.find("Extracting: F39.TXT\nExtracting: PRN.TXT\nWriting PRN.TXT as _PRN.TXT"),
                  std::string::npos);
      }
    }
  }
}

TEST(WindowsRun, ArchivePathsMayUseBackslashes) {
  std::string dir = MakeTempDirectory();
  ASSERT_TRUE(CreateDirectoryW(Wide(dir + "\\old.disks").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Wide(dir + "\\work").c_str(), nullptr));
  WriteFileBytes(dir + "\\old.disks\\DOCS.ARC", ArchiveBytes({Stored("READ.ME", "docs")}));
  KelpoRun run;
  // ".ARC" is added since the last component holds no ".", and the name is
  // found in the directory of the path.
  run.args = {"..\\old.disks\\docs"};
  KelpoResult classic = RunKelpoIn(dir + "\\work", run);
  EXPECT_EQ(classic.status, 0) << classic.out;
  EXPECT_EQ(classic.files["READ.ME"], "docs");
  run.args = {"-tq", "..\\old.disks\\*.arc"};
  KelpoResult pattern = RunKelpoIn(dir + "\\work", run);
  EXPECT_EQ(pattern.status, 0) << pattern.err;
  EXPECT_EQ(OneSpace(pattern.out), "");
  RemoveTree(dir);
}

TEST(WindowsRun, ACommandLinePathKeepsCharactersBeyondTheAnsiCodePage) {
  // Greek capital omega and a CJK ideograph: no ANSI code page holds both.
  const std::string name = "\xCE\xA9-\xE6\xBC\xA2.ARC";
  KelpoResult r = Kelpo({"-t", name}, {{name, ArchiveBytes({Stored("A.TXT", "a")})}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(OneSpace(r.out), "Archive: " + name + "\nA.TXT OK\nNo errors in 1 member of " + name + "\n");
}

using Tree = std::map<std::string, Bytes>;

// Places each file of `files`, by a path with "/" below `dir`, making the
// folders on its way.
void PlaceTree(const std::string& dir, const Tree& files) {
  for (const auto& [path, data] : files) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      CreateDirectoryW(Wide(dir + "\\" + path.substr(0, slash)).c_str(), nullptr);
    }
    WriteFileBytes(dir + "\\" + path, data);
  }
}

// Every regular file below `dir`, by its path with "/" relative to it.
Tree ReadTree(const std::string& dir, const std::string& below = "") {
  Tree tree;
  for (const Entry& entry : ListEntries(below.empty() ? dir : dir + "\\" + below)) {
    const std::string path = below.empty() ? entry.name : below + "/" + entry.name;
    if (entry.directory) {
      Tree inner = ReadTree(dir, path);
      tree.insert(inner.begin(), inner.end());
    } else if (!entry.link) {
      std::string windows = path;
      for (char& c : windows) {
        if (c == '/') c = '\\';
      }
      tree[path] = ReadFileBytes(dir + "\\" + windows);
    }
  }
  return tree;
}

const Bytes Pac = ArchiveBytes({Stored("PAC.EXE", "pacman"), Stored("FILE_ID.DIZ", "a game")});
const Bytes Zip = ArchiveBytes({Stored("ZIP.COM", "zipper"), Stored("NUL.TXT", "not the null device")});
const Bytes Doc = ArchiveBytes({Stored("READ.ME", "read me")});
// A shareware CD: archives under several extensions and none, and a text file.
const Tree Cd = {{"CD/GAMES/PAC.ARC", Pac}, {"CD/GAMES/README.TXT", "just text"}, {"CD/TOOLS/ZIP", Zip},
                 {"CD/DOCS.PAK", Doc}};
// -q: the summary alone.
const Bytes TestedCd =
    "Summary: 3 archives (3 sound, 0 damaged, 1 not an archive), 5 members (5 sound, 0 failed, 0 skipped)\n";

struct WalkCase {
  const char* desc;
  Args args;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.desc; }
class WindowsWalk : public ::testing::TestWithParam<WalkCase> {};

// The walk finds the archives by their content, in the order of their
// paths, and reports them as the Linux program does, on one thread or on
// several.
TEST_P(WindowsWalk, TestsEveryArchiveOfAFolder) {
  std::string dir = MakeTempDirectory();
  PlaceTree(dir, Cd);
  KelpoRun run;
  run.args = GetParam().args;
  KelpoResult r = RunKelpoIn(dir, run);
  EXPECT_EQ(r.out, TestedCd);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadTree(dir), Cd);
  RemoveTree(dir);
}

const WalkCase WalkCases[] = {
    {"one job", {"-rtq", "CD"}},
    {"two jobs", {"-rtq", "-j", "2", "CD"}},
    {"a job per core", {"-rtq", "-j", "0", "CD"}},
};
INSTANTIATE_TEST_SUITE_P(Jobs, WindowsWalk, ::testing::ValuesIn(WalkCases), CaseName());

TEST(WindowsRun, AWalkExtractsEachArchiveIntoAFolderThatKeepsItsPath) {
  std::string dir = MakeTempDirectory();
  PlaceTree(dir, Cd);
  KelpoRun run;
  run.args = {"-rq", "-d", "out", "CD"};
  KelpoResult r = RunKelpoIn(dir, run);
  EXPECT_EQ(r.out,
            "Summary: 3 archives (3 sound, 0 damaged, 1 not an archive), 5 members (5 sound, 0 failed, 0 skipped)\n");
  EXPECT_EQ(r.err, "kelpo: CD/TOOLS/ZIP: NUL.TXT: written as _NUL.TXT: Windows cannot keep its name\n");
  EXPECT_EQ(r.status, 0);
  Tree want = Cd;
  want.insert({{"out/DOCS/READ.ME", "read me"},
               {"out/GAMES/PAC/PAC.EXE", "pacman"},
               {"out/GAMES/PAC/FILE_ID.DIZ", "a game"},
               {"out/TOOLS/ZIP/ZIP.COM", "zipper"},
               {"out/TOOLS/ZIP/_NUL.TXT", "not the null device"}});
  EXPECT_EQ(ReadTree(dir), want);
  RemoveTree(dir);
}

TEST(WindowsRun, SeveralArchivesGoEachIntoAFolderAndATakenNameGetsASuffix) {
  std::string dir = MakeTempDirectory();
  // B is a file already: B.ARC's folder becomes B (2), and the run says so.
  // An option makes it the modern run; the program expands the pattern.
  PlaceTree(dir, {{"A.ARC", Doc}, {"B.ARC", Pac}, {"B", "a file"}});
  KelpoRun run;
  run.args = {"-o", "*.arc"};
  KelpoResult r = RunKelpoIn(dir, run);
  EXPECT_EQ(r.out,
            "Folder B (2) for B.ARC, as B is taken\nArchive: A.ARC\nExtracting: READ.ME\nArchive: B.ARC\n"
            "Extracting: PAC.EXE\nExtracting: FILE_ID.DIZ\n"
            "Summary: 2 archives (2 sound, 0 damaged, 0 not archives), 3 members (3 sound, 0 failed, 0 skipped)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadTree(dir), (Tree{{"A.ARC", Doc},
                                 {"B.ARC", Pac},
                                 {"B", "a file"},
                                 {"A/READ.ME", "read me"},
                                 {"B (2)/PAC.EXE", "pacman"},
                                 {"B (2)/FILE_ID.DIZ", "a game"}}));
  RemoveTree(dir);
}

// Two archives whose folders' names differ only in case, which a Windows
// file system takes for one folder, worked on at once by two walkers: the
// second gets a folder of its own, as one walker gives it, and neither's
// README.TXT replaces the other's.
struct CaseTwins {
  const char* desc;
  std::string first, second;  // the archives' paths; the folder names follow
  std::string folder, twin;   // the folders of each
};
void PrintTo(const CaseTwins& c, std::ostream* os) { *os << c.desc; }
class WindowsCaseTwinFolders : public ::testing::TestWithParam<CaseTwins> {};

TEST_P(WindowsCaseTwinFolders, GetAFolderEachWhetherOneWalkerOrTwo) {
  const CaseTwins& c = GetParam();
  const Bytes first = ArchiveBytes({Stored("README.TXT", "first")});
  const Bytes second = ArchiveBytes({Stored("README.TXT", "second")});
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::string dir = MakeTempDirectory();
    PlaceTree(dir, {{c.first, first}, {c.second, second}});
    KelpoRun run;
    run.args = {"-r", "-j", jobs, "-d", "o", c.first, c.second};
    KelpoResult r = RunKelpoIn(dir, run);
    EXPECT_EQ(r.out, "Folder o/" + c.twin + " for " + c.second + ", as o/" + c.twin.substr(0, c.twin.find(" (")) +
                         " is taken\nArchive: " + c.first + "\nExtracting: README.TXT\nArchive: " + c.second +
                         "\nExtracting: README.TXT\nSummary: 2 archives (2 sound, 0 damaged, 0 not archives), 2 "
                         "members (2 sound, 0 failed, 0 skipped)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadTree(dir), (Tree{{c.first, first},
                                   {c.second, second},
                                   {"o/" + c.folder + "/README.TXT", "first"},
                                   {"o/" + c.twin + "/README.TXT", "second"}}));
    RemoveTree(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsCaseTwinFolders,
    ::testing::Values(CaseTwins{"names that differ in a to z", "x/PAC.ARC", "y/pac.arc", "PAC", "pac (2)"},
                      CaseTwins{"names that differ in a letter beyond a to z", "x/\xC3\x84PFEL.ARC",
                                "y/\xC3\xA4pfel.arc", "\xC3\x84PFEL", "\xC3\xA4pfel (2)"}),
    CaseName());

}  // namespace
