// The run's files under pressure: a target directory swapped during the run,
// a -d path that cannot be made, two members that map to one file, a full
// disk, and a run stopped by a signal while the worker threads write.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "program/main/modern_fixtures.h"

namespace {

using namespace modern;
using Args = std::vector<std::string>;

std::vector<ArcMember> TinyMembers(int count, const std::string& prefix = "M") {
  std::vector<ArcMember> members;
  for (int i = 0; i < count; ++i) {
    members.push_back(Stored(prefix + std::to_string(i), TextBytes(12 + i % 7, static_cast<uint32_t>(i))));
  }
  return members;
}

// ---------------------------------------------------------------------------
// The target directory is opened once

// The directory is moved away mid-run and a link to another put under its
// name: with one archive, whose files go into the target itself, and with
// two, each extracted into a folder of its own below the target, the
// second folder made only after the swap.
struct SwapCase {
  const char* desc;
  Args archives;
  std::string early;        // below out: once it is there, the swap
  std::string lastOfFirst;  // below out: the first archive's last file
  std::map<std::string, std::set<std::string>> expected;  // below out.orig: folder -> names
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.desc; }

class TargetSwapTest : public ::testing::TestWithParam<SwapCase> {};

TEST_P(TargetSwapTest, SwappedForALinkMidRunRedirectsNothing) {
  const SwapCase& c = GetParam();
  const int count = 20000;
  const Bytes first = ArchiveBytes(TinyMembers(count));
  const Bytes second = ArchiveBytes(TinyMembers(5, "S"));
  for (const char* threads : {"0", "1"}) {
    SCOPED_TRACE(std::string("KELPO_THREADS=") + threads);
    Workspace w;
    const std::string out = w.work() + "/out";
    const std::string elsewhere = w.work() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    WriteFileBytes(w.work() + "/" + c.archives[0], first);
    if (c.archives.size() > 1) WriteFileBytes(w.work() + "/" + c.archives[1], second);
    std::atomic<bool> stop{false}, swapped{false}, lastThereAtSwap{false};
    std::thread swapper([&] {
      // Once the run has made some of its files, the swap.
      const std::string early = out + "/" + c.early;
      while (!stop && access(early.c_str(), F_OK) != 0) std::this_thread::yield();
      if (stop) return;
      lastThereAtSwap = access((out + "/" + c.lastOfFirst).c_str(), F_OK) == 0;
      if (rename(out.c_str(), (out + ".orig").c_str()) == 0 && symlink(elsewhere.c_str(), out.c_str()) == 0) {
        swapped = true;
      }
    });
    KelpoRun run;
    run.args = {"-q", "-d", "out"};
    // Several archive operands are taken as such under -r.
    if (c.archives.size() > 1) run.args.push_back("-r");
    run.args.insert(run.args.end(), c.archives.begin(), c.archives.end());
    run.environment["KELPO_THREADS"] = threads;
    KelpoResult r = w.Run(run);
    stop = true;
    swapper.join();
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(lastThereAtSwap) << "the run ended before the swap; the race was not run";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(NamesIn(elsewhere), std::set<std::string>{});
    for (const auto& [folder, names] : c.expected) {
      EXPECT_EQ(NamesIn(out + ".orig" + folder), names) << folder;
    }
  }
}

std::set<std::string> TinyNames(int count, const std::string& prefix) {
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) names.insert(prefix + std::to_string(i));
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetSwapTest,
    ::testing::Values(SwapCase{"one archive into the target", {"TEST.ARC"}, "M200", "M19999",
                               {{"", TinyNames(20000, "M")}}},
                      SwapCase{"two archives, each into a folder of its own",
                               {"FIRST.ARC", "SECOND.ARC"},
                               "FIRST/M200",
                               "FIRST/M19999",
                               {{"", {"FIRST", "SECOND"}},
                                {"/FIRST", TinyNames(20000, "M")},
                                {"/SECOND", TinyNames(5, "S")}}}),
    CaseName());

