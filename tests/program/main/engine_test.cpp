// The engine in process, heard through a voice that writes down every event:
// which events a walk makes, in which order, in the modes that write no file,
// and where the files of an extraction go.
#include "program/main/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "program/host/host.h"
#include "program/main/modern_fixtures.h"
#include "program/main/member_selection.h"
#include "program/main/run_files.h"
#include "support/salvage_fixtures.h"

namespace {

using namespace modern;

const char* StepName(Step step) {
  switch (step) {
    case Step::Skip:
      return "skip";
    case Step::Decode:
      return "decode";
    case Step::Finish:
      return "finish";
    case Step::Create:
      return "create";
    case Step::Close:
      return "close";
    case Step::Method:
      return "method";
    case Step::Overlap:
      return "overlap";
    case Step::PassedOver:
      return "passed-over";
    case Step::MarkerDamaged:
      return "marker-damaged";
    case Step::InsideMember:
      return "inside-member";
    case Step::Carry:
      return "carry";
    case Step::CloseArchive:
      return "close-archive";
    case Step::Folder:
      return "folder";
  }
  return "?";
}

const char* HowName(ArchiveEnd::How how) {
  switch (how) {
    case ArchiveEnd::How::NotRead:
      return "not-read";
    case ArchiveEnd::How::Chain:
      return "chain";
    case ArchiveEnd::How::Stopped:
      return "stopped";
    case ArchiveEnd::How::OutputFailed:
      return "output-failed";
    case ArchiveEnd::How::Salvaged:
      return "salvaged";
  }
  return "?";
}

// Writes each event down as one short line.
class RecordingVoice : public Voice {
 public:
  std::vector<std::string> events;

  void ArchiveBegins(const ArchiveToOpen&, int openError) override {
    events.push_back(openError == 0 ? "begins" : "begins, not opened");
  }
  void MemberBegins(const kelpo::MemberHeader& h) override { events.push_back("shown " + Name(h)); }
  Answer AskOverwrite(const kelpo::MemberHeader& h, const MemberFile&) override {
    events.push_back("asked " + Name(h));
    return {};
  }
  void FileMade(const kelpo::MemberHeader&, const MemberFile&, uint64_t) override {}
  void MemberSkipped(const kelpo::MemberHeader& h, Skipped) override { events.push_back("skipped " + Name(h)); }
  void MemberRenamed(const kelpo::MemberHeader& h, const MemberFile& file, Renamed) override {
    events.push_back("renamed " + Name(h) + " as " + file.name);
  }
  void ProblemMet(const Problem& p) override {
    std::string event = "problem ";
    event.append(StepName(p.step)).append(" ").append(kelpo::Describe(p.status.outcome));
    if (p.member != nullptr) event.append(" ").append(p.member->Name());
    events.push_back(event);
  }
  void MemberVerdict(const kelpo::MemberHeader& h, Verdict v) override {
    static const char* const Words[] = {"ok", "crc", "damaged", "unsupported"};
    events.push_back("verdict " + Name(h) + " " + Words[static_cast<int>(v)]);
  }
  void ArchiveEnds(const ArchiveEnd& e) override {
    events.push_back(std::string("ends ") + HowName(e.how) + " " + kelpo::Describe(e.status.outcome) + ", " +
                     std::to_string(e.members) + " members");
  }

