// Links, pipes and swapped folders planted while a run over a tree goes on:
// at a question, where the run waits for its answer, and without one, while
// an archive before is extracted. Nothing is written outside the target, no
// archive is read but the very file the walk found, and each refusal is a
// problem line, counted in the summary.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "program/host/host.h"
#include "program/main/modern_fixtures.h"
#include "support/make_directories.h"

namespace {

using namespace modern;
using Args = std::vector<std::string>;

struct AnsweredRun {
  std::string out, err;
  int status = -1;
  bool asked = false;
};

// Runs kelpo in `dir` on `args`, standard input and output pipes of this
// process: once standard output ends in `prompt`, `plant` runs, and then
// `answer` is written and standard input closed. Killed after 60 seconds.
AnsweredRun RunAnswering(const std::string& dir, const Args& args, const std::string& prompt,
                         const std::function<void()>& plant, const std::string& answer) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<std::string> all = {KELPO_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(KELPO_PATH, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  AnsweredRun r;
  int input = in[1];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < end) {
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buffer, static_cast<size_t>(got));
    }
    // The question is asked on standard error.
    if (!r.asked && r.err.size() >= prompt.size() &&
        r.err.compare(r.err.size() - prompt.size(), prompt.size(), prompt) == 0) {
      r.asked = true;
      plant();
      EXPECT_EQ(write(input, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
      close(input);
      input = -1;
    }
  }
  if (input >= 0) close(input);
  if (outOpen || errOpen) kill(pid, SIGKILL);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// `kelpo -r -d o t` over t/A.ARC, whose file o/A/A.TXT is there already, so
// the run asks about it, and a second archive; while the question waits,
// something is planted in the second archive's way.
struct PlantCase {
  const char* desc;
  std::string second;             // below t
  std::vector<std::string> dirs;  // made below the work directory first
  std::function<void(const std::string& work)> plant;
  std::string problem;            // the line on standard error
  std::vector<std::string> absent;  // below the work directory, after the run
  bool folderFails = true;          // else the archive is never opened
};
void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.desc; }

class PlantedWhileAskedTest : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedWhileAskedTest, RedirectsNothingAndIsAProblem) {
  const PlantCase& c = GetParam();
  Workspace w;
  const std::string work = w.work();
  for (const std::string& d : {std::string("t"), std::string("o/A"), std::string("VICTIM"), std::string("OUTSIDE")}) {
    ASSERT_EQ(MakeDirectories(work + "/" + d), 0);
  }
  for (const std::string& d : c.dirs) ASSERT_EQ(MakeDirectories(work + "/" + d), 0);
  WriteFileBytes(work + "/t/A.ARC", ArchiveBytes({Stored("A.TXT", "new a")}));
  WriteFileBytes(work + "/o/A/A.TXT", "old a");
  const std::string second = work + "/t/" + c.second;
  ASSERT_EQ(MakeDirectories(second.substr(0, second.rfind('/'))), 0);
  WriteFileBytes(second, ArchiveBytes({Stored("EVIL.TXT", "evil")}));
  WriteFileBytes(work + "/OUTSIDE/Z.ARC", ArchiveBytes({Stored("EVIL.TXT", "from outside")}));
  AnsweredRun r = RunAnswering(work, {"-r", "-d", "o", "t"}, "[r]ename: ", [&] { c.plant(work); }, "n\n");
  ASSERT_TRUE(r.asked) << r.out << r.err;
  EXPECT_EQ(r.err, "Overwrite A.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: " + c.problem);
  EXPECT_EQ(r.status, 1);
  // The member declined is skipped, and the one that never came out is no
  // sound one.
  EXPECT_NE(r.out.find(", 1 unfinished), " + std::string(c.folderFails ? "2 members (0 sound, 1 failed, 1 skipped)"
                                                                           : "1 member (0 sound, 0 failed, 1 skipped)")),
            std::string::npos)
      << r.out;
  EXPECT_EQ(NamesIn(work + "/VICTIM"), std::set<std::string>{});
  EXPECT_EQ(ReadFileBytes(work + "/o/A/A.TXT"), "old a");
  for (const std::string& path : c.absent) EXPECT_FALSE(Exists(work + "/" + path)) << path;
}

void Link(const std::string& target, const std::string& at) { ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0); }
void MoveAside(const std::string& path) { ASSERT_EQ(rename(path.c_str(), (path + ".orig").c_str()), 0); }