// A -d path of 30,000 components that cannot be made: memory stays linear
// in the path (before, each level looked the whole path up again), and
// nothing new is left, even once all its directories but the last are made.
struct DeepCase {
  const char* desc;
  std::string path;
  int error;
};
void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.desc; }

class DeepTargetTest : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepTargetTest, APathOfThirtyThousandComponentsThatCannotBeMadeLeavesNothing) {
  const DeepCase& c = GetParam();
  std::string reportDirectory = MakeTempDirectory();
  const std::string report = reportDirectory + "/peak";
  Workspace w;
  WriteFileBytes(w.work() + "/TEST.ARC", ArchiveBytes({Stored("A.TXT", "aaa")}));
  KelpoRun run;
  run.program = PEAK_MEMORY_PATH;
  run.args = {report, KELPO_PATH, "-d", c.path, "TEST.ARC"};
  KelpoResult r = w.Run(run);
  Bytes figure = ReadFileBytes(report);
  RemoveTree(reportDirectory);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines = SplitLines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err.substr(0, 200);
  EXPECT_TRUE(Contains(lines[0], std::strerror(c.error))) << lines[0].substr(lines[0].size() - 100);
  EXPECT_EQ(NamesIn(w.work()), std::set<std::string>{"TEST.ARC"});
  ASSERT_FALSE(figure.empty());
#if !defined(__SANITIZE_ADDRESS__)
  // A few MiB: the program's own, and the path a few times over. The
  // address sanitizer keeps freed memory in quarantine, which says nothing
  // of the program's.
  EXPECT_LT(std::stol(figure), 32 * 1024) << "KiB";
#endif
}

std::string Repeated(const std::string& step, int times) {
  std::string path;
  for (int i = 0; i < times; ++i) path += step;
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeepTargetTest,
    ::testing::Values(
        // Too long a name for any file system: refused before anything is made.
        DeepCase{"a last name too long", Repeated("d/", 30000) + std::string(300, 'n'), ENAMETOOLONG},
        // Down 15,000 new directories, back up, and into the archive, a
        // file: every directory made is taken back.
        DeepCase{"a file in the way after 15000 made",
                 Repeated("d/", 15000) + Repeated("../", 15000) + "TEST.ARC/x", ENOTDIR}),
    CaseName());

// ---------------------------------------------------------------------------
// Two members, one file

struct CollisionCase {
  const char* desc;
  Args options;
  Bytes typed;
  bool existedBefore;                  // a file A_B stood there before the run
  std::map<std::string, Bytes> files;  // what the directory holds after, TEST.ARC aside
  std::vector<std::string> renamed;    // the member shown and the name it got, by turns
  Bytes question;                      // the one question asked, if any, on standard
                                       // error, then the line of its member on
                                       // standard output
  std::vector<ArcMember> members{};    // the archive; none for the three that --cp437 maps to A_B
};
void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.desc; }

class TwoMembersOneFileTest : public ::testing::TestWithParam<CollisionCase> {};

TEST_P(TwoMembersOneFileTest, ALaterMemberNeverReplacesAFileOfThisRun) {
  const CollisionCase& c = GetParam();
  // With --cp437 all three become A_B.
  const Bytes archive =
      ArchiveBytes(!c.members.empty() ? c.members
                                      : std::vector<ArcMember>{Stored("A\x01" "B", "one"), Stored("A\x1f" "B", "two"),
                                                               Stored("A_B", "three")});
  KelpoRun run;
  run.args = c.options;
  run.args.insert(run.args.begin(), "--cp437");
  run.args.push_back("TEST.ARC");
  run.files["TEST.ARC"] = archive;
  if (c.existedBefore) run.files["A_B"] = "old";
  run.stdinText = c.typed;
  KelpoResult r = RunKelpo(run);
  EXPECT_EQ(r.status, 0) << r.err;
  r.files.erase("TEST.ARC");
  EXPECT_EQ(r.files, c.files);
  Bytes expectedErr;
  for (size_t i = 0; i + 1 < c.renamed.size(); i += 2) {
    expectedErr += "kelpo: TEST.ARC: " + c.renamed[i] +
                   ": its file name was taken by an earlier member of this run; written as " + c.renamed[i + 1] +
                   "\n";
  }
  const size_t split = c.question.find("Extracting: ");
  const Bytes prompt = c.question.substr(0, split);
  size_t asked = 0, at = 0;
  while ((at = r.err.find("[r]ename: ", at)) != Bytes::npos) ++asked, ++at;
  EXPECT_EQ(asked, c.question.empty() ? 0u : 1u) << r.err;
  if (!c.question.empty()) {
    const size_t where = r.err.find(prompt);
    ASSERT_NE(where, Bytes::npos) << r.err;
    r.err.erase(where, prompt.size());
    EXPECT_TRUE(Contains(r.out, c.question.substr(split))) << r.out;
  }
  EXPECT_EQ(r.err, expectedErr);
}