 private:
  static std::string Name(const kelpo::MemberHeader& h) { return std::string(h.Name()); }
};

struct EventCase {
  const char* desc;
  RunMode mode;
  std::vector<std::string> patterns;
  Bytes archive;
  std::vector<std::string> events;
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.desc; }

std::vector<EventCase> EventCases() {
  const std::string sound = kelpo::Describe(kelpo::Outcome::EndOfArchive);
  const std::string crc = kelpo::Describe(kelpo::Outcome::CrcMismatch);
  const std::string tree = kelpo::Describe(kelpo::Outcome::InvalidTree);
  const std::string unknown = kelpo::Describe(kelpo::Outcome::UnknownMethod);
  const std::string missing = kelpo::Describe(kelpo::Outcome::MissingMarker);
  const std::string ends = kelpo::Describe(kelpo::Outcome::MemberEndsEarly);
  Bytes cut = ArchiveBytes({Stored("A.TXT", "first"), Stored("B.TXT", "second")}, Ending::None);
  cut.resize(cut.size() - 3);
  return {
      {"a sound archive tested",
       RunMode::Test,
       {},
       ArchiveBytes({Stored("A.TXT", "first"), Stored("B.TXT", "second")}),
       {"begins", "shown A.TXT", "verdict A.TXT ok", "shown B.TXT", "verdict B.TXT ok",
        "ends chain " + sound + ", 2 members"}},
      {"a listing shows every member and decodes none",
       RunMode::List,
       {},
       ArchiveBytes({Damaged(Damage::Crc, "A.TXT").member, Unsupported("B.TXT")}),
       {"begins", "shown A.TXT", "shown B.TXT", "ends chain " + sound + ", 2 members"}},
      {"damage is told before the verdict, and the walk goes on",
       RunMode::Test,
       {},
       ArchiveBytes({Damaged(Damage::Crc, "A.TXT").member, Damaged(Damage::InvalidTree, "B.TXT").member,
                     Stored("C.TXT", "last")}),
       {"begins", "shown A.TXT", "problem decode " + crc + " A.TXT", "verdict A.TXT crc", "shown B.TXT",
        "problem decode " + tree + " B.TXT", "verdict B.TXT damaged", "shown C.TXT", "verdict C.TXT ok",
        "ends chain " + sound + ", 3 members"}},
      {"a method that cannot be unpacked is not shown, but told and judged",
       RunMode::Test,
       {},
       ArchiveBytes({Unsupported("A.TXT"), Stored("B.TXT", "b")}),
       {"begins", "problem method " + unknown + " A.TXT", "verdict A.TXT unsupported", "shown B.TXT",
        "verdict B.TXT ok", "ends chain " + sound + ", 2 members"}},
      {"members no pattern selects make no event",
       RunMode::Test,
       {"B*"},
       ArchiveBytes({Stored("A.TXT", "a"), Stored("B.TXT", "b"), Stored("C.TXT", "c")}),
       {"begins", "shown B.TXT", "verdict B.TXT ok", "ends chain " + sound + ", 1 members"}},
      {"a broken chain ends the archive with what NextHeader gave",
       RunMode::Test,
       {},
       ArchiveBytes({Stored("A.TXT", "a")}, Ending::None, "garbage"),
       {"begins", "shown A.TXT", "verdict A.TXT ok", "ends chain " + missing + ", 1 members"}},
      {"a member the end of the file cuts off is damage once it is finished",
       RunMode::Test,
       {},
       cut,
       {"begins", "shown A.TXT", "verdict A.TXT ok", "shown B.TXT", "problem decode " + ends + " B.TXT",
        "verdict B.TXT damaged", "ends chain " + ends + ", 2 members"}},
  };
}

class EngineEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(EngineEvents, ComeInTheOrderTheConsoleShowsThem) {
  const EventCase& c = GetParam();
  std::string dir = MakeTempDirectory();
  WriteFileBytes(dir + "/TEST.ARC", c.archive);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  EngineOptions options;
  options.mode = c.mode;
  options.cutShortIsDamage = true;
  ModernRun run;
  run.members = c.patterns;
  MemberSelection selection(run);
  options.selection = &selection;
  RecordingVoice voice;
  {
    Engine engine(options, reader, voice);
    engine.Walk({dir + "/TEST.ARC", "TEST.ARC", false});
  }
  RemoveTree(dir);
  EXPECT_EQ(voice.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(Table, EngineEvents, ::testing::ValuesIn(EventCases()), CaseName());

// An archive that cannot be opened makes one event, and nothing is walked.
TEST(EngineEvents, AMissingArchiveOnlyBegins) {
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  EngineOptions options;
  RecordingVoice voice;
  Engine engine(options, reader, voice);
  engine.Walk({"/nonexistent/TEST.ARC", "TEST.ARC", false});
  EXPECT_EQ(voice.events, std::vector<std::string>{"begins, not opened"});
}

// The salvage walk tells what it found of a member before the member is
// shown: a damaged marker, a header inside the member before; and a member
// whose first bytes repeat an unknown member's last literal is judged
// damaged, after the problem that says why and with no CRC problem.
struct SalvageEventCase {
  const char* desc;
  Bytes file;
  std::vector<std::string> events;
};
void PrintTo(const SalvageEventCase& c, std::ostream* os) { *os << c.desc; }

std::vector<SalvageEventCase> SalvageEventCases() {
  const std::string none = kelpo::Describe(kelpo::Outcome::Ok);
  Bytes marker = ArchiveBytes({EndsInQ(), Stored("B.TXT", "second")});
  marker[0] = '\0';
  return {
      {"a member found with a damaged marker", marker,
       {"begins", "problem marker-damaged " + none + " PACKED.Q", "shown PACKED.Q", "verdict PACKED.Q ok",
        "shown B.TXT", "verdict B.TXT ok", "ends salvaged " + none + ", 2 members"}},
      {"a member behind a stub whose data begins with a run", ComStub() + ArchiveBytes({RunFirst()}),
       {"begins", "problem passed-over " + none, "shown RUNFIRST.TXT", "problem carry " + none + " RUNFIRST.TXT",
        "verdict RUNFIRST.TXT damaged", "ends salvaged " + none + ", 1 members"}},
      {"the same member where the chain puts it, after the member it repeats", ArchiveBytes({EndsInQ(), RunFirst()}),
       {"begins", "shown PACKED.Q", "verdict PACKED.Q ok", "shown RUNFIRST.TXT", "verdict RUNFIRST.TXT ok",
        "ends salvaged " + none + ", 2 members"}},
  };
}

class SalvageEvents : public ::testing::TestWithParam<SalvageEventCase> {};

TEST_P(SalvageEvents, ComeBeforeTheMemberTheyConcern) {
  const SalvageEventCase& c = GetParam();
  std::string dir = MakeTempDirectory();
  WriteFileBytes(dir + "/TEST.ARC", c.file);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  EngineOptions options;
  options.mode = RunMode::Test;
  options.salvage = true;
  RecordingVoice voice;
  {
    Engine engine(options, reader, voice);
    engine.Walk({dir + "/TEST.ARC", "TEST.ARC", false});
  }
  RemoveTree(dir);
  EXPECT_EQ(voice.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(Table, SalvageEvents, ::testing::ValuesIn(SalvageEventCases()), CaseName());

// One engine walks a run's archives: a file that an earlier archive of the
// run made is never replaced, -o or not; an archive's folder is made when
// its first file is about to be, and held, so that a link put in its way
// is refused rather than followed; an archive that writes no file leaves
// no folder.
TEST(EngineFiles, AFileOfThisRunIsNeverReplacedAndAFolderIsMadeAsItsFirstFileIs) {
  std::string dir = MakeTempDirectory();
  ASSERT_EQ(mkdir((dir + "/out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0755), 0);
  WriteFileBytes(dir + "/out/B", "there before the run");
  WriteFileBytes(dir + "/ONE.ARC", ArchiveBytes({Stored("A", "one"), Stored("B", "b")}));
  WriteFileBytes(dir + "/TWO.ARC", ArchiveBytes({Stored("A", "two"), Stored("B", "b again")}));
  WriteFileBytes(dir + "/THREE.ARC", ArchiveBytes({Stored("C", "three")}));
  WriteFileBytes(dir + "/NONE.ARC", ArchiveBytes({Stored("D", "d")}));
  WriteFileBytes(dir + "/FOUR.ARC", ArchiveBytes({Stored("E", "four")}));
  ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), (dir + "/out/FOUR").c_str()), 0);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  EngineOptions options;
  options.mode = RunMode::Extract;
  options.directory = dir + "/out";
  options.overwrite = OverwritePolicy::Always;
  options.renameTakenNames = true;
  MemberSelection none(ModernRun{.members = {"X*"}});
  RecordingVoice voice;
  {
    Engine engine(options, reader, voice);
    engine.Walk({dir + "/ONE.ARC", "ONE.ARC", false});
    engine.Walk({dir + "/TWO.ARC", "TWO.ARC", false});
    ArchiveToOpen three{dir + "/THREE.ARC", "THREE.ARC", false, dir + "/out/GAMES/THREE", "GAMES/THREE"};
    engine.Walk(three);
    const std::vector<std::string>& e = voice.events;
    EXPECT_EQ(std::count(e.begin(), e.end(), "renamed A as A (2)"), 1);
    EXPECT_EQ(std::count(e.begin(), e.end(), "renamed B as B (2)"), 1);
    ArchiveToOpen four{dir + "/FOUR.ARC", "FOUR.ARC", false, dir + "/out/FOUR", "FOUR"};
    voice.events.clear();
    engine.Walk(four);
    EXPECT_EQ(voice.events, (std::vector<std::string>{"begins", "shown E", std::string("problem folder ") +
                                                                    kelpo::Describe(kelpo::Outcome::WriteFailed) + " E",
                                                      "ends stopped " + std::string(kelpo::Describe(kelpo::Outcome::Ok)) +
                                                          ", 1 members"}));
  }
  {
    // Its one member not selected: no file, and no folder either.
    EngineOptions chosen = options;
    chosen.selection = &none;
    Engine engine(chosen, reader, voice);
    ArchiveToOpen nothing{dir + "/NONE.ARC", "NONE.ARC", false, dir + "/out/SOME/NONE", "SOME/NONE"};
    engine.Walk(nothing);
  }
  EXPECT_EQ(ReadFileBytes(dir + "/out/A"), "one");
  EXPECT_EQ(ReadFileBytes(dir + "/out/A (2)"), "two");
  // Replaced by -o, being there before the run; then kept from TWO.ARC's B.
  EXPECT_EQ(ReadFileBytes(dir + "/out/B"), "b");
  EXPECT_EQ(ReadFileBytes(dir + "/out/B (2)"), "b again");
  EXPECT_EQ(ReadFileBytes(dir + "/out/GAMES/THREE/C"), "three");
  EXPECT_EQ(NamesIn(dir + "/elsewhere"), std::set<std::string>{});
  EXPECT_EQ(NamesIn(dir + "/out"), (std::set<std::string>{"A", "A (2)", "B", "B (2)", "FOUR", "GAMES"}));
  RemoveTree(dir);
}

// Two archives whose folders are one directory under two names ("X" and
// "X/." here; on Windows, names that differ in case, or a short name of a
// long one), walked by two engines that share the run's registry as the
// walkers of -j do: the first takes the folder, the second's is refused
// with a problem, so that neither writes over the other's files.
TEST(EngineFiles, TwoArchivesOfARunNeverShareAFolderUnderTwoNames) {
  std::string dir = MakeTempDirectory();
  ASSERT_EQ(mkdir((dir + "/out").c_str(), 0755), 0);
  WriteFileBytes(dir + "/ONE.ARC", ArchiveBytes({Stored("A", "one")}));
  WriteFileBytes(dir + "/TWO.ARC", ArchiveBytes({Stored("A", "two")}));
  WriteFileBytes(dir + "/THREE.ARC", ArchiveBytes({Stored("A", "three")}));
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  RunFiles made;
  EngineOptions options;
  options.mode = RunMode::Extract;
  options.directory = dir + "/out";
  options.overwrite = OverwritePolicy::Always;
  options.renameTakenNames = true;
  options.runFiles = &made;
  RecordingVoice first, second;
  const ArchiveToOpen one{dir + "/ONE.ARC", "ONE.ARC", false, dir + "/out/X", "X"};
  const ArchiveToOpen two{dir + "/TWO.ARC", "TWO.ARC", false, dir + "/out/X/.", "X/."};
  const ArchiveToOpen three{dir + "/THREE.ARC", "THREE.ARC", false, dir + "/out/Y", "Y"};
  {
    Engine engine(options, reader, first);
    engine.Walk(one);
  }
  {
    Engine engine(options, reader, second);
    engine.Walk(two);
    engine.Walk(three);
  }
  const std::string refused = std::string("problem folder ") + kelpo::Describe(kelpo::Outcome::WriteFailed) + " A";
  EXPECT_EQ(std::count(first.events.begin(), first.events.end(), refused), 0);
  EXPECT_EQ(std::count(second.events.begin(), second.events.end(), refused), 1);
  EXPECT_EQ(NamesIn(dir + "/out/X"), std::set<std::string>{"A"});
  EXPECT_EQ(ReadFileBytes(dir + "/out/X/A"), "one");
  // An archive after the refused one has its folder as ever.
  EXPECT_EQ(ReadFileBytes(dir + "/out/Y/A"), "three");
  RemoveTree(dir);
}

// The registry under walkers at once: of several that make one name, or
// take one folder, exactly one does.
TEST(RunFilesRegistry, OneWalkerAloneTakesEachNameAndEachFolder) {
  RunFiles made;
  constexpr int Walkers = 8, Names = 500;
  std::vector<int> tookName(Names, 0), tookFolder(Names, 0);
  std::mutex counts;
  std::vector<std::thread> walkers;
  for (int w = 0; w < Walkers; ++w) {
    walkers.emplace_back([&, w] {
      for (int n = 0; n < Names; ++n) {
        const bool name = made.Add("out/F" + std::to_string(n) + "/README.TXT");
        const bool folder = made.ClaimFolder({1, static_cast<uint64_t>(n)}, &tookFolder[(n + w) % Names]);
        std::lock_guard<std::mutex> lock(counts);
        tookName[n] += name;
        tookFolder[n] += folder;
      }
    });
  }
  for (std::thread& t : walkers) t.join();
  EXPECT_EQ(tookName, std::vector<int>(Names, 1));
  EXPECT_EQ(tookFolder, std::vector<int>(Names, 1));
  EXPECT_TRUE(made.Has("out/F7/README.TXT"));
  EXPECT_FALSE(made.Has("out/F7/OTHER.TXT"));
  // A folder let go of, once removed, may be taken by another archive.
  made.ReleaseFolder({1, 7});
  EXPECT_TRUE(made.ClaimFolder({1, 7}, &made));
}

}  // namespace
