// Whole collections through the real program: -r walks, -i and -x, a folder
// per archive, the summary of a run over several archives, -q and -qq, the
// question of a modern run and the words a user reads about each member.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "program/main/modern_fixtures.h"

namespace {

using namespace modern;
using Args = std::vector<std::string>;
using Tree = std::map<std::string, Bytes>;

// Every regular file below `dir`, by its path relative to it.
Tree ReadTree(const std::string& dir) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      tree[std::filesystem::relative(entry.path(), dir).string()] = ReadFileBytes(entry.path().string());
    }
  }
  return tree;
}

void PlaceTree(const std::string& dir, const Tree& files) {
  for (const auto& [path, data] : files) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + path).parent_path());
    WriteFileBytes(dir + "/" + path, data);
  }
}

const Bytes Pac = ArchiveBytes({Stored("PAC.EXE", "pacman"), Stored("FILE_ID.DIZ", "a game")});
const Bytes Zip = ArchiveBytes({Stored("ZIP.COM", "zipper"), Stored("FILE_ID.DIZ", "a tool")});
const Bytes Doc = ArchiveBytes({Stored("READ.ME", "read me")});
// A self-extracting archive: a program's stub, then the members.
const Bytes Sfx = Bytes("MZ\x90\x00 this program extracts itself, say", 38) + ArchiveBytes({Stored("SFX.TXT", "sfx")});
// Its second member's data is corrupt.
const Bytes Broken = ArchiveBytes({Stored("GOOD.TXT", "good"), Damaged(Damage::InvalidTree, "BAD.TXT").member});

// A shareware CD: archives under several extensions and none, a text file,
// a self-extracting archive and a damaged one.
const Tree Cd = {{"CD/GAMES/PAC.ARC", Pac},  {"CD/GAMES/README.TXT", "just text"}, {"CD/TOOLS/ZIP", Zip},
                 {"CD/DOCS.PAK", Doc},       {"CD/SFX.EXE", Sfx},                   {"CD/OLD/BROKEN.ARK", Broken}};

struct CollectionCase {
  const char* desc;
  Tree files;
  Args args;
  Bytes out;
  Bytes err;
  int status;
  Tree made{};         // the files the run leaves beside those placed
  Bytes stdinText{};
};
void PrintTo(const CollectionCase& c, std::ostream* os) { *os << c.desc; }

class CollectionRunTest : public ::testing::TestWithParam<CollectionCase> {};

TEST_P(CollectionRunTest, PrintsAndWritesWhatTheUserAskedFor) {
  const CollectionCase& c = GetParam();
  std::string dir = MakeTempDirectory();
  PlaceTree(dir, c.files);
  KelpoRun run;
  run.args = c.args;
  run.stdinText = c.stdinText;
  KelpoResult r = RunKelpoIn(dir, run);
  Tree after = ReadTree(dir);
  RemoveTree(dir);
  for (const auto& [path, data] : c.files) {
    if (after.count(path) != 0 && after[path] == data) after.erase(path);
  }

  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(after, c.made);
}

const char* const ListHead = "    Length  Method       Packed Saved  Date       Time      CRC   Name\n";

// The listing's line of an undated stored member.
Bytes StoredRow(const Bytes& name, const Bytes& data) {
  char line[128];
  std::snprintf(line, sizeof line, "%10zu  stored   %10zu    0%%  -                    %04x  ", data.size(), data.size(),
                static_cast<unsigned>(Crc16(data)));
  return line + name + "\n";
}