const std::string Loop = "Too many levels of symbolic links";
const std::string NotAsWalked = "no longer what the walk found under this name; passed over";

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedWhileAskedTest,
    ::testing::Values(
        // The archive's folder, made only once its first file is about to be.
        PlantCase{"a link at the folder", "Z.ARC", {},
                  [](const std::string& work) { Link(work + "/VICTIM", work + "/o/Z"); },
                  "kelpo: t/Z.ARC: cannot create o/Z: " + Loop + "\n", {"o/Z/EVIL.TXT"}},
        // Each step of a deeper folder, there before the run.
        PlantCase{"a link at the first step of the folder's path", "G/S/Z.ARC", {"o/G/S"},
                  [](const std::string& work) {
                    MoveAside(work + "/o/G");
                    Link(work + "/VICTIM", work + "/o/G");
                  },
                  "kelpo: t/G/S/Z.ARC: cannot create o/G/S/Z: " + Loop + "\n", {"o/G.orig/S/Z"}},
        PlantCase{"a link at the second step of the folder's path", "G/S/Z.ARC", {"o/G/S"},
                  [](const std::string& work) {
                    MoveAside(work + "/o/G/S");
                    Link(work + "/VICTIM", work + "/o/G/S");
                  },
                  "kelpo: t/G/S/Z.ARC: cannot create o/G/S/Z: " + Loop + "\n", {"o/G/S.orig/Z"}},
        PlantCase{"a link at the last step of the folder's path", "G/S/Z.ARC", {"o/G/S"},
                  [](const std::string& work) { Link(work + "/VICTIM", work + "/o/G/S/Z"); },
                  "kelpo: t/G/S/Z.ARC: cannot create o/G/S/Z: " + Loop + "\n", {}},
        // The walked archive itself, opened again only as the file the walk
        // found: a pipe would hang the run, a link lead out of the tree.
        PlantCase{"a pipe at the archive", "Z.ARC", {},
                  [](const std::string& work) {
                    ASSERT_EQ(unlink((work + "/t/Z.ARC").c_str()), 0);
                    ASSERT_EQ(mkfifo((work + "/t/Z.ARC").c_str(), 0600), 0);
                  },
                  "kelpo: t/Z.ARC: " + NotAsWalked + "\n", {"o/Z"}, false},
        PlantCase{"a link at the archive", "Z.ARC", {},
                  [](const std::string& work) {
                    ASSERT_EQ(unlink((work + "/t/Z.ARC").c_str()), 0);
                    Link(work + "/OUTSIDE/Z.ARC", work + "/t/Z.ARC");
                  },
                  "kelpo: t/Z.ARC: " + NotAsWalked + "\n", {"o/Z"}, false},
        PlantCase{"the archive's folder swapped for a link", "SUB/Z.ARC", {},
                  [](const std::string& work) {
                    MoveAside(work + "/t/SUB");
                    Link(work + "/OUTSIDE", work + "/t/SUB");
                  },
                  "kelpo: t/SUB/Z.ARC: " + NotAsWalked + "\n", {"o/SUB"}, false},
        PlantCase{"the archive gone", "Z.ARC", {},
                  [](const std::string& work) { ASSERT_EQ(unlink((work + "/t/Z.ARC").c_str()), 0); },
                  "kelpo: t/Z.ARC: No such file or directory\n", {"o/Z"}, false}),
    CaseName());

