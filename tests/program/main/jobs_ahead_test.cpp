// A run stopped from outside, or by its reader, leaves on disk the files
// whose lines it showed and no other, with -j and without: each walk of -j
// runs a bounded distance ahead of the console, its files under temporary
// names until their lines are shown, and the memory of a run does not grow
// with what it has not shown yet.
#include <fcntl.h>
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

// The bounds of one walker (program/main/parallel_walk.h).
constexpr size_t PiecesAhead = 1024;

constexpr int SmallArchives = 6;
constexpr int SmallMembers = 2500;

// t/A0.ARC to A5.ARC of many small members, and t/A6.ARC of larger ones:
// the bytes of each member by "A0/NAME", the folder and file it goes to.
std::map<std::string, Bytes> MakeTree(const std::string& dir) {
  std::map<std::string, Bytes> expected;
  std::filesystem::create_directory(dir + "/t");
  for (int a = 0; a <= SmallArchives; ++a) {
    const std::string folder = "A" + std::to_string(a);
    std::vector<ArcMember> members;
    auto add = [&](const std::string& name, const Bytes& data) {
      members.push_back(Stored(name, data));
      expected[folder + "/" + name] = data;
    };
    if (a < SmallArchives) {
      for (int i = 0; i < SmallMembers; ++i) {
        add("M" + std::to_string(i), TextBytes(12 + i % 7, static_cast<uint32_t>(a * SmallMembers + i)));
      }
    } else {
      add("MID.TXT", TextBytes(300000, 1));
      add("BIG.TXT", TextBytes(3 << 20, 2));
    }
    WriteFileBytes(dir + "/t/" + folder + ".ARC", ArchiveBytes(members));
  }
  return expected;
}

// What the run left below o: its files by "A0/NAME", and its temporary
// files (names begun with a dot) with their bytes.
struct Left {
  std::map<std::string, Bytes> files;
  size_t temporaries = 0;
  uint64_t temporaryBytes = 0;
};

Left LeftIn(const std::string& out) {
  Left left;
  // Read while the run may still rename and write: what vanishes meanwhile
  // is passed over.
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out, error)) {
    if (!entry.is_regular_file(error)) continue;
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') {
      const uintmax_t size = entry.file_size(error);
      if (error) continue;
      ++left.temporaries;
      left.temporaryBytes += size;
      continue;
    }
    left.files[entry.path().parent_path().filename().string() + "/" + name] = ReadFileBytes(entry.path().string());
  }
  return left;
}

// The members whose "Extracting:" lines the console showed, by "A0/NAME", in
// order.
std::vector<std::string> Shown(const Bytes& text) {
  std::vector<std::string> shown;
  std::string folder;
  for (const std::string& line : SplitLines(text)) {
    if (StartsWith(line, "Archive: t/")) {
      folder = line.substr(11, line.size() - 11 - 4);
    } else if (StartsWith(line, "Extracting: ")) {
      shown.push_back(folder + "/" + line.substr(12));
    }
  }
  return shown;
}

Bytes ReadAll(int fd) {
  Bytes text;
  char block[4096];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<size_t>(got));
  return text;
}

// Waits until what stands below `out` stops changing: the run is held up
// by its console.
Left OnceStill(const std::string& out) {
  Left before = LeftIn(out);
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Left now = LeftIn(out);
    if (now.files.size() == before.files.size() && now.temporaries == before.temporaries &&
        now.temporaryBytes == before.temporaryBytes) {
      return now;
    }
    before = std::move(now);
  }
  return before;
}

enum class Reader {
  Reads,      // reads everything, and stops the run once some lines have come
  NeverReads, // reads nothing until the run, stopped, has ended
  HeadOne,    // reads a first line and closes its end, as `| head -1` does
};

struct StopCase {
  const char* desc;
  int signal;  // what ends the run: SIGPIPE for HeadOne
  const char* jobs;
  const char* threads;
  Reader reader;
  // With -o over files there before the run: A1/M0 to A5/M99 hold "old".
  bool overwrite = false;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.desc; }

constexpr int OldFiles = 100;

class JobsStopTest : public ::testing::TestWithParam<StopCase> {};

