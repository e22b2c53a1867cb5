// Test support: runs the built program as a child process in a scratch
// directory and gathers what it wrote, left and returned.
#include "support/run_kelpo.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

const char* const Banner = "\nKELPO Utility\nVersion 4.0, 1/23/88\nSupports Orvik \"squashed\" files\n\n";

Bytes ClassicTranscript(std::initializer_list<Bytes> lines) {
  Bytes out = Banner;
  for (const Bytes& line : lines) out.append(line).append("\n");
  return out;
}

namespace {

constexpr uid_t NobodyId = 65534;

// Seconds on the monotonic clock, so that setting the system time during a run cannot move the
// deadline.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Takes one read of at most 64 KiB, so the caller's poll loop can turn to the other pipes in
// between. End of file or an error other than EINTR clears `open`, which is what lets that loop
// finish.
void Drain(int fd, Bytes& into, bool& open) {
  char chunk[65536];
  ssize_t got = read(fd, chunk, sizeof chunk);
  if (got > 0) {
    into.append(chunk, static_cast<size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    open = false;
  }
}

}  // namespace

std::string FindOnPath(const std::string& program) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

pid_t StartWithOutputPipe(const std::string& dir, const std::vector<std::string>& argv, const char* threads,
                          int out[2]) {
  pid_t pid = fork();
  if (pid != 0) {
    close(out[1]);
    return pid;
  }
  if (chdir(dir.c_str()) != 0) _exit(126);
  int none = open("/dev/null", O_RDONLY);
  dup2(none, 0);
  dup2(out[1], 1);
  close(out[0]);
  close(out[1]);
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
  setenv("KELPO_THREADS", threads, 1);
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  execv(pointers[0], pointers.data());
  _exit(127);
}

std::string MakeTempDirectory() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelpo-test-XXXXXX";
  // mkdtemp replaces the X's in place, so afterwards `pattern` is the real path. The directory has
  // mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat, not stat: a symbolic link is unlinked itself and its target is left alone.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A run may leave a directory without read or write permission; its owner must restore them
    // before it can be listed and emptied.
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

Workspace::Workspace() : outer_(MakeTempDirectory()), work_(outer_ + "/work") {
  if (mkdir(work_.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed");
}

Workspace::~Workspace() { RemoveTree(outer_); }

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened gives empty Bytes, not an error.
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

namespace {

// A copy of `program` in a fresh directory that every user may enter, so a
// child that gives up root can still run it wherever the build tree lives
// (a checkout under a directory only root may enter, for one).
std::string ReachableCopy(const std::string& program, std::string& scratch) {
  scratch = MakeTempDirectory();
  // mkdtemp lets only the owner in, so the directory has to be opened up for the user the child
  // changes to.
  chmod(scratch.c_str(), 0755);
  std::string copy = scratch + "/kelpo";
  WriteFileBytes(copy, ReadFileBytes(program));
  chmod(copy.c_str(), 0755);
  return copy;
}

}  // namespace

KelpoResult RunKelpoIn(const std::string& directory, const KelpoRun& run) {
  for (const auto& [name, data] : run.files) WriteFileBytes(directory + "/" + name, data);
  std::string program = run.program.empty() ? KELPO_PATH : run.program;
  std::string scratch;
  // Only root has privileges to give up; any other user runs the program in place, without a copy.
  bool dropsRoot = run.asUnprivilegedUser && geteuid() == 0;
  if (dropsRoot) program = ReachableCopy(program, scratch);

  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    if (run.tmpfsBytes >= 0) {
      // A private mount namespace, so the small file system is seen by the
      // child alone and vanishes with it.
      std::string options = "size=" + std::to_string(run.tmpfsBytes);
      // Marking the whole tree private comes before the tmpfs mount, because a new namespace can
      // still share mount events with the old one and the mount would then show up outside the
      // child.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("none", directory.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        _exit(MountFailed);
      }
    }
    // This follows the mount, so the child enters the new file system and not the directory
    // beneath it. From here to execv, each checked step that fails leaves with its own status
    // (126, 124, 125, 127), which the parent reports as the run's status.
    if (chdir(directory.c_str()) != 0) _exit(126);
    dup2(outPipe[1], 1);
    if (run.stdoutToFullDevice) {
      int full = open("/dev/full", O_WRONLY);
      if (full < 0) _exit(124);
      dup2(full, 1);
      close(full);
    }
    if (run.stdoutClosed) close(1);
    dup2(errPipe[1], 2);
    if (run.stdinKind == Stdin::Closed) {
      close(0);
    } else {
      dup2(inPipe[0], 0);
    }
    // The originals must go once they are duplicated: a child that kept inPipe[1] would hold its
    // own standard input open and never read end of file.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (run.fileSizeLimit >= 0) {
      // An ignored signal stays ignored across execv, so a write past the limit fails with EFBIG
      // instead of killing the program.
      if (!run.keepSizeLimitSignal) signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(run.fileSizeLimit), static_cast<rlim_t>(run.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (dropsRoot) {
      // The group goes first, since after setuid the process no longer has the right to change it.
      if (setgid(NobodyId) != 0 || setuid(NobodyId) != 0) _exit(125);
    }
    for (const auto& [name, value] : run.environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent gives up the child's ends; while it held outPipe[1] or errPipe[1], the loop below
  // would never see end of file on them.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // A child may exit with input still unread. The write then fails with EPIPE, handled below,
  // instead of ending the test process. The setting stays in force after this call.
  signal(SIGPIPE, SIG_IGN);

  KelpoResult result;
  // Standard input is written as the child asks for it, so a child that stops
  // reading early cannot block the test.
  size_t fed = 0;
  bool inOpen = run.stdinKind == Stdin::Text;
  if (!inOpen) close(inPipe[1]);
  // With nothing to feed, closing at once gives the child an immediate end of file.
  if (inOpen && run.stdinText.empty()) {
    close(inPipe[1]);
    inOpen = false;
  }
  // A blocking write of a long text could wait on a child that is itself waiting for its output to
  // be read, and neither would move.
  if (inOpen) fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  bool outOpen = true, errOpen = true;
  double deadline = Now() + run.timeoutSeconds;
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    int outIndex = -1, errIndex = -1, inIndex = -1;
    if (outOpen) { fds[n] = {outPipe[0], POLLIN, 0}; outIndex = n++; }
    if (errOpen) { fds[n] = {errPipe[0], POLLIN, 0}; errIndex = n++; }
    if (inOpen) { fds[n] = {inPipe[1], POLLOUT, 0}; inIndex = n++; }
    // The time left is worked out anew on each pass, so steady output cannot extend the run: with
    // 120 seconds allowed and 30 gone, poll waits at most 90000 ms.
    int left = static_cast<int>((deadline - Now()) * 1000);
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // After EINTR the revents fields are still 0 from their setup, so the checks below do nothing
    // and the loop goes round again.
    if (poll(fds, n, left) < 0 && errno != EINTR) break;
    // Any event counts, not just POLLIN: a hangup arrives as POLLHUP, and the read in Drain then
    // finds the end of file.
    if (outIndex >= 0 && fds[outIndex].revents) Drain(outPipe[0], result.out, outOpen);
    if (errIndex >= 0 && fds[errIndex].revents) Drain(errPipe[0], result.err, errOpen);
    if (inIndex >= 0 && fds[inIndex].revents) {
      ssize_t put = write(inPipe[1], run.stdinText.data() + fed, run.stdinText.size() - fed);
      if (put > 0) fed += static_cast<size_t>(put);
      // EAGAIN and EINTR are tried again on a later pass. Other errors, such as EPIPE, count the
      // text as fully fed, so the pipe is closed just below.
      if (put < 0 && errno != EAGAIN && errno != EINTR) fed = run.stdinText.size();
      if (fed == run.stdinText.size()) {
        close(inPipe[1]);
        inOpen = false;
      }
    }
  }
  if (inOpen) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);
  int wstatus = 0;
  // Reaps the child, also after the kill above. A run that timed out that way normally reports
  // signal 9 and keeps status -1, as only one of the two fields is set.
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  if (!scratch.empty()) RemoveTree(scratch);

  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      struct stat st;
      // Files above 268435456 bytes (256 MiB) are left out of both maps, so a test cannot tell
      // them from absent ones here. lstat keeps links out too.
      if (lstat((directory + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          st.st_size <= (256 << 20)) {
        result.files[name] = ReadFileBytes(directory + "/" + name);
        result.modified[name] = static_cast<long long>(st.st_mtime);
      }
    }
    closedir(dir);
  }
  return result;
}

std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  // A directory that cannot be opened gives an empty set.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

void Snapshot(const std::string& path, const std::string& skip, std::map<std::string, std::string>& into) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = path;
    full.append("/").append(name);
    // The comparison is on the exact joined text, so `skip` must be spelled as `path`, a slash and
    // the name. A match leaves out the entry and, as it is never entered, all below it.
    if (full == skip) continue;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    // The mode holds the file type as well as the permissions: a 3-byte regular file with mode
    // 0644 starts "33188:3:". Nanoseconds let a rewrite within the same second show.
    std::string entry = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) entry.append(":").append(ReadFileBytes(full));
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(full.c_str(), target, sizeof target);
      entry.append("->").append(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    into[full] = entry;
    // The mode comes from lstat, so a link to a directory is not entered and a loop of links
    // cannot trap the recursion.
    if (S_ISDIR(st.st_mode)) Snapshot(full, skip, into);
  }
  closedir(dir);
}