const std::map<std::string, Bytes> AllThree = {{"A_B", "one"}, {"A_B (2)", "two"}, {"A_B (3)", "three"}};
const std::vector<std::string> BothRenamed = {"A?B", "A_B (2)", "A_B", "A_B (3)"};

INSTANTIATE_TEST_SUITE_P(
    Table, TwoMembersOneFileTest,
    ::testing::Values(
        CollisionCase{"o with a name free before the run", {"-o"}, "", false, AllThree, BothRenamed, ""},
        CollisionCase{"n with a name free before the run", {"-n"}, "", false, AllThree, BothRenamed, ""},
        CollisionCase{"asking with a name free before the run", {}, "y\ny\n", false, AllThree, BothRenamed, ""},
        CollisionCase{"o replaces a file there before the run", {"-o"}, "", true, AllThree, BothRenamed, ""},
        // Every member meets the file of before the run, which -n keeps.
        CollisionCase{"n keeps a file there before the run", {"-n"}, "", true, {{"A_B", "old"}}, {}, ""},
        CollisionCase{"the question names the file on disk", {}, "y\n", true, AllThree, BothRenamed,
                      "Overwrite A_B (member A?B)? [y]es, [n]o, [A]ll, [N]one, [r]ename: "
                      "Extracting: A_B  (member A?B)\n"},
        // The name typed at the question is one this run made already.
        CollisionCase{"a new name given at the question that this run made",
                      {},
                      "r\nC\n",
                      true,
                      {{"A_B", "old"}, {"C", "first"}, {"C (2)", "two"}},
                      {"A?B", "C (2)"},
                      "Overwrite A_B (member A?B)? [y]es, [n]o, [A]ll, [N]one, [r]ename: New name: "
                      "Extracting: C (2)  (member A?B)\n",
                      {Stored("C", "first"), Stored("A\x01" "B", "two")}},
        // What follows a NUL never reaches the file system: the file is AB,
        // which a later member AB must then not replace.
        CollisionCase{"a typed name with a NUL in it is cut there",
                      {},
                      Bytes("r\nAB\0ZZ\ny\n", 9),
                      true,
                      {{"A_B", "old"}, {"AB", "one"}, {"AB (2)", "two"}},
                      {"AB", "AB (2)"},
                      "Overwrite A_B (member A?B)? [y]es, [n]o, [A]ll, [N]one, [r]ename: New name: "
                      "Extracting: AB  (member A?B)\n",
                      {Stored("A\x01" "B", "one"), Stored("AB", "two")}},
        CollisionCase{"a typed name ending in CR LF is the name without the CR",
                      {},
                      "r\r\nNEW.TXT\r\ny\r\n",
                      true,
                      {{"A_B", "old"}, {"NEW.TXT", "one"}, {"NEW (2).TXT", "two"}},
                      {"NEW.TXT", "NEW (2).TXT"},
                      "Overwrite A_B (member A?B)? [y]es, [n]o, [A]ll, [N]one, [r]ename: New name: "
                      "Extracting: NEW.TXT  (member A?B)\n",
                      {Stored("A\x01" "B", "one"), Stored("NEW.TXT", "two")}}),
    CaseName());