// Whatever stops the run, and whatever its reader does, the files left are
// those whose lines were shown, each whole but the last, and no temporary
// file is left; a walk held up by its console stays within its bounds.
TEST_P(JobsStopTest, LeavesTheFilesWhoseLinesWereShownAndNoOther) {
  const StopCase& c = GetParam();
  const std::string dir = MakeTempDirectory();
  const std::map<std::string, Bytes> expected = MakeTree(dir);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // A pipe of one page: a reader gone leaves little in it unread.
  if (c.reader == Reader::HeadOne) fcntl(out[0], F_SETPIPE_SZ, 4096);
  std::set<std::string> old;
  Args args = {KELPO_PATH, "-r", "-d", "o", "-j", c.jobs, "t"};
  if (c.overwrite) {
    args.insert(args.begin() + 1, "-o");
    for (int a = 1; a < SmallArchives; ++a) {
      const std::string folder = "A" + std::to_string(a);
      std::filesystem::create_directories(dir + "/o/" + folder);
      for (int i = 0; i < OldFiles; ++i) {
        const std::string name = folder + "/M" + std::to_string(i);
        WriteFileBytes(dir + "/o/" + name, "old");
        old.insert(name);
      }
    }
  }
  const pid_t pid = StartWithOutputPipe(dir, args, c.threads, out);
  ASSERT_GE(pid, 0);
  Bytes text;
  Left held;
  switch (c.reader) {
    case Reader::Reads: {
      char block[4096];
      bool sent = false;
      for (ssize_t got; (got = read(out[0], block, sizeof block)) > 0;) {
        text.append(block, static_cast<size_t>(got));
        if (!sent && std::count(text.begin(), text.end(), '\n') > 300) {
          kill(pid, c.signal);
          sent = true;
        }
      }
      break;
    }
    case Reader::NeverReads:
      held = OnceStill(dir + "/o");
      kill(pid, c.signal);
      break;
    case Reader::HeadOne: {
      char block[4096];
      while (std::count(text.begin(), text.end(), '\n') < 1) {
        ssize_t got = read(out[0], block, sizeof block);
        if (got <= 0) break;
        text.append(block, static_cast<size_t>(got));
      }
      close(out[0]);
      break;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (c.reader == Reader::NeverReads) text = ReadAll(out[0]);
  if (c.reader != Reader::HeadOne) close(out[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;

  const Left left = LeftIn(dir + "/o");
  EXPECT_EQ(left.temporaries, 0u) << "temporary files left";
  const std::vector<std::string> shown = Shown(text);
  const std::set<std::string> shownSet(shown.begin(), shown.end());
  EXPECT_LT(left.files.size(), expected.size()) << "the run ended before its stop";
  if (c.reader == Reader::HeadOne) {
    // The lines read, and at most what the page of the pipe held unread.
    EXPECT_LE(left.files.size(), shown.size() + 4096 / std::string("Extracting: M0\n").size());
    for (const auto& [name, bytes] : left.files) EXPECT_TRUE(StartsWith(name, "A0/")) << name << " of an archive never shown";
  } else {
    for (const auto& [name, bytes] : left.files) {
      // A file there before the run is replaced only once its line is shown.
      if (old.count(name) != 0 && shownSet.count(name) == 0) {
        EXPECT_EQ(bytes, "old") << name << " replaced ahead of its line";
        continue;
      }
      EXPECT_EQ(shownSet.count(name), 1u) << name << " has a file never shown";
    }
    for (const std::string& name : shown) EXPECT_EQ(left.files.count(name), 1u) << name << " was shown but has no file";
  }
  for (const auto& [name, bytes] : left.files) {
    if (old.count(name) != 0 && shownSet.count(name) == 0) continue;
    const Bytes& whole = expected.at(name);
    if (bytes == whole) continue;
    EXPECT_EQ(whole.substr(0, bytes.size()), bytes) << name;
    EXPECT_TRUE(!shown.empty() && name == shown.back()) << name << ": only the member being written may be partial";
  }
  if (c.reader == Reader::NeverReads) {
    // Held up by its console, each walker has at most its bound of files
    // waiting for their lines and the one it makes, and nothing else is
    // there but the files of the lines that the pipe took, and the one whose
    // line waits for room in it.
    const size_t ahead = std::stoul(c.jobs) == 1 ? 0 : std::stoul(c.jobs) * (PiecesAhead + 1);
    EXPECT_LE(held.temporaries, ahead);
    EXPECT_LE(held.files.size(), shown.size() + old.size() + 1);
    EXPECT_LT(shown.size() + ahead, expected.size());
  }
  RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JobsStopTest,
    ::testing::Values(StopCase{"an interrupt at -j 4", SIGINT, "4", "1", Reader::Reads},
                      StopCase{"a termination at -j 4", SIGTERM, "4", "1", Reader::Reads},
                      StopCase{"a hang-up at -j 4", SIGHUP, "4", "1", Reader::Reads},
                      StopCase{"an interrupt at -j 4 with the output never read", SIGINT, "4", "1",
                               Reader::NeverReads},
                      StopCase{"a termination at -j 4 with the output never read", SIGTERM, "4", "1",
                               Reader::NeverReads},
                      StopCase{"an interrupt at -j 4 with -o and the output never read", SIGINT, "4", "1",
                               Reader::NeverReads, true},
                      StopCase{"head -1 at -j 4", SIGPIPE, "4", "1", Reader::HeadOne},
                      StopCase{"an interrupt at -j 1 without threads", SIGINT, "1", "0", Reader::Reads},
                      StopCase{"a termination at -j 1 without threads", SIGTERM, "1", "0", Reader::Reads},
                      StopCase{"a termination at -j 1 with threads", SIGTERM, "1", "1", Reader::Reads},
                      StopCase{"an interrupt at -j 1 with the output never read", SIGINT, "1", "0",
                               Reader::NeverReads},
                      StopCase{"head -1 at -j 1 without threads", SIGPIPE, "1", "0", Reader::HeadOne},
                      StopCase{"head -1 at -j 1 with threads", SIGPIPE, "1", "1", Reader::HeadOne}),
    CaseName());

// The peak resident memory, in KiB, of `kelpo args` in `dir` whose reader
// takes nothing for a second, as a slow one would, and then all.
long PeakKibWithASlowReader(const std::string& dir, Args args) {
  const std::string report = dir + "/peak";
  args.insert(args.begin(), {PEAK_MEMORY_PATH, report, KELPO_PATH});
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = StartWithOutputPipe(dir, args, "1", out);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ReadAll(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Bytes figure = ReadFileBytes(report);
  return figure.empty() ? -1 : std::stol(figure);
}

// Listing, testing or reporting in JSON 40 archives of 2,000 members each,
// the walkers of -j 4 wait for a slow reader instead of holding what it has
// not taken, and --json writes its document as it goes: the memory is
// about that of one archive at a time, not that of the whole output.
TEST(JobsMemory, StaysFlatWhateverTheReaderAndTheMembers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  const std::string dir = MakeTempDirectory();
  std::filesystem::create_directory(dir + "/few");
  std::filesystem::create_directory(dir + "/many");
  std::vector<ArcMember> members;
  for (int i = 0; i < 2000; ++i) members.push_back(Stored("M" + std::to_string(i), TextBytes(8, i)));
  const Bytes archive = ArchiveBytes(members);
  for (int a = 0; a < 40; ++a) {
    WriteFileBytes(dir + "/many/A" + std::to_string(a) + ".ARC", archive);
    if (a < 2) WriteFileBytes(dir + "/few/A" + std::to_string(a) + ".ARC", archive);
  }
  // About 5 MB of listing and 9 MB of JSON over the 40 archives; the slack
  // is that of four walkers' readers and bounds.
  const long slackKib = 8 * 1024;
  for (const Args& options : {Args{"-rl"}, Args{"-rt"}, Args{"-rt", "--json"}, Args{"-rl", "--json"}}) {
    for (const char* jobs : {"1", "4"}) {
      Args many = options, few = options;
      for (Args* args : {&many, &few}) args->insert(args->end(), {"-j", jobs});
      many.push_back("many");
      few.push_back("few");
      const long manyKib = PeakKibWithASlowReader(dir, many);
      const long fewKib = PeakKibWithASlowReader(dir, few);
      EXPECT_LT(manyKib, fewKib + slackKib) << options[0] << (options.size() > 1 ? " --json" : "") << " -j " << jobs
                                            << ": " << manyKib << " KiB over 40 archives, " << fewKib << " over 2";
    }
  }
  RemoveTree(dir);
}

}  // namespace
