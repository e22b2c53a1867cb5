// The library's own walk: the events a caller hears, the verdicts it
// decides, the same for the program, the page's code and the library; a
// member read on its own gives the bytes a whole walk gives; and the
// pulling reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "kelpo/kelpo.h"
#include "program/main/engine.h"
#include "page_walk.h"
#include "support/arc_writer.h"
#include "support/case_name.h"
#include "support/library_walk.h"
#include "support/lzw_encoder.h"
#include "support/python_tool.h"
#include "support/run_kelpo.h"
#include "support/salvage_fixtures.h"

using namespace std::string_literals;

namespace {

// What a walk came to, as lines: every member with its verdict, every
// stretch passed over, and the end, in the words of the program's JSON.
struct Heard {
  std::vector<std::string> lines;
  std::string end;
  std::string error;
};

const char* EndWord(const kelpo::ArchiveEnd& e) {
  using How = kelpo::ArchiveEnd::How;
  switch (e.how) {
    case How::Marker:
      return "marker";
    case How::EndOfFile:
      return "end-of-file";
    default:
      return "damaged";
  }
}

Heard LibraryWalk(const Bytes& file, bool salvage) {
  kelpo::WalkOptions options;
  options.salvage = salvage;
  const ListenedWalk walk = ListenToWalk(file, options);
  Heard heard;
  // In the order the walk met them.
  size_t member = 0, stretch = 0;
  for (const std::string& event : walk.events) {
    if (event.rfind("ends ", 0) == 0) {
      const kelpo::MemberResult& r = walk.members[member++];
      if (r.overBudget) continue;
      heard.lines.push_back("member " + std::string(r.header.Name()) + " " + kelpo::VerdictWord(r.verdict) + " " +
                            std::to_string(r.header.offset));
    } else if (event.rfind("passed ", 0) == 0) {
      const kelpo::Stretch& s = walk.stretches[stretch++];
      heard.lines.push_back("skipped " + std::to_string(s.offset) + " " + std::to_string(s.length));
    }
  }
  heard.end = EndWord(walk.end);
  heard.error = walk.end.reason;
  return heard;
}

class PageRecorder : public page::WalkListener {
 public:
  void Member(const page::MemberReport& m) override {
    heard.lines.push_back("member " + std::string(m.header.Name()) + " " + kelpo::VerdictWord(m.verdict) + " " +
                          std::to_string(m.header.offset));
  }
  void PassedOver(uint64_t offset, uint64_t length, bool) override {
    heard.lines.push_back("skipped " + std::to_string(offset) + " " + std::to_string(length));
  }
  void Problem(const std::string&) override {}
  void Progress(uint64_t) override {}
  Heard heard;
};

Heard PageWalk(const Bytes& file, bool salvage) {
  PageRecorder recorder;
  page::WalkEnd end = page::Walk(file, salvage, recorder);
  recorder.heard.end = end.end;
  recorder.heard.error = end.error;
  return recorder.heard;
}

// The program's engine in process, testing every member: each verdict it
// tells its voice, the stretches it passed over, and the end it reports.
class EngineRecorder : public Voice {
 public:
  void ArchiveBegins(const ArchiveToOpen&, int) override {}
  void MemberBegins(const kelpo::MemberHeader&) override {}
  Answer AskOverwrite(const kelpo::MemberHeader&, const MemberFile&) override { return {}; }
  void FileMade(const kelpo::MemberHeader&, const MemberFile&, uint64_t) override {}
  void MemberSkipped(const kelpo::MemberHeader&, Skipped) override {}
  void MemberRenamed(const kelpo::MemberHeader&, const MemberFile&, Renamed) override {}
  void ProblemMet(const Problem&) override {}
  void MemberVerdict(const kelpo::MemberHeader& h, Verdict v) override {
    heard.lines.push_back("member " + std::string(h.Name()) + " " + kelpo::VerdictWord(v) + " " +
                          std::to_string(h.offset));
  }
  void ArchiveEnds(const ::ArchiveEnd& e) override {
    for (const auto& [offset, length] : e.skipped) {
      heard.lines.push_back("skipped " + std::to_string(offset) + " " + std::to_string(length));
    }
    using How = ::ArchiveEnd::How;
    using Found = ::ArchiveEnd::Found;
    if (e.how == How::Salvaged) {
      heard.end = e.found == Found::Marker ? "marker" : e.found == Found::EndOfFile ? "end-of-file" : "damaged";
    } else if (e.how == How::Chain && e.reason.empty()) {
      heard.end = e.endMarkerSeen ? "marker" : "end-of-file";
    } else {
      heard.end = "damaged";
    }
    heard.error = e.reason;
  }
  Heard heard;
};

Heard EngineWalk(const Bytes& file, bool salvage) {
  const std::string dir = MakeTempDirectory();
  WriteFileBytes(dir + "/TEST.ARC", file);
  kelpo::ArchiveReader reader;
  EXPECT_TRUE(reader.Allocated());
  EngineOptions options;
  options.mode = RunMode::Test;
  options.salvage = salvage;
  options.cutShortIsDamage = !salvage;
  EngineRecorder voice;
  {
    Engine engine(options, reader, voice);
    engine.Walk({dir + "/TEST.ARC", "TEST.ARC", false});
  }
  RemoveTree(dir);
  return voice.heard;
}

std::string Lines(const Heard& h) {
  std::string all;
  for (const std::string& line : h.lines) all += line + "\n";
  return all + "end " + h.end + "\n";
}

// The JSON report of `kelpo --json -t` (with -s for salvage), as the same
// lines.
const char* const JsonLines =
    "import json, sys\n"
    "d = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
    "for a in d['archives']:\n"
    "    for m in a['members']:\n"
    "        print('member', m['name'], m.get('status', '-'), m['offset'])\n"
    "    for s in a.get('skipped', []):\n"
    "        print('skipped', s['offset'], s['length'])\n"
    "    print('end', a['end'])\n";

// Members first, then stretches, as the program's report orders them.
std::string ReportOrder(const Heard& h) {
  std::string members, stretches;
  for (const std::string& line : h.lines) (line.rfind("member", 0) == 0 ? members : stretches) += line + "\n";
  return members + stretches + "end " + h.end + "\n";
}

// An archive of the chain walk, damaged or odd.
struct ChainCase {
  std::string desc;
  Bytes file;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.desc; }

std::vector<ChainCase> ChainCases() {
  const Bytes text = TextBytes(3000, 5);
  const ArcMember a = Member(3, "A.TXT", text, PackRle90(text));
  const ArcMember b = Stored("B.TXT", "hello, world\n");
  ArcMember badCrc = Stored("C.TXT", "some bytes");
  badCrc.crc ^= 0x5555;
  ArcMember unknown = Stored("D.BIN", "abc");
  unknown.method = 12;
  const Bytes two = ArchiveBytes({a, b});
  ArcMember cutShort = Stored("CUT.TXT", "all of it");
  cutShort.packedSize += 100;
  // 257 nodes: one more than a tree of 256 symbols and the end can need.
  const ArcMember squeezedTree = Member(4, "TREE.SQ", "", Le16(257) + Bytes(4 * 257, '\xFF') + Bytes(1, '\0'));
  const ArcMember wide = Member(8, "WIDE.TXT", "abc", "\x0D" + PackDynamicCodes({'a', 'b', 'c'}, 12));
  const Bytes cutHeader = ArchiveBytes({a}, Ending::None) + HeaderBytes(b).substr(0, 10);
  return {
      {"a sound archive", two},
      {"a member that fails its CRC check", ArchiveBytes({a, badCrc, b})},
      {"a method this version cannot unpack", ArchiveBytes({unknown, b})},
      {"no end marker", ArchiveBytes({a, b}, Ending::None)},
      {"the file ends inside the last member's data", two.substr(0, two.size() - 6)},
      {"the file ends inside a header", cutHeader},
      {"garbage where the next header belongs", ArchiveBytes({a}, Ending::None) + "garbage after it"},
      {"not an archive", "just some text, no archive at all"},
      {"an empty file", ""},
      {"a lone end marker", "\x1a\x00"s},
      {"a member cut short whose bytes make its CRC", ArchiveBytes({a, cutShort}, Ending::None)},
      {"damaged data, then a sound member", ArchiveBytes({squeezedTree, b})},
      {"a method 8 member of 13-bit codes, then a sound member", ArchiveBytes({wide, b})},
  };
}

class WalkVerdicts : public NeedsPython, public ::testing::WithParamInterface<ChainCase> {};

// One table walked four ways: the program's -t, its engine in process, the
// page's walk built natively, and the library's walk; all give the same
// members, verdicts and end.
TEST_P(WalkVerdicts, ProgramPageAndLibraryAgree) {
  const ChainCase& c = GetParam();
  const Heard library = LibraryWalk(c.file, false);
  const Heard page = PageWalk(c.file, false);
  EXPECT_EQ(Lines(page), Lines(library));
  const Heard engine = EngineWalk(c.file, false);
  EXPECT_EQ(Lines(engine), ReportOrder(library));
  EXPECT_EQ(engine.error, library.error);
  KelpoRun run;
  run.args = {"--json", "-t", "TEST.ARC"};
  KelpoResult r = RunOnArchive(c.file, run);
  EXPECT_EQ(RunPython(JsonLines, r.out), ReportOrder(library)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, WalkVerdicts, ::testing::ValuesIn(ChainCases()), CaseName());

class SalvageWalkVerdicts : public ::testing::TestWithParam<SalvageCase> {};

// The salvage table, whose every case the program's report is held to, is
// what the library's walk and the page's find too.
TEST_P(SalvageWalkVerdicts, LibraryAndPageFindWhatTheProgramFinds) {
  const SalvageCase& c = GetParam();
  Heard expected;
  for (const SalvageStep& step : c.steps) {
    expected.lines.push_back(step.member.empty() ? "skipped " + std::to_string(step.offset) + " " +
                                                       std::to_string(step.length)
                                                 : "member " + step.member + " " + step.verdict + " " +
                                                       std::to_string(step.offset));
  }
  expected.end = c.end;
  const Heard library = LibraryWalk(c.file, true);
  EXPECT_EQ(Lines(library), Lines(expected));
  // The program words a sound end and one in a stretch passed over alike,
  // with no error; the walk says why the second is damage.
  if (!c.error.empty()) {
    EXPECT_EQ(library.error, c.error);
  }
  EXPECT_EQ(Lines(PageWalk(c.file, true)), Lines(expected));
  const Heard engine = EngineWalk(c.file, true);
  EXPECT_EQ(Lines(engine), ReportOrder(expected));
  EXPECT_EQ(engine.error, library.error);
}

INSTANTIATE_TEST_SUITE_P(Table, SalvageWalkVerdicts, ::testing::ValuesIn(SalvageCases()), CaseName());

// Files in which salvage finds no member whose data the file holds whole:
// the end marker alone is a sound archive; one that starts with a member
// header is walked as a chain, cut short or damaged; anything else is no
// archive, its bytes one stretch passed over. The program's -s -t, its
// engine, the page and the library say the same.
std::vector<ChainCase> NoMemberFoundCases() {
  ArcMember cut = Stored("CUT.TXT", "all of it");
  cut.packedSize += 100;
  const Bytes text = TextBytes(3000, 5);
  const Bytes packed = ArchiveBytes({Member(3, "A.TXT", text, PackRle90(text))}, Ending::None);
  return {
      {"the end marker alone", "\x1a\x00"s},
      {"one member whose data the file cuts short", ArchiveBytes({cut}, Ending::None)},
      {"a packed member cut in its data", packed.substr(0, packed.size() - 100)},
      {"a stub and nothing after it", ComStub()},
  };
}

class NoMemberFoundVerdicts : public NeedsPython, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(NoMemberFoundVerdicts, ProgramEnginePageAndLibraryAgree) {
  const ChainCase& c = GetParam();
  const Heard library = LibraryWalk(c.file, true);
  EXPECT_EQ(Lines(PageWalk(c.file, true)), Lines(library));
  const Heard engine = EngineWalk(c.file, true);
  EXPECT_EQ(Lines(engine), ReportOrder(library));
  EXPECT_EQ(engine.error, library.error);
  KelpoRun run;
  run.args = {"--json", "-s", "-t", "TEST.ARC"};
  KelpoResult r = RunOnArchive(c.file, run);
  EXPECT_EQ(RunPython(JsonLines, r.out), ReportOrder(library)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, NoMemberFoundVerdicts, ::testing::ValuesIn(NoMemberFoundCases()), CaseName());

TEST(WalkEvents, ComeInTheOrderOfTheWalkAndTheSinkHasEveryByteAtTheVerdict) {
  // A member longer than a block, so that a tail is held until the end.
  const Bytes text = TextBytes(300000, 9);
  const Bytes file = ArchiveBytes({Member(3, "BIG.TXT", text, PackRle90(text)), Stored("S.TXT", "small")});
  const ListenedWalk walk = ListenToWalk(file);
  EXPECT_EQ(walk.events, (std::vector<std::string>{"met BIG.TXT", "ends BIG.TXT", "met S.TXT", "ends S.TXT", "end"}));
  ASSERT_EQ(walk.bytes.size(), 2u);
  EXPECT_EQ(walk.bytes[0], text);
  EXPECT_EQ(walk.bytes[1], "small");
  EXPECT_EQ(walk.end.how, kelpo::ArchiveEnd::How::Marker);
  EXPECT_EQ(walk.end.members, 2u);
}

// A member cut off by the end of the file is damaged, even when the bytes
// the file holds make its CRC: a header that claims more than it has.
TEST(WalkVerdict, AMemberCutShortIsDamagedWhateverItsCrc) {
  ArcMember m = Stored("CUT.TXT", "all of it");
  m.packedSize += 100;
  const Bytes file = ArchiveBytes({m}, Ending::None);
  struct : kelpo::WalkListener {
    kelpo::CrcOnlySink sink;
    kelpo::MemberResult result;
    kelpo::MemberAnswer MemberMet(const kelpo::MemberFound&) override {
      return kelpo::MemberAnswer::DecodeInto(sink);
    }
    void MemberEnds(const kelpo::MemberResult& r) override { result = r; }
  } listener;
  kelpo::Walk walk;
  kelpo::ArchiveEnd end = walk.Run(file, listener);
  EXPECT_EQ(listener.result.verdict, kelpo::Verdict::Damaged);
  EXPECT_EQ(listener.result.outcome, kelpo::Outcome::MemberEndsEarly);
  EXPECT_TRUE(listener.result.cutShort);
  EXPECT_EQ(listener.result.reason, "the file ends inside its data");
  EXPECT_EQ(end.how, kelpo::ArchiveEnd::How::Damaged);
}

TEST(WalkAnswers, StopEndsTheWalkAndSkipDecodesNothing) {
  const Bytes file = ArchiveBytes({Stored("A", "a"), Stored("B", "b"), Stored("C", "c")});
  struct : kelpo::WalkListener {
    kelpo::MemorySink sink;
    int met = 0, ended = 0;
    kelpo::MemberAnswer MemberMet(const kelpo::MemberFound& m) override {
      ++met;
      if (m.index == 0) return kelpo::MemberAnswer::Skip();
      if (m.index == 1) return kelpo::MemberAnswer::DecodeInto(sink);
      return kelpo::MemberAnswer::Stop();
    }
    void MemberEnds(const kelpo::MemberResult&) override { ++ended; }
  } listener;
  kelpo::Walk walk;
  kelpo::ArchiveEnd end = walk.Run(file, listener);
  EXPECT_EQ(listener.met, 3);
  EXPECT_EQ(listener.ended, 1);
  EXPECT_EQ(listener.sink.bytes, "b");
  EXPECT_EQ(end.how, kelpo::ArchiveEnd::How::Stopped);
}

// Member 2 begins with a run of member 1's last byte, which carries from
// member to member: M1 ends in 'o', M2's data starts with a run of four.
Bytes CarryArchive() {
  const Bytes first = TextBytes(5000, 3) + "hello";
  return ArchiveBytes({Member(3, "M1.TXT", first, PackRle90(first)), Member(3, "M2.TXT", "ooooabc", "\x90\x05"
                                                                                                       "abc"s)});
}

// Skips M1, decodes M2, as a selection of M2 does.
Bytes SecondMemberAlone(kelpo::ByteSource& source, kelpo::Status& decoded) {
  kelpo::ArchiveReader reader;
  kelpo::MemberHeader h;
  EXPECT_TRUE(reader.Open(source).ok());
  EXPECT_TRUE(reader.NextHeader(h).ok());
  EXPECT_TRUE(reader.SkipMember().ok());
  EXPECT_TRUE(reader.NextHeader(h).ok());
  kelpo::MemorySink sink;
  decoded = reader.Decode(sink);
  EXPECT_TRUE(reader.FinishMember().ok());
  return sink.bytes;
}

TEST(SkippedMemberCarry, AMemberAfterASkippedOneComesOutAsInAWholeWalk) {
  const Bytes file = CarryArchive();
  kelpo::Status decoded;
  kelpo::MemorySource memory(file);
  EXPECT_EQ(SecondMemberAlone(memory, decoded), "ooooabc");
  EXPECT_EQ(decoded.outcome, kelpo::Outcome::Ok);
  UnevenPipeSource pipe(file);
  EXPECT_EQ(SecondMemberAlone(pipe, decoded), "ooooabc");
  EXPECT_EQ(decoded.outcome, kelpo::Outcome::Ok);

  kelpo::MemberReader reader;
  kelpo::MemorySource again(file);
  kelpo::MemberHeader h;
  ASSERT_TRUE(reader.Open(again, "M2.TXT", h).ok());
  Bytes pulled;
  uint8_t buffer[3];
  while (size_t n = reader.Read(buffer, sizeof buffer)) pulled.append(reinterpret_cast<char*>(buffer), n);
  EXPECT_EQ(pulled, "ooooabc");
  EXPECT_EQ(reader.Result().verdict, kelpo::Verdict::Ok);
}

// A member that holds no literal at all passes the carry before it on.
TEST(SkippedMemberCarry, AMemberOfRunsOnlyPassesTheCarryBeforeItOn) {
  const Bytes first = "xyz";
  const Bytes file = ArchiveBytes({Member(3, "M1", first, PackRle90(first)), Member(3, "RUNS", "zzz", "\x90\x04"s),
                                   Member(3, "M3", "zzab", "\x90\x03"
                                                           "ab"s)});
  kelpo::MemberReader reader;
  kelpo::MemorySource source(file);
  kelpo::MemberHeader h;
  ASSERT_TRUE(reader.Open(source, "M3", h).ok());
  EXPECT_EQ(reader.Result().verdict, kelpo::Verdict::Ok);
}

TEST(SkippedMemberCarry, KelpoPipeAndExtractOfTheSecondMemberGiveItsBytes) {
  KelpoRun pipe;
  pipe.args = {"-p", "TEST.ARC", "M2.TXT"};
  KelpoResult piped = RunOnArchive(CarryArchive(), pipe);
  EXPECT_EQ(piped.out, "ooooabc");
  EXPECT_EQ(piped.status, 0) << piped.err;
  const std::string directory = MakeTempDirectory();
  KelpoRun extract;
  extract.files["TEST.ARC"] = CarryArchive();
  extract.args = {"-d", "out", "TEST.ARC", "M2.TXT"};
  KelpoResult extracted = RunKelpoIn(directory, extract);
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  std::ifstream file(directory + "/out/M2.TXT", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), "ooooabc");
  RemoveTree(directory);
}

// The file ends where M2's data would begin; M1, skipped, uses RLE-90, so
// the reader goes back over it for the carry and returns to M2's data: the
// end of the file, not the start of the last buffer read.
TEST(SkippedMemberCarry, AMemberCutAtTheFileEndAfterASkippedOneReadsNothingOfTheFileStart) {
  const Bytes first = "hello";
  Bytes file = ArchiveBytes({Member(3, "M1", first, PackRle90(first)), Member(3, "M2", "abc", "abc")});
  file.resize(file.size() - 2 - 3);
  kelpo::Status decoded;
  kelpo::MemorySource memory(file);
  EXPECT_EQ(SecondMemberAlone(memory, decoded), "");
  UnevenPipeSource pipe(file);
  EXPECT_EQ(SecondMemberAlone(pipe, decoded), "");
  KelpoRun run;
  run.args = {"-p", "TEST.ARC", "M2"};
  KelpoResult piped = RunOnArchive(file, run);
  EXPECT_EQ(piped.out, "");
  EXPECT_NE(piped.status, 0) << piped.err;
}

TEST(ReaderMoveTo, PastTheEndOfTheFileIsAnError) {
  const Bytes file = ArchiveBytes({Stored("A", "a")});
  kelpo::MemorySource source(file);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Open(source).ok());
  kelpo::Status moved = reader.MoveTo(file.size() + 1);
  EXPECT_EQ(moved.outcome, kelpo::Outcome::SeekFailed);
  EXPECT_EQ(moved.detail, EINVAL);
  EXPECT_TRUE(reader.MoveTo(file.size()).ok());
  kelpo::MemberHeader h;
  EXPECT_EQ(reader.NextHeader(h).outcome, kelpo::Outcome::EndOfArchive);
}

}  // namespace