// Case twins grew new files on every run: the second run's numbered names
// found the first run's files in the way and took the next numbers. A
// second -o run makes the same files as the first; a second asking run asks
// about them.
TEST(TwoMembersOneFile, ASecondRunOverTheSameArchiveMakesTheSameFilesAsTheFirst) {
  const Bytes archive = ArchiveBytes({Stored("A\x01" "B", "one"), Stored("A\x1f" "B", "two"), Stored("A_B.TXT", "t"),
                                      Stored("A_B.TXT", "t2")});
  KelpoRun run;
  run.args = {"--cp437", "-o", "TEST.ARC"};
  run.files["TEST.ARC"] = archive;
  KelpoResult first = RunKelpo(run);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::map<std::string, Bytes> want = {
      {"TEST.ARC", archive}, {"A_B", "one"}, {"A_B (2)", "two"}, {"A_B.TXT", "t"}, {"A_B (2).TXT", "t2"}};
  EXPECT_EQ(first.files, want);
  run.files = first.files;
  KelpoResult second = RunKelpo(run);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.files, want);
  EXPECT_EQ(second.err, first.err);
  run.args = {"--cp437", "TEST.ARC"};
  run.stdinText = "y\nn\ny\nn\n";
  KelpoResult asked = RunKelpo(run);
  EXPECT_EQ(asked.files, want);
  EXPECT_TRUE(Contains(asked.err, "Overwrite A_B (2) (member A?B)?")) << asked.err;
}

// ---------------------------------------------------------------------------
// A full disk

// The members the console announced, and the last of them.
std::set<std::string> Announced(const Bytes& text, std::string& last) {
  std::set<std::string> announced;
  for (const std::string& line : SplitLines(text)) {
    if (!StartsWith(line, "Extracting: ")) continue;
    last = line.substr(12);
    announced.insert(last);
  }
  return announced;
}

// Onto a file system of 2 MiB: with one archive, and with two under -r,
// whose second is never begun. The files are listed, with their sizes,
// before the small file system goes with the child.
struct FullDiskCase {
  const char* desc;
  Args archives;     // below the archives' directory
  std::string folder;  // where the first archive's files go, with its slash
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.desc; }

class FullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskTest, TheFirstWriteThatFindsNoSpaceStopsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const FullDiskCase& c = GetParam();
  const int count = 10000;
  std::vector<ArcMember> members;
  for (int i = 0; i < count; ++i) members.push_back(Stored("F" + std::to_string(i), TextBytes(600, i)));
  const std::string archiveDirectory = MakeTempDirectory();
  for (const std::string& archive : c.archives) WriteFileBytes(archiveDirectory + "/" + archive, ArchiveBytes(members));
  const std::string listing = archiveDirectory + "/LISTING";
  for (const char* threads : {"0", "1"}) {
    SCOPED_TRACE(std::string("KELPO_THREADS=") + threads);
    std::string command = std::string("\"") + KELPO_PATH + "\" -o";
    if (c.archives.size() > 1) command += " -r";
    for (const std::string& archive : c.archives) command += " " + archiveDirectory + "/" + archive;
    command += "; s=$?; find . -type f -exec wc -c {} + > " + listing + "; exit $s";
    KelpoRun run;
    run.program = "/bin/sh";
    run.args = {"-c", command};
    run.tmpfsBytes = 2 << 20;
    run.environment["KELPO_THREADS"] = threads;
    KelpoResult r = RunKelpo(run);
    if (r.status == MountFailed) {
      RemoveTree(archiveDirectory);
      GTEST_SKIP() << "cannot mount a small file system here";
    }
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> errors = SplitLines(r.err);
    ASSERT_EQ(errors.size(), 1u) << r.err.substr(0, 500);
    EXPECT_TRUE(Contains(errors[0], std::strerror(ENOSPC))) << errors[0];
    EXPECT_FALSE(Contains(r.out, "SECOND")) << "the run went on to the next archive";
    // The run stopped at the member named, the last it showed.
    std::string last;
    std::set<std::string> shown = Announced(r.out, last);
    ASSERT_FALSE(last.empty());
    EXPECT_LT(shown.size(), static_cast<size_t>(count));
    EXPECT_TRUE(StartsWith(errors[0], "kelpo: " + archiveDirectory + "/" + c.archives[0] + ": " + last + ": "))
        << errors[0];
    // Every member shown has its file, whole but for the last, which keeps
    // what was written of it; no member after has one.
    std::map<std::string, long> sizes;
    for (const std::string& line : SplitLines(ReadFileBytes(listing))) {
      std::vector<std::string> words = Words(line);
      if (words.size() == 2 && words[1] != "total") sizes[words[1]] = std::stol(words[0]);
    }
    EXPECT_EQ(sizes.size(), shown.size());
    for (const std::string& name : shown) {
      auto it = sizes.find("./" + c.folder + name);
      ASSERT_NE(it, sizes.end()) << name;
      if (name == last) {
        EXPECT_LT(it->second, 600) << name;
      } else {
        EXPECT_EQ(it->second, 600) << name;
      }
    }
  }
  RemoveTree(archiveDirectory);
}