// Without a question: -o extracts the first archive's many files, and as
// soon as its folder appears a link is put where the second's will be.
TEST(PlantedWhileExtracting, ALinkAtTheNextArchivesFolderRedirectsNothing) {
  Workspace w;
  const std::string work = w.work();
  ASSERT_EQ(MakeDirectories(work + "/t"), 0);
  ASSERT_EQ(MakeDirectories(work + "/VICTIM"), 0);
  std::vector<ArcMember> many;
  for (int i = 0; i < 20000; ++i) many.push_back(Stored("M" + std::to_string(i), "x"));
  WriteFileBytes(work + "/t/A0.ARC", ArchiveBytes(many));
  WriteFileBytes(work + "/t/A1.ARC", ArchiveBytes({Stored("EVIL.TXT", "evil")}));
  std::atomic<bool> stop{false}, planted{false};
  std::thread planter([&] {
    const std::string first = work + "/o/A0";
    while (!stop && access(first.c_str(), F_OK) != 0) std::this_thread::yield();
    if (!stop) planted = symlink((work + "/VICTIM").c_str(), (work + "/o/A1").c_str()) == 0;
  });
  KelpoRun run;
  run.args = {"-r", "-o", "-q", "-d", "o", "t"};
  KelpoResult r = w.Run(run);
  stop = true;
  planter.join();
  ASSERT_TRUE(planted) << "the second folder was made before the link; the race was not run";
  EXPECT_EQ(r.err, "kelpo: t/A1.ARC: cannot create o/A1: " + Loop + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(NamesIn(work + "/VICTIM"), std::set<std::string>{});
  EXPECT_EQ(NamesIn(work + "/o/A0").size(), 20000u);
}

// The target's own path is the user's: a link standing in it when the run
// starts is followed, as a shell follows it (a home folder that is a link),
// and the folder made at its end is where the files go.
TEST(PlantedBeforeTheRun, ALinkInTheTargetsOwnPathIsFollowedAsNamed) {
  KelpoRun run;
  Workspace w;
  ASSERT_EQ(MakeDirectories(w.work() + "/VICTIM"), 0);
  ASSERT_EQ(symlink((w.work() + "/VICTIM").c_str(), (w.work() + "/L").c_str()), 0);
  WriteFileBytes(w.work() + "/A.ARC", ArchiveBytes({Stored("READ.ME", "read me")}));
  run.args = {"-d", "L/out", "A.ARC"};
  KelpoResult r = w.Run(run);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(NamesIn(w.work() + "/VICTIM/out"), std::set<std::string>{"READ.ME"});
}

// Operands that are missing, and archives of a walk that vanish or cannot
// be read, are counted in the summary, not passed over.
TEST(SummaryCounts, AMissingOperandIsCountedAsUnfinished) {
  KelpoRun run;
  run.files["A.ARC"] = ArchiveBytes({Stored("READ.ME", "read me")});
  run.args = {"-rt", "nosuch.arc", "A.ARC"};
  KelpoResult r = RunKelpo(run);
  EXPECT_EQ(r.err, "kelpo: nosuch.arc: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Archive: A.ARC\nREAD.ME         OK\nNo errors in 1 member of A.ARC\n"
            "Summary: 2 archives (1 sound, 0 damaged, 0 not archives, 1 unfinished), 1 member (1 sound, 0 failed, 0 skipped)\n");
}

// A run that a full disk stops still counts every archive it was given:
// the one it stopped in and those after it, never reached, are unfinished,
// one archive at a time or with -j.
TEST(SummaryCounts, ArchivesAfterAFullDiskAreCountedUnfinished) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string shelf = MakeTempDirectory();
  // A small file, then one larger than the disk, then three more small.
  for (int a = 0; a < 5; ++a) {
    const size_t size = a == 1 ? 400 * 1024 : 1000;
    WriteFileBytes(shelf + "/A" + std::to_string(a) + ".ARC",
                   ArchiveBytes({Stored("F.TXT", TextBytes(size, static_cast<uint32_t>(a)))}));
  }
  const Bytes stoppedInTheSecond = "Summary: 5 archives (1 sound, 0 damaged, 0 not archives, 4 unfinished), ";
  // Two walkers at once: the second archive may fill the disk before the
  // first has written its file, which then fails too.
  const Bytes stoppedInTheFirst = "Summary: 5 archives (0 sound, 0 damaged, 0 not archives, 5 unfinished), ";
  const std::pair<Args, std::vector<Bytes>> cases[] = {
      {{"-rq"}, {stoppedInTheSecond}},
      {{"-rq", "-j", "2"}, {stoppedInTheSecond, stoppedInTheFirst}},
  };
  for (const auto& [options, summaries] : cases) {
    KelpoRun run;
    run.args = options;
    run.args.push_back(shelf);
    run.tmpfsBytes = 256 * 1024;
    KelpoResult r = RunKelpo(run);
    if (r.status == MountFailed) {
      RemoveTree(shelf);
      GTEST_SKIP() << "cannot mount a small file system here";
    }
    EXPECT_EQ(r.status, 1) << options.back();
    bool counted = false;
    for (const Bytes& summary : summaries) counted = counted || StartsWith(r.out, summary);
    EXPECT_TRUE(counted) << options.back() << "\n" << r.out << r.err;
  }
  RemoveTree(shelf);
}

}  // namespace