namespace {

// A sink gone before its member is finished: the bytes held for it are
// dropped, and the walk goes on without touching where it was.
TEST(SinkGoneBeforeFinish, TheNextHeaderWritesNothingToIt) {
  const Bytes text = TextBytes(1000, 4);
  const Bytes file = ArchiveBytes({Member(3, "A.TXT", text, PackRle90(text)), Stored("B.TXT", "b")});
  kelpo::MemorySource source(file);
  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Open(source).ok());
  kelpo::MemberHeader h;
  ASSERT_TRUE(reader.NextHeader(h).ok());
  {
    auto sink = std::make_unique<kelpo::MemorySink>();
    EXPECT_TRUE(reader.Decode(*sink).ok());
    EXPECT_TRUE(sink->bytes.empty());  // less than a block: all of it held
  }
  ASSERT_TRUE(reader.NextHeader(h).ok());
  EXPECT_EQ(h.Name(), "B.TXT");
  kelpo::MemorySink b;
  EXPECT_TRUE(reader.Decode(b).ok());
  EXPECT_TRUE(reader.FinishMember().ok());
  EXPECT_EQ(b.bytes, "b");
}

TEST(SalvageMisuse, AMemberDoneWithNoMemberWaitingIsOutOfOrder) {
  const Bytes file = ArchiveBytes({Stored("A", "a"), Stored("B", "b")});
  kelpo::Salvage salvage(file);
  EXPECT_EQ(salvage.MemberDone(true).outcome, kelpo::Outcome::OutOfOrder);
  kelpo::Salvage::Step step = salvage.Next();
  ASSERT_EQ(step.kind, kelpo::Salvage::Step::Kind::Member);
  EXPECT_TRUE(salvage.MemberDone(true).ok());
  EXPECT_EQ(salvage.MemberDone(true).outcome, kelpo::Outcome::OutOfOrder);
  EXPECT_EQ(salvage.Next().offset, 30u);
}

TEST(LibraryVersion, IsTheHeadersAndTheProgramsVersion) {
  EXPECT_STREQ(kelpo::Version(), KELPO_VERSION_STRING);
  EXPECT_EQ(std::to_string(KELPO_VERSION_MAJOR) + "." + std::to_string(KELPO_VERSION_MINOR), KELPO_VERSION_STRING);
  KelpoRun run;
  run.args = {"--version"};
  EXPECT_EQ(RunKelpo(run).out, "kelpo "s + KELPO_VERSION_STRING + "\n");
}

}  // namespace