INSTANTIATE_TEST_SUITE_P(Table, FullDiskTest,
                         ::testing::Values(FullDiskCase{"one archive", {"TEST.ARC"}, ""},
                                           FullDiskCase{"two archives", {"FIRST.ARC", "SECOND.ARC"}, "FIRST/"}),
                         CaseName());

// ---------------------------------------------------------------------------
// Signals with the worker threads

struct SignalCase {
  const char* desc;
  int signal;
  Args options;  // before TEST.ARC; none for the classic run
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.desc; }

// Starts kelpo with the worker threads on, in `dir`, on `options` and
// TEST.ARC, its standard output the pipe's writing end: the child's id.
pid_t StartKelpo(const std::string& dir, const Args& options, int out[2]) {
  Args args = {KELPO_PATH};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("TEST.ARC");
  return StartWithOutputPipe(dir, args, "1", out);
}

class StopSignalTest : public ::testing::TestWithParam<SignalCase> {};

// Stopped while thousands of small members are pending with the workers.
TEST_P(StopSignalTest, LeavesOnlyTheFilesTheConsoleReported) {
  const SignalCase& c = GetParam();
  const int count = 20000;
  const std::vector<ArcMember> members = TinyMembers(count, "T");
  std::string dir = MakeTempDirectory();
  WriteFileBytes(dir + "/TEST.ARC", ArchiveBytes(members));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = StartKelpo(dir, c.options, out);
  ASSERT_GE(pid, 0);
  // Once some hundreds of members are on the console, the signal. The run
  // cannot end meanwhile: its lines fill the pipe long before its end.
  Bytes text;
  bool sent = false;
  char block[4096];
  for (;;) {
    ssize_t got = read(out[0], block, sizeof block);
    if (got <= 0) break;
    text.append(block, static_cast<size_t>(got));
    if (!sent && std::count(text.begin(), text.end(), '\n') > 300) {
      kill(pid, c.signal);
      sent = true;
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
  std::string lastAnnounced;
  std::set<std::string> announced = Announced(text, lastAnnounced);
  EXPECT_LT(announced.size(), static_cast<size_t>(count)) << "the run ended before the signal";
  int partial = 0;
  for (int i = 0; i < count; ++i) {
    const std::string name = "T" + std::to_string(i);
    const std::string path = dir + "/" + name;
    bool exists = access(path.c_str(), F_OK) == 0;
    bool shown = announced.count(name) != 0;
    EXPECT_EQ(exists, shown) << name << (shown ? " was reported but has no file" : " has a file never reported");
    if (!exists) continue;
    Bytes bytes = ReadFileBytes(path);
    if (bytes != members[i].packed) {
      ++partial;
      EXPECT_EQ(name, lastAnnounced) << "only the member being written may be partial";
      EXPECT_EQ(members[i].packed.substr(0, bytes.size()), bytes) << name;
    }
  }
  EXPECT_LE(partial, 1);
  RemoveTree(dir);
}

// Stopped where the run waits for more of its archive, a FIFO fed only so
// far, for as long as it takes: inside a large member's data, after small
// members that went to the workers, or inside the header after them.
TEST_P(StopSignalTest, WhereTheArchiveWaitsLeavesWhatWasShownAndNoneAfter) {
  const SignalCase& c = GetParam();
  std::vector<ArcMember> members = TinyMembers(40, "T");
  const size_t smallEnd = ArchiveBytes(members, Ending::None).size();
  members.push_back(Stored("BIG", TextBytes(1 << 20, 7)));
  members.push_back(Stored("AFTER", "never reached"));
  const Bytes archive = ArchiveBytes(members);
  auto nameOf = [](size_t i) { return i < 40 ? "T" + std::to_string(i) : i == 40 ? "BIG" : "AFTER"; };
  struct Feed {
    const char* where;
    size_t bytes;
    std::string last;  // the member the run shows last
  };
  // What follows BIG's first half is less than half a MiB.
  for (const Feed& feed : {Feed{"inside a member", archive.size() - (1 << 19), "BIG"},
                           Feed{"inside a header", smallEnd + 10, "T39"}}) {
    SCOPED_TRACE(feed.where);
    std::string dir = MakeTempDirectory();
    const std::string fifo = dir + "/TEST.ARC";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Open for reading too, so the open does not wait for the child and the
    // child never meets the FIFO's end.
    int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = StartKelpo(dir, c.options, out);
    ASSERT_GE(pid, 0);
    std::thread feeder(
        [&] { EXPECT_EQ(write(writer, archive.data(), feed.bytes), static_cast<ssize_t>(feed.bytes)); });
    // Once the last member to be shown is, the signal; a run that never
    // shows it is ended after a minute, and fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Bytes text;
    bool sent = false;
    char block[4096];
    for (;;) {
      pollfd ready{out[0], POLLIN, 0};
      if (poll(&ready, 1, 1000) == 0) {
        if (std::chrono::steady_clock::now() < deadline) continue;
        kill(pid, SIGKILL);
      }
      ssize_t got = read(out[0], block, sizeof block);
      if (got <= 0) break;
      text.append(block, static_cast<size_t>(got));
      if (!sent && Contains(text, "Extracting: " + feed.last + "\n")) {
        feeder.join();
        kill(pid, c.signal);
        sent = true;
      }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!sent) {
      // The feeder may wait for a reader that is gone: the FIFO's own
      // reading end takes the rest.
      std::thread drain([&] {
        char sink[65536];
        while (read(writer, sink, sizeof sink) > 0) {
        }
      });
      feeder.join();
      close(writer);
      drain.detach();
      RemoveTree(dir);
      FAIL() << "never showed " << feed.last << ":\n" << text;
    }
    close(writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    std::string last;
    std::set<std::string> announced = Announced(text, last);
    EXPECT_EQ(last, feed.last);
    for (size_t i = 0; i < members.size(); ++i) {
      const std::string name = nameOf(i);
      const std::string path = dir + "/" + name;
      const bool shown = announced.count(name) != 0;
      EXPECT_EQ(access(path.c_str(), F_OK) == 0, shown) << name;
      if (!shown) continue;
      Bytes bytes = ReadFileBytes(path);
      if (name == "BIG") {
        EXPECT_LT(bytes.size(), members[i].packed.size());
        EXPECT_EQ(members[i].packed.substr(0, bytes.size()), bytes);
      } else {
        EXPECT_EQ(bytes, members[i].packed) << name;
      }
    }
    RemoveTree(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopSignalTest,
    ::testing::Values(SignalCase{"an interrupt in the classic run", SIGINT, {}},
                      SignalCase{"a termination in the classic run", SIGTERM, {}},
                      SignalCase{"a hang-up in the classic run", SIGHUP, {}},
                      SignalCase{"an interrupt in a modern run", SIGINT, {"-o"}},
                      SignalCase{"a termination in a modern run", SIGTERM, {"-d", "."}},
                      SignalCase{"a hang-up in a modern run", SIGHUP, {"-o", "-D"}}),
    CaseName());

}  // namespace