std::vector<CollectionCase> CollectionCases() {
  const Bytes bad = "kelpo: CD/OLD/BROKEN.ARK: BAD.TXT: damaged: its compressed data is corrupt";
  const Bytes testedCd =
      "Archive: CD/DOCS.PAK\nREAD.ME         OK\nNo errors in 1 member of CD/DOCS.PAK\n"
      "Archive: CD/GAMES/PAC.ARC\nPAC.EXE         OK\nFILE_ID.DIZ     OK\nNo errors in 2 members of CD/GAMES/PAC.ARC\n"
      "Archive: CD/OLD/BROKEN.ARK\nGOOD.TXT        OK\nBAD.TXT         damaged\n"
      "1 of 2 members of CD/OLD/BROKEN.ARK failed\n"
      "Archive: CD/TOOLS/ZIP\nZIP.COM         OK\nFILE_ID.DIZ     OK\nNo errors in 2 members of CD/TOOLS/ZIP\n";
  const Bytes extractedCd =
      "Archive: CD/DOCS.PAK\nExtracting: READ.ME\nArchive: CD/GAMES/PAC.ARC\nExtracting: PAC.EXE\n"
      "Extracting: FILE_ID.DIZ\nArchive: CD/OLD/BROKEN.ARK\nExtracting: GOOD.TXT\nExtracting: BAD.TXT\n"
      "Archive: CD/TOOLS/ZIP\nExtracting: ZIP.COM\nExtracting: FILE_ID.DIZ\n";
  const Bytes summaryCd = "Summary: 4 archives (3 sound, 1 damaged, 2 not archives), 7 members (6 sound, 1 failed, 0 skipped)\n";
  const Tree outCd = {{"out/DOCS/READ.ME", "read me"},       {"out/GAMES/PAC/PAC.EXE", "pacman"},
                      {"out/GAMES/PAC/FILE_ID.DIZ", "a game"}, {"out/OLD/BROKEN/GOOD.TXT", "good"},
                      {"out/OLD/BROKEN/BAD.TXT", ""},          {"out/TOOLS/ZIP/ZIP.COM", "zipper"},
                      {"out/TOOLS/ZIP/FILE_ID.DIZ", "a tool"}};
  return {
      {"a walk tests every archive by its content and passes over the rest", Cd, {"-rt", "CD"},
       testedCd + summaryCd, bad + " (invalid decode tree)\n", 1},
      {"with -s a walk also takes a self-extracting archive", Cd, {"-rtq", "-s", "CD"},
       "Summary: 5 archives (4 sound, 1 damaged, 1 not an archive), 8 members (7 sound, 1 failed, 0 skipped)\n",
       bad + " (invalid decode tree)\n", 1},
      {"-qq leaves standard output empty and problems on standard error", Cd, {"-rtqq", "CD"}, "",
       bad + " (invalid decode tree)\n", 1},
      {"-qq keeps the JSON document", {{"A.ARC", Doc}, {"B.ARC", ""}}, {"-lqq", "--json", "-r", "A.ARC", "B.ARC"},
       "{\"format\":2,\"archives\":[{\"archive\":\"A.ARC\",\"members\":[{\"name\":\"READ.ME\",\"method\":2,\"packed_size\":7,"
       "\"size\":7,\"crc\":" + std::to_string(Crc16("read me")) + ",\"dos_date\":0,\"dos_time\":0,\"date\":null,\"offset\":0}],\"end\":\"marker\","
       "\"error\":null},{\"archive\":\"B.ARC\",\"members\":[],\"end\":\"damaged\",\"error\":\"not an ARC archive: "
       "it holds no member header\"}],\"not_archives\":[],\"summary\":{\"archives\":2,\"sound\":1,\"damaged\":1,\"not_archives\":0,"
       "\"unfinished\":0,\"members\":1,\"failed\":0,\"skipped\":0,\"listed\":1},\"status\":1}\n",
       "kelpo: B.ARC: not an ARC archive: it holds no member header\n", 1},
      {"several operands are each an archive under -r, the summary counts them",
       {{"A.ARC", Doc}, {"B.ARC", Pac}}, {"B.ARC", "-rt", "A.ARC"},
       "Archive: B.ARC\nPAC.EXE         OK\nFILE_ID.DIZ     OK\nNo errors in 2 members of B.ARC\n"
       "Archive: A.ARC\nREAD.ME         OK\nNo errors in 1 member of A.ARC\n"
       "Summary: 2 archives (2 sound, 0 damaged, 0 not archives), 3 members (3 sound, 0 failed, 0 skipped)\n",
       "", 0},
      {"under -r an operand is judged as a walk judges its files: no archive by content or name, it is counted",
       {{"A.ARC", Doc}, {"TEXT.TXT", "hello there, this is text"}}, {"-rtq", "A.ARC", "TEXT.TXT"},
       "Summary: 1 archive (1 sound, 0 damaged, 1 not an archive), 1 member (1 sound, 0 failed, 0 skipped)\n", "", 0},
      {"without -r an operand that is no archive is a problem",
       {{"A.ARC", Doc}, {"TEXT.TXT", "hello there, this is text"}}, {"-tq", "TEXT.TXT"}, "",
       "kelpo: TEXT.TXT: not an ARC archive: no member header at its start (--salvage may find members further on)\n",
       1},
      {"-r extracts each archive into a folder that keeps its path below the operand", Cd,
       {"-r", "-d", "out", "CD"}, extractedCd + summaryCd, bad + " (invalid decode tree)\n", 1, outCd},
      {"-q leaves an extraction its problems and the summary", Cd, {"-rq", "-o", "CD", "-d", "out"}, summaryCd,
       bad + " (invalid decode tree)\n", 1, outCd},
      {"a pattern of several archives extracts each into a folder in the current directory",
       {{"A.ARC", Doc}, {"B.ARC", Pac}}, {"-o", "?.ARC"},
       "Archive: A.ARC\nExtracting: READ.ME\nArchive: B.ARC\nExtracting: PAC.EXE\nExtracting: FILE_ID.DIZ\n"
       "Summary: 2 archives (2 sound, 0 damaged, 0 not archives), 3 members (3 sound, 0 failed, 0 skipped)\n",
       "", 0, {{"A/READ.ME", "read me"}, {"B/PAC.EXE", "pacman"}, {"B/FILE_ID.DIZ", "a game"}}},
      {"a folder name taken by a file or by another archive gets a suffix and a line",
       {{"CD/PAC.ARC", Doc}, {"CD/PAC.EXE", Zip}, {"out/PAC", "a file"}}, {"-r", "-d", "out", "CD"},
       "Folder out/PAC (2) for CD/PAC.ARC, as out/PAC is taken\nFolder out/PAC (3) for CD/PAC.EXE, as out/PAC is taken\n"
       "Archive: CD/PAC.ARC\nExtracting: READ.ME\nArchive: CD/PAC.EXE\nExtracting: ZIP.COM\nExtracting: FILE_ID.DIZ\n"
       "Summary: 2 archives (2 sound, 0 damaged, 0 not archives), 3 members (3 sound, 0 failed, 0 skipped)\n",
       "", 0,
       {{"out/PAC (2)/READ.ME", "read me"}, {"out/PAC (3)/ZIP.COM", "zipper"}, {"out/PAC (3)/FILE_ID.DIZ", "a tool"}}},
      {"one archive extracts straight into the target", {{"A.ARC", Pac}}, {"A.ARC", "-d", "out"},
       "Archive: A.ARC\nExtracting: PAC.EXE\nExtracting: FILE_ID.DIZ\n", "", 0,
       {{"out/PAC.EXE", "pacman"}, {"out/FILE_ID.DIZ", "a game"}}},
      {"-x after the archive leaves a member out", {{"A.ARC", Pac}}, {"A.ARC", "-d", "out", "-x", "FILE_ID.DIZ"},
       "Archive: A.ARC\nExtracting: PAC.EXE\n", "", 0, {{"out/PAC.EXE", "pacman"}}},
      {"-i chooses under -r and -x wins over it", Cd, {"-rl", "-q", "-i", "*.DIZ", "-i", "*.COM", "-x", "ZIP*", "CD"},
       Bytes("Archive: CD/DOCS.PAK\n") + ListHead + "Archive: CD/GAMES/PAC.ARC\n" + ListHead +
           StoredRow("FILE_ID.DIZ", "a game") +
           "Archive: CD/OLD/BROKEN.ARK\n" + ListHead + "Archive: CD/TOOLS/ZIP\n" + ListHead +
           StoredRow("FILE_ID.DIZ", "a tool") +
           "Summary: 4 archives (4 sound, 0 damaged, 2 not archives), 2 members listed\n",
       "", 0},
      {"a selection that selects nothing in an archive says so", {{"A.ARC", Pac}}, {"-t", "A.ARC", "NOPE"},
       "Archive: A.ARC\nNo member of A.ARC is selected\n", "kelpo: NOPE: no member matches\n", 1},
      {"an empty file is not an ARC archive on both streams", {{"E.ARC", ""}}, {"-t", "E.ARC"},
       "Archive: E.ARC\nE.ARC is not an ARC archive\n", "kelpo: E.ARC: not an ARC archive: it holds no member header\n",
       1},
      {"-l of a file that is no archive prints its problem line alone", {{"T.ARC", "hello there, this is text"}},
       {"-l", "T.ARC"}, "",
       "kelpo: T.ARC: not an ARC archive: no member header at its start (--salvage may find members further on)\n", 1},
      {"an archive of no member says so", {{"E.ARC", "\x1A"}}, {"-t", "E.ARC"}, "Archive: E.ARC\nE.ARC holds no member\n",
       "", 0},
      {"-n prints one line for a kept file", {{"A.ARC", Pac}, {"PAC.EXE", "mine"}}, {"-n", "A.ARC"},
       "Archive: A.ARC\nSkipping: PAC.EXE (exists)\nExtracting: FILE_ID.DIZ\n", "", 0, {{"FILE_ID.DIZ", "a game"}}},
      {"a file named otherwise than its member shows both",
       {{"A.ARC", ArchiveBytes({Stored("..\\EVIL.TXT", "evil")})}}, {"-o", "A.ARC"},
       "Archive: A.ARC\nExtracting: EVIL.TXT  (member ..\\EVIL.TXT)\n", "", 0, {{"EVIL.TXT", "evil"}}},
      {"the question: y overwrites, n keeps", {{"A.ARC", Pac}, {"PAC.EXE", "mine"}, {"FILE_ID.DIZ", "mine"}},
       {"-d", ".", "A.ARC"},
       "Archive: A.ARC\nExtracting: PAC.EXE\nSkipping: FILE_ID.DIZ\n",
       "Overwrite PAC.EXE? [y]es, [n]o, [A]ll, [N]one, [r]ename: "
       "Overwrite FILE_ID.DIZ? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", 0, {{"PAC.EXE", "pacman"}}, "y\nn\n"},
      {"the question: A overwrites every later file of the run without asking",
       {{"A.ARC", Pac}, {"B.ARC", Zip}, {"A/PAC.EXE", "mine"}, {"A/FILE_ID.DIZ", "mine"}, {"B/FILE_ID.DIZ", "mine"}},
       {"-q", "A.ARC", "B.ARC", "-r"},
       "Summary: 2 archives (2 sound, 0 damaged, 0 not archives), 4 members (4 sound, 0 failed, 0 skipped)\n",
       "Overwrite PAC.EXE? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", 0, {{"A/PAC.EXE", "pacman"}, {"A/FILE_ID.DIZ", "a game"}, {"B/FILE_ID.DIZ", "a tool"}, {"B/ZIP.COM", "zipper"}},
       "A\n"},
      {"a member declined at the question is counted skipped, not sound",
       {{"A.ARC", Pac}, {"B.ARC", Doc}, {"A/PAC.EXE", "mine"}}, {"-q", "-r", "A.ARC", "B.ARC"},
       "Summary: 2 archives (2 sound, 0 damaged, 0 not archives), 3 members (2 sound, 0 failed, 1 skipped)\n",
       "Overwrite PAC.EXE? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", 0,
       {{"A/FILE_ID.DIZ", "a game"}, {"B/READ.ME", "read me"}}, "n\n"},
      {"the question: N keeps this and every later file",
       {{"A.ARC", Pac}, {"PAC.EXE", "mine"}, {"FILE_ID.DIZ", "mine"}}, {"-d", ".", "A.ARC"},
       "Archive: A.ARC\nSkipping: PAC.EXE\nSkipping: FILE_ID.DIZ\n",
       "Overwrite PAC.EXE? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", 0, {}, "N\n"},
      {"the question: r reads a new name and keeps only its last component",
       {{"A.ARC", Doc}, {"READ.ME", "mine"}}, {"-d", ".", "A.ARC"},
       "Archive: A.ARC\nExtracting: OTHER.ME  (member READ.ME)\n",
       "Overwrite READ.ME? [y]es, [n]o, [A]ll, [N]one, [r]ename: New name: ", 0, {{"OTHER.ME", "read me"}}, "r\n../sub/OTHER.ME\n"},
      {"the listing names every method apart",
       {{"M.ARC", ArchiveBytes({Member(1, "ONE", "x", "x"), Member(3, "THREE", "x", "x"),
                                Member(5, "FIVE", "x", "x"), Member(8, "EIGHT", "x", "x"),
                                Member(9, "NINE", "x", "x"), Unsupported("TEN"), Unsupported("ELEVEN", 11)})}},
       {"-l", "M.ARC"},
       Bytes("Archive: M.ARC\n") + ListHead +
           "         1  stored1           1    0%  -                    2200  ONE\n"
           "         1  packed            1    0%  -                    2200  THREE\n"
           "         1  crunched5         1    0%  -                    2200  FIVE\n"
           "         1  crunched8         1    0%  -                    2200  EIGHT\n"
           "         1  squashed          1    0%  -                    2200  NINE\n"
           "        15  crushed          15    0%  -                    21c6  TEN\n"
           "        15  distilled        15    0%  -                    21c6  ELEVEN\n"
           "        35                   35    0%  7 members\n",
       "", 0},
      {"the test report pads names by what the terminal shows",
       {{"A.ARC", ArchiveBytes({Stored("\x8E\x94.TXT", "x"), Stored("AB.TXT", "y")})}}, {"-t", "A.ARC"},
       "Archive: A.ARC\n\xC3\x84\xC3\xB6.TXT          OK\nAB.TXT          OK\nNo errors in 2 members of A.ARC\n", "", 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, CollectionRunTest, ::testing::ValuesIn(CollectionCases()), CaseName());

// The progress line: forced by --progress into a pipe, it shows on standard
// error once the run has taken more than a second (here an archive on a pipe
// that a writer fills late, with an archive still to come after it), and is
// erased again, so that what remains there
// is the run's own lines; without --progress, a pipe never gets it.
TEST(ProgressLine, IsDrawnWhenForcedAndErasedAndNeverOtherwise) {
  for (bool forced : {true, false}) {
    SCOPED_TRACE(forced ? "--progress" : "no option");
    std::string dir = MakeTempDirectory();
    PlaceTree(dir, {{"A.ARC", Doc}, {"B.ARC", Pac}});
    const std::string fifo = dir + "/LATE.ARC";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      // Waits for the run to open the pipe, for ten seconds at most.
      int fd = -1;
      for (int i = 0; i < 1000 && fd < 0; ++i) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (fd < 0) return;
      fcntl(fd, F_SETFL, 0);
      Bytes late = Zip;
      EXPECT_EQ(write(fd, late.data(), late.size()), static_cast<ssize_t>(late.size()));
      close(fd);
    });
    KelpoRun run;
    run.args = {"-rtq", "A.ARC", "LATE.ARC", "B.ARC"};
    if (forced) run.args.push_back("--progress");
    KelpoResult r = RunKelpoIn(dir, run);
    writer.join();
    RemoveTree(dir);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Summary: 3 archives (3 sound, 0 damaged, 0 not archives), 5 members (5 sound, 0 failed, 0 skipped)\n");
    if (forced) {
      // Drawn at the start of the line, then erased from there.
      EXPECT_TRUE(StartsWith(r.err, "\r2 of 3 archives, ")) << r.err;
      EXPECT_TRUE(Contains(r.err, " left\x1b[K")) << r.err;
      EXPECT_TRUE(r.err.size() >= 4 && r.err.substr(r.err.size() - 4) == "\r\x1b[K") << r.err;
      EXPECT_EQ(r.err.find('\n'), Bytes::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// The progress line as a person sees it, on a terminal: a run held more than
// a second by its question shows the line from then on, counting the bytes
// as well, since one of its archives is large, and draws it again at once
// below the problem line of a damaged archive; at the end it is erased.
TEST(ProgressLine, OnATerminalComesBackBelowAProblemAndCountsBytes) {
  std::string dir = MakeTempDirectory();
  PlaceTree(dir, {{"BAD1.ARC", Broken},
                  {"ASK.ARC", Doc},
                  {"ASK/READ.ME", "old"},
                  {"BIG.ARC", ArchiveBytes({Stored("BIG.BIN", TextBytes(2 << 20, 7))})},
                  {"BAD2.ARC", Broken}});
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const std::string log = dir + "/log.txt";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    int slave = open(terminal.c_str(), O_RDWR);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (slave < 0 || out < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(slave, 0);
    dup2(out, 1);
    dup2(slave, 2);
    execl(KELPO_PATH, KELPO_PATH, "-r", "BAD1.ARC", "ASK.ARC", "BIG.ARC", "BAD2.ARC", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  auto readUntil = [&](const std::string& until) {
    while (until.empty() || screen.find(until) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return;
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;  // EIO once the child has closed the terminal
      screen.append(buffer, static_cast<size_t>(n));
    }
  };
  const std::string question = "Overwrite READ.ME? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  readUntil(question);
  const bool asked = Contains(screen, question);
  if (asked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(write(master, "y\n", 2), 2);
    readUntil("");
  } else {
    kill(child, SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  RemoveTree(dir);

  ASSERT_TRUE(asked) << screen;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // The terminal ends each line with CR LF.
  const std::string problem = "kelpo: BAD2.ARC: BAD.TXT: damaged: its compressed data is corrupt (invalid decode tree)\r\n";
  const size_t at = screen.find(problem);
  ASSERT_NE(at, std::string::npos) << screen;
  const std::string below = screen.substr(at + problem.size());
  EXPECT_TRUE(StartsWith(below, "\r3 of 4 archives, 2.0 MiB of 2.0 MiB, ")) << below;
  EXPECT_TRUE(Contains(below, " left\x1b[K")) << below;
  EXPECT_TRUE(below.size() >= 4 && below.substr(below.size() - 4) == "\r\x1b[K") << below;
}

// A walk never passes a damaged archive in silence: a file is an archive
// when it starts like one or is named .ARC, .ARK or .SDN, and such a file
// that does not open as one is damaged, with its line and status 1, whether
// walked or named under -r. Other files are counted as no archives, without
// a line. Named without -r, every file that is no archive is a problem.
struct DamagedStartCase {
  const char* desc;
  const char* name;
  Bytes data;
  bool archive;  // taken for an archive, so damaged
};
void PrintTo(const DamagedStartCase& c, std::ostream* os) { *os << c.desc; }

class DamagedStartTest : public ::testing::TestWithParam<DamagedStartCase> {};

TEST_P(DamagedStartTest, IsDamagedInAWalkOrCountedAsNoArchive) {
  const DamagedStartCase& c = GetParam();
  const std::string path = std::string("CD/SUB/") + c.name;
  const Tree files = {{"CD/GOOD.ARC", Doc}, {path, c.data}};
  std::string dir = MakeTempDirectory();
  PlaceTree(dir, files);
  auto run = [&](const Args& args) {
    KelpoRun r;
    r.args = args;
    return RunKelpoIn(dir, r);
  };
  const Bytes summary = c.archive
                            ? "Summary: 2 archives (1 sound, 1 damaged, 0 not archives), "
                            : "Summary: 1 archive (1 sound, 0 damaged, 1 not an archive), ";
  for (const Args& args : {Args{"-rtq", "CD"}, Args{"-rtq", "CD/GOOD.ARC", path}}) {
    SCOPED_TRACE(args.back());
    KelpoResult walked = run(args);
    EXPECT_TRUE(StartsWith(walked.out, summary)) << walked.out;
    EXPECT_EQ(walked.status, c.archive ? 1 : 0) << walked.err;
    if (c.archive) {
      EXPECT_TRUE(StartsWith(walked.err, "kelpo: " + path + ": ")) << walked.err;
    } else {
      EXPECT_EQ(walked.err, "");
    }
  }
  KelpoResult named = run({"-tq", path});
  EXPECT_EQ(named.status, 1);
  EXPECT_TRUE(StartsWith(named.err, "kelpo: " + path + ": ")) << named.err;
  RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedStartTest,
    ::testing::Values(
        DamagedStartCase{"its first marker lost", "LOSTMARK.ARC", "X" + Pac.substr(1), true},
        DamagedStartCase{"cut inside its first member", "CUT.ARC", Pac.substr(0, 34), true},
        DamagedStartCase{"cut inside its first header", "CUTHEAD.ARK", Pac.substr(0, 10), true},
        DamagedStartCase{"an empty file named .ARC", "EMPTY0.ARC", "", true},
        DamagedStartCase{"garbage named .sdn in small letters", "junk.sdn", "not an archive at all", true},
        DamagedStartCase{"garbage named .PAK, which other formats use too", "OTHER.PAK", "PK\x03\x04 a zip", false},
        DamagedStartCase{"a text file", "README.TXT", "just some text", false},
        DamagedStartCase{"an empty file of another name", "EMPTY", "", false},
        DamagedStartCase{"a name that only ends in ARC", "NOTANARC", "text", false}),
    CaseName());

// The summary counts each file once, by what it is, however the files come
// to the run: walked from their folder, named one by one as a shell's
// pattern names them, or handed over in batches by find -exec.
TEST(OneSummary, IsTheSameForAWalkItsFilesNamedAndFindExec) {
  const Tree shelf = {{"SHELF/PAC.ARC", Pac},
                      {"SHELF/OLD/BROKEN.ARK", Broken},
                      {"SHELF/NOTES.TXT", "just text, no archive"},
                      {"SHELF/OLD/EMPTY.ARC", ""}};
  const Bytes summary =
      "Summary: 3 archives (1 sound, 2 damaged, 1 not an archive), 4 members (3 sound, 1 failed, 0 skipped)\n";
  std::string dir = MakeTempDirectory();
  PlaceTree(dir, shelf);
  const std::string kelpo = KELPO_PATH;
  const std::map<std::string, std::string> commands = {
      {"a walk", kelpo + " -rtq SHELF"},
      {"the files named", kelpo + " -rtq SHELF/*"},
      {"find -exec", "find SHELF -type f -exec " + kelpo + " -rtq {} +"}};
  // Problem lines come in the order the files do, which find chooses.
  auto Lines = [](const Bytes& text) {
    std::multiset<Bytes> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != Bytes::npos; start = end + 1) {
      lines.insert(text.substr(start, end - start));
    }
    if (start < text.size()) lines.insert(text.substr(start));
    return lines;
  };
  const std::multiset<Bytes> problems = {
      "kelpo: SHELF/OLD/BROKEN.ARK: BAD.TXT: damaged: its compressed data is corrupt (invalid decode tree)",
      "kelpo: SHELF/OLD/EMPTY.ARC: not an ARC archive: it holds no member header"};
  for (const auto& [how, command] : commands) {
    KelpoRun run;
    run.program = "/bin/sh";
    run.args = {"-c", command};
    KelpoResult r = RunKelpoIn(dir, run);
    EXPECT_EQ(r.out, summary) << how;
    EXPECT_EQ(Lines(r.err), problems) << how << ":\n" << r.err;
    EXPECT_EQ(r.status, 1) << how;
  }
  RemoveTree(dir);
}

// A file of a walk that cannot be opened is counted once, as unfinished,
// whether its name made it an archive (opened only when its turn comes, so
// its line comes after those of the walk) or its content was to tell
// (opened by the walk).
TEST(OneSummary, CountsAWalkedFileThatCannotBeOpenedAsUnfinished) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take the permissions away from a child";
  const std::string dir = MakeTempDirectory();
  chmod(dir.c_str(), 0755);
  PlaceTree(dir, {{"CD/GOOD.ARC", Doc}, {"CD/LOCKED.ARC", Doc}, {"CD/LOCKED.TXT", "text"}});
  chmod((dir + "/CD").c_str(), 0755);
  for (const char* name : {"/CD/LOCKED.ARC", "/CD/LOCKED.TXT"}) chmod((dir + name).c_str(), 0);
  KelpoRun run;
  run.args = {"-rtq", "CD"};
  run.asUnprivilegedUser = true;
  KelpoResult r = RunKelpoIn(dir, run);
  RemoveTree(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kelpo: CD/LOCKED.TXT: Permission denied\n"
            "kelpo: CD/LOCKED.ARC: Permission denied\n");
  EXPECT_TRUE(StartsWith(r.out, "Summary: 3 archives (1 sound, 0 damaged, 0 not archives, 2 unfinished), ")) << r.out;
}

// Paths on disk are shown as their own bytes, whatever the encoding, and
// the JSON gives the bytes of a path that is not UTF-8 in base64: the
// README's recipe reopens every archive a walk found through jq.
TEST(PathBytes, AreShownAsTheyAreAndReopenThroughJq) {
  const Tree shelf = {{"SHELF/\x8ERGER/GR\xC3\x96SSE.ARC", Doc}, {"SHELF/\xC4RGER/A.ARC", Pac},
                      {"SHELF/PLAIN.ARC", Zip}};
  std::string dir = MakeTempDirectory();
  PlaceTree(dir, shelf);
  KelpoRun test;
  test.args = {"-rt", "SHELF"};
  KelpoResult tested = RunKelpoIn(dir, test);
  EXPECT_TRUE(Contains(tested.out, "Archive: SHELF/?RGER/GR\xC3\x96SSE.ARC\n")) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "Archive: SHELF/\xC4RGER/A.ARC\n")) << tested.out;
  EXPECT_EQ(tested.status, 0) << tested.err;

  if (system("command -v jq >/dev/null 2>&1") != 0) {
    RemoveTree(dir);
    if (getenv("CI") != nullptr) FAIL() << "jq is missing";
    GTEST_SKIP() << "jq is missing";
  }
  KelpoRun reopen;
  reopen.program = "/bin/sh";
  reopen.args = {"-c", std::string(KELPO_PATH) +
                           " -rl --json SHELF | jq -r '.archives[] | .archive_bytes // (.archive | @base64)' |"
                           " while read -r b; do f=$(printf %s \"$b\" | base64 -d; echo x); f=${f%x};"
                           " if [ -r \"$f\" ]; then echo \"ok $f\"; else echo \"missing $f\"; fi; done"};
  KelpoResult r = RunKelpoIn(dir, reopen);
  RemoveTree(dir);
  EXPECT_EQ(r.out, "ok SHELF/PLAIN.ARC\nok SHELF/\x8ERGER/GR\xC3\x96SSE.ARC\nok SHELF/\xC4RGER/A.ARC\n");
  EXPECT_EQ(r.err, "");
}

// -j N works on several archives at once and prints exactly what -j 1 does,
// in the same order, with the same status, and leaves the same files: over a
// tree with a damaged archive, files that are no archives, a self-extracting
// one, archives whose folders collide, one that holds a name twice, and
// patterns that find nothing. Each run starts from the same tree in a
// directory of its own.
struct JobsCase {
  const char* desc;
  Args args;
  Tree before{};       // placed beside the tree: files the run finds there
  Bytes stdinText{};   // the answers to the questions, when any is asked
};
void PrintTo(const JobsCase& c, std::ostream* os) { *os << c.desc; }

class JobsTest : public ::testing::TestWithParam<JobsCase> {};

TEST_P(JobsTest, PrintsAndWritesWhatOneJobDoes) {
  const JobsCase& c = GetParam();
  Tree files = Cd;
  for (int i = 0; i < 40; ++i) {
    files["CD/MANY/A" + std::to_string(i) + ".ARC"] = i % 7 == 3 ? Broken : i % 5 == 1 ? Bytes("no archive") : Pac;
  }
  // Two archives whose folders would be one, PAC and PAC.ARK: the second
  // gets a suffix, decided before any archive is walked.
  files["CD/MANY/PAC.ARK"] = Zip;
  files["CD/MANY/PAC.ARC"] = Doc;
  // A name twice in one archive: a question even in a folder of its own.
  files["CD/TWICE.ARC"] = ArchiveBytes({Stored("SAME.TXT", "first"), Stored("SAME.TXT", "second")});
  files["DIRECT.TXT"] = "named directly, no archive";
  for (const auto& [path, data] : c.before) files[path] = data;

  struct Outcome {
    KelpoResult result;
    Tree after;
  };
  auto runWith = [&](const char* jobs) {
    std::string dir = MakeTempDirectory();
    PlaceTree(dir, files);
    KelpoRun run;
    run.args = c.args;
    run.args.insert(run.args.end(), {"-j", jobs});
    run.stdinText = c.stdinText;
    Outcome outcome{RunKelpoIn(dir, run), ReadTree(dir)};
    RemoveTree(dir);
    return outcome;
  };
  Outcome one = runWith("1");
  Outcome four = runWith("4");
  Outcome cores = runWith("0");

  EXPECT_FALSE(one.result.out.empty() && one.result.err.empty()) << "the run said nothing to compare";
  for (const Outcome* other : {&four, &cores}) {
    EXPECT_EQ(other->result.out, one.result.out);
    EXPECT_EQ(other->result.err, one.result.err);
    EXPECT_EQ(other->result.status, one.result.status);
    EXPECT_EQ(other->after, one.after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JobsTest,
    ::testing::Values(
        JobsCase{"testing a tree", {"-rt", "CD", "DIRECT.TXT"}},
        JobsCase{"testing quietly with salvage", {"-rtq", "-s", "CD"}},
        JobsCase{"listing a tree", {"-rl", "CD"}},
        JobsCase{"patterns that find nothing and one that does", {"-rt", "-i", "NOPE", "-i", "*.TXT", "CD"}},
        JobsCase{"leaving members out", {"-rtq", "-x", "FILE_ID.DIZ", "CD"}},
        JobsCase{"problems alone", {"-rtqq", "CD"}},
        JobsCase{"listing as JSON", {"-rl", "--json", "CD", "DIRECT.TXT"}},
        JobsCase{"testing as JSON with salvage", {"-rt", "-s", "--json", "-x", "PAC.EXE", "CD"}},
        JobsCase{"JSON alone", {"-rtqq", "--json", "CD"}},
        JobsCase{"extracting a tree with -o", {"-r", "-o", "-d", "out", "CD"}},
        JobsCase{"extracting quietly with -o into the current directory", {"-rq", "-o", "CD"}},
        JobsCase{"-n keeps the files already there",
                 {"-r", "-n", "-d", "out", "CD"},
                 {{"out/GAMES/PAC/FILE_ID.DIZ", "mine"}, {"out/MANY/A7/PAC.EXE", "mine too"}}},
        JobsCase{"-o replaces them, and a file where a folder would go gets a suffix",
                 {"-r", "-o", "-d", "out", "CD"},
                 {{"out/GAMES/PAC/FILE_ID.DIZ", "mine"}, {"out/MANY/A8", "a file, not a folder"}}},
        JobsCase{"new folders, and the question of a name twice answered in turn",
                 {"-r", "-d", "out", "CD"}, {}, "n\n"},
        JobsCase{"new folders, and a rename answered in turn", {"-r", "-d", "out", "CD"}, {}, "r\nOTHER.TXT\n"},
        JobsCase{"a folder there already: questions asked one archive at a time",
                 {"-r", "-d", "out", "CD"},
                 {{"out/GAMES/PAC/FILE_ID.DIZ", "mine"}, {"out/MANY/A2/PAC.EXE", "mine too"}},
                 "n\nA\n"},
        JobsCase{"archives named as operands, one of them twice", {"-o", "-d", "out", "CD/GAMES/PAC.ARC",
                 "CD/TOOLS/ZIP", "CD/GAMES/PAC.ARC", "CD/MANY/A*.ARC"}}),
    CaseName());

}  // namespace
