// Times one or two commands, run alternately (A B A B ...) so that the
// machine's drift hits both alike:
//   bench_timer RUNS DIRECTORY [--one-core] [--status N] [--out FILE] PROGRAM ARGS...
//               [--vs [--one-core] [--status N] [--out FILE] PROGRAM ARGS...]
// Every run starts in DIRECTORY, which is made anew, empty, before each run
// outside the timed part, with standard input from /dev/null and standard output to
// FILE, or to /dev/null without --out. FILE is created by the run itself, so
// its creation is timed, as is the creation of the files that kelpo writes.
// A run's time is the wall time from spawning PROGRAM to reaping it; PROGRAM
// is a path, never looked up in PATH, so no failed exec is timed. With
// --one-core the command may run only on the core that the timer is on when
// it spawns it, as on a machine with a single core.
// Prints one line per command: the median, fastest and slowest time in
// seconds. Exits 1 as soon as a run ends other than with its status N, 0
// unless given: a salvage run over a file that holds no archive ends with 1.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::vector<char*> argv;  // ends with a null pointer
  posix_spawn_file_actions_t actions;
  bool oneCore = false;
  std::vector<double> seconds;
  int status = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_timer: %s\n", what.c_str());
  std::exit(1);
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Removes everything in the directory `path` ("." for the current one):
// files, and folders with all they hold, as a run extracting a tree makes.
void EmptyDirectory(const std::string& path = ".") {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) Fail("cannot read " + path);
  std::vector<std::pair<std::string, bool>> names;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(path + "/" + e->d_name, e->d_type == DT_DIR);
    }
  }
  closedir(dir);
  for (auto& [name, isDirectory] : names) {
    struct stat st;
    if (!isDirectory && lstat(name.c_str(), &st) == 0) isDirectory = S_ISDIR(st.st_mode);
    if (isDirectory) EmptyDirectory(name);
    if ((isDirectory ? rmdir(name.c_str()) : unlink(name.c_str())) != 0) {
      Fail("cannot remove " + name + ": " + std::strerror(errno));
    }
  }
}

// Empties `directory` and makes it anew, then enters it: a directory that
// once held many files keeps its grown blocks, which would slow the creation
// of files in the next run.
void FreshDirectory(const std::string& directory) {
  if (chdir(directory.c_str()) != 0) Fail("cannot enter " + directory);
  EmptyDirectory();
  if (chdir("/") != 0 || rmdir(directory.c_str()) != 0 || mkdir(directory.c_str(), 0777) != 0 ||
      chdir(directory.c_str()) != 0) {
    Fail("cannot make " + directory + " anew: " + std::strerror(errno));
  }
}

void RunOnce(Command& c, const std::string& directory) {
  FreshDirectory(directory);
  // The child inherits the timer's cores; the timer's own are given back
  // after the spawn.
  cpu_set_t all;
  if (c.oneCore) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_getaffinity(0, sizeof all, &all) != 0 || sched_setaffinity(0, sizeof one, &one) != 0) {
      Fail("cannot limit a run to one core");
    }
  }
  pid_t child;
  double start = Now();
  int failed = posix_spawn(&child, c.argv[0], &c.actions, nullptr, c.argv.data(), environ);
  if (c.oneCore && sched_setaffinity(0, sizeof all, &all) != 0) Fail("cannot give the timer its cores back");
  if (failed != 0) Fail(std::string("cannot run ") + c.argv[0] + ": " + std::strerror(failed));
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid failed");
  }
  c.seconds.push_back(Now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != c.status) {
    Fail(std::string(c.argv[0]) + (WIFEXITED(status)
                                       ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                       : " was ended by signal " + std::to_string(WTERMSIG(status))));
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench_timer RUNS DIRECTORY [--one-core] [--status N] [--out FILE] PROGRAM ARGS..."
                 " [--vs [--one-core] [--status N] [--out FILE] PROGRAM ARGS...]\n");
    return 2;
  }
  int runs = std::atoi(argv[1]);
  if (runs < 1) Fail("RUNS must be at least 1");
  char* resolved = realpath(argv[2], nullptr);
  if (resolved == nullptr) Fail(std::string("cannot enter ") + argv[2]);
  const std::string directory = resolved;
  std::free(resolved);

  std::vector<Command> commands;
  for (int i = 3; i < argc;) {
    Command& c = commands.emplace_back();
    const char* out = "/dev/null";
    if (std::strcmp(argv[i], "--one-core") == 0) {
      c.oneCore = true;
      ++i;
    }
    if (i < argc && std::strcmp(argv[i], "--status") == 0 && i + 1 < argc) {
      c.status = std::atoi(argv[i + 1]);
      i += 2;
    }
    if (i < argc && std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[i + 1];
      i += 2;
    }
    for (; i < argc && std::strcmp(argv[i], "--vs") != 0; ++i) c.argv.push_back(argv[i]);
    if (i < argc) ++i;
    if (c.argv.empty()) Fail("a command has no program");
    c.argv.push_back(nullptr);
    posix_spawn_file_actions_init(&c.actions);
    posix_spawn_file_actions_addopen(&c.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&c.actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  if (commands.size() > 2) Fail("at most two commands");

  for (int r = 0; r < runs; ++r) {
    for (Command& c : commands) RunOnce(c, directory);
  }
  FreshDirectory(directory);
  for (Command& c : commands) {
    std::printf("%.9f %.9f %.9f\n", Median(c.seconds),
                *std::min_element(c.seconds.begin(), c.seconds.end()),
                *std::max_element(c.seconds.begin(), c.seconds.end()));
  }
  return 0;
}
