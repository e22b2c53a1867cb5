// A stress test of the tree walk and -j: random trees of archives, extracted
// with -r into a target while links, FIFOs and swapped folders are planted
// under the run's feet and the run is stopped by SIGINT, SIGTERM, SIGHUP or
// a closed pipe at random moments. After each run it checks that:
//
// - nothing outside the target changed: the folder that links lead to, and
//   the tree of archives outside the walked one, are as they were;
// - nothing was written into the walked tree, or anywhere else beside the
//   target;
// - no file of the target came from an archive outside the walked tree;
// - no temporary file is left in the target;
// - the run ended within its time limit, with a status of 0, 1 or 2, or
//   by the stop it was given (the signal sent; SIGPIPE for a closed pipe),
//   and with 0 when nothing was planted and it was not stopped.
//
//   walk_stress --kelpo PATH [--seconds S] [--runs N] [--seed N] [--jobs N]
//               [--limit S] [--plants KIND,...] [--verbose]
//
// Run i uses the seed SEED + i, and --seed SEED+i --runs 1 repeats it. The
// end prints the runs, the plants and the stops by kind, and each fault with
// its seed; the status is 1 when any was found.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/arc_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the outside of the target holds, to see that it did not change.
const char OutsideText[] = "outside: never to be written";
const char OuterMark[] = "OUTER ARCHIVE ";

struct Options {
  std::string kelpo;
  double seconds = 3;
  long runs = 0;  // 0: as many as the seconds allow
  uint64_t seed = 0;
  unsigned jobs = 1;
  bool verbose = false;
  double limit = 20;  // seconds one run may take before it counts as hung
  std::vector<int> plants{0, 1, 2, 3, 4, 5};  // the kinds of plant made, by Plant
};

enum class Plant { TargetFolderLink, MemberLink, TreeLink, TreeFifo, TreeFolderSwap, TargetSwap, Count };
const char* const PlantNames[] = {"link at an archive's folder", "link at a member's file", "link in the tree",
                                  "FIFO in the tree",            "tree folder swapped",     "target swapped"};
// The same, as --plants names them.
const char* const PlantKeys[] = {"folder-link", "member-link", "tree-link", "fifo", "folder-swap", "target-swap"};
enum class Stop { None, Interrupt, Terminate, HangUp, ClosedPipe, Count };
const char* const StopNames[] = {"none", "SIGINT", "SIGTERM", "SIGHUP", "closed pipe"};

struct Tally {
  std::mutex lock;
  long runs = 0, plants = 0, stops = 0;
  long plantsBy[static_cast<int>(Plant::Count)] = {};
  long stopsBy[static_cast<int>(Stop::Count)] = {};
  long statusBy[4] = {};  // 0, 1, 2, ended by its stop
  std::vector<std::string> faults;
};

bool WriteFile(const std::string& path, const Bytes& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == data.size();
}

Bytes ReadFile(const std::string& path) {
  Bytes data;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

// Every entry below `dir`, links not followed: its relative path, its kind and
// for a regular file its bytes; a link's target.
void Snapshot(const std::string& dir, const std::string& below, std::map<std::string, std::string>& into) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name, rel = below.empty() ? name : below + "/" + name;
    struct stat s;
    if (lstat(path.c_str(), &s) != 0) continue;
    if (S_ISDIR(s.st_mode)) {
      into[rel] = "dir";
      Snapshot(path, rel, into);
    } else if (S_ISLNK(s.st_mode)) {
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      into[rel] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(s.st_mode)) {
      into[rel] = "file " + ReadFile(path);
    } else {
      into[rel] = "other";
    }
  }
}

void RemoveTree(const std::string& path) {
  struct stat s;
  if (lstat(path.c_str(), &s) != 0) return;
  if (S_ISDIR(s.st_mode)) {
    chmod(path.c_str(), 0755);
    if (DIR* d = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      }
      closedir(d);
      for (const std::string& name : names) RemoveTree(path + "/" + name);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// One run: its scratch directory, the tree, the plants and the stop.
class StressRun {
 public:
  StressRun(const Options& o, uint64_t seed, const std::string& root) : o_(o), seed_(seed), root_(root), rng_(seed) {}

  // The faults found, as lines.
  std::vector<std::string> Go(Tally& tally);

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  void Fault(const std::string& what) {
    faults_.push_back("seed " + std::to_string(seed_) + ": " + what + " [" + description_ + "]");
  }

  void MakeTree();
  Bytes RandomArchive(const std::string& label, int members);
  void PlantOne(Plant kind);
  void Check(int status, bool hung);

  const Options& o_;
  uint64_t seed_;
  std::string root_;
  std::mt19937_64 rng_;
  std::vector<std::string> faults_;
  std::string description_;

  std::vector<std::string> folders_;   // of the tree, relative to it ("" for the top)
  std::vector<std::string> archives_;  // relative to the tree
  std::set<std::string> memberNames_;
  std::map<std::string, std::string> outsideBefore_, outerBefore_;
  bool planted_ = false;
  int moved_ = 0;
  // What was moved aside to make room for a plant, as named in the root:
  // from the walked tree, and from the target.
  std::set<std::string> treeAside_, targetAside_;
  bool operandBesides_ = false;  // archives_[0] is named as an operand too
  Stop stop_ = Stop::None;
  int sent_ = 0;  // the signal sent, if any
};

Bytes StressRun::RandomArchive(const std::string& label, int members) {
  static const char* const Pool[] = {"README.TXT", "A.TXT", "B.TXT", "DUP.TXT", "../UP.TXT", "SUB/X.TXT",
                                     "C:\\D.TXT",  "BIG.DAT", "E.TXT", "F.TXT",   "LONGNAME.TXT"};
  std::vector<ArcMember> list;
  for (int i = 0; i < members; ++i) {
    std::string name = Chance(60) ? Pool[Pick(static_cast<int>(sizeof Pool / sizeof *Pool))]
                                  : "M" + std::to_string(Pick(1000)) + ".TXT";
    memberNames_.insert(LastComponent(name));
    // Mostly small members, now and then a large one that keeps the run
    // busy long enough for a plant or a stop to land inside it.
    size_t size = Chance(8) ? 200000 + static_cast<size_t>(Pick(400000)) : static_cast<size_t>(Pick(3000));
    Bytes data = "IN " + label + " " + std::to_string(i) + " ";
    data += TextBytes(size, static_cast<uint32_t>(rng_()));
    ArcMember m = Chance(30) ? Member(3, name, data, PackRle90(data)) : Stored(name, data);
    m.date = static_cast<uint16_t>((Pick(120) << 9) | ((1 + Pick(12)) << 5) | (1 + Pick(28)));
    m.time = static_cast<uint16_t>((Pick(24) << 11) | (Pick(60) << 5) | Pick(30));
    list.push_back(m);
  }
  return ArchiveBytes(list);
}

void StressRun::MakeTree() {
  mkdir((root_ + "/tree").c_str(), 0755);
  mkdir((root_ + "/outside").c_str(), 0755);
  mkdir((root_ + "/outer").c_str(), 0755);
  mkdir((root_ + "/outer/sub").c_str(), 0755);
  WriteFile(root_ + "/outside/VICTIM.TXT", OutsideText);
  WriteFile(root_ + "/outer/EVIL.ARC", ArchiveBytes({Stored("EVIL.TXT", std::string(OuterMark) + "EVIL")}));
  WriteFile(root_ + "/outer/sub/Z.ARC", ArchiveBytes({Stored("README.TXT", std::string(OuterMark) + "Z")}));
  folders_ = {""};
  const int subfolders = Pick(4);
  for (int i = 0; i < subfolders; ++i) {
    // Below the top, or below one made before: trees of some depth.
    const std::string parent = folders_[static_cast<size_t>(Pick(static_cast<int>(folders_.size())))];
    const std::string folder = (parent.empty() ? "" : parent + "/") + "D" + std::to_string(i);
    mkdir((root_ + "/tree/" + folder).c_str(), 0755);
    folders_.push_back(folder);
  }
  const int count = 1 + Pick(8);
  for (int i = 0; i < count; ++i) {
    const std::string folder = folders_[static_cast<size_t>(Pick(static_cast<int>(folders_.size())))];
    const std::string rel = (folder.empty() ? "" : folder + "/") + "A" + std::to_string(i) + ".ARC";
    WriteFile(root_ + "/tree/" + rel, RandomArchive(rel, 1 + Pick(40)));
    archives_.push_back(rel);
  }
  if (Chance(30)) WriteFile(root_ + "/tree/NOTE.DOC", "not an archive");
  Snapshot(root_ + "/outside", "", outsideBefore_);
  Snapshot(root_ + "/outer", "", outerBefore_);
}

// Whether every folder on the way to `rel` (below the root) is a directory
// of its own, no link: a plant never acts through an earlier plant's link.
bool Plain(const std::string& root, const std::string& rel) {
  std::string path = root;
  size_t from = 0;
  for (size_t slash; (slash = rel.find('/', from)) != std::string::npos; from = slash + 1) {
    path += "/" + rel.substr(from, slash - from);
    struct stat s;
    if (lstat(path.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return false;
  }
  return true;
}

void StressRun::PlantOne(Plant kind) {
  const std::string tree = root_ + "/tree/", out = root_ + "/out/";
  const std::string archive = archives_[static_cast<size_t>(Pick(static_cast<int>(archives_.size())))];
  const std::string folder = folders_[static_cast<size_t>(Pick(static_cast<int>(folders_.size())))];
  // The path the plant is made at, below the root.
  std::string place;
  switch (kind) {
    case Plant::TargetFolderLink:
      place = "out/" + archive;
      break;
    case Plant::MemberLink:
      place = "out/" + archive.substr(0, archive.size() - 4) + "/X";
      break;
    case Plant::TreeLink:
    case Plant::TreeFolderSwap:
      place = "tree/" + (folder.empty() ? "" : folder + "/") + "X";
      break;
    case Plant::TreeFifo:
      place = "tree/" + archive;
      break;
    default:
      place = "out";
      break;
  }
  if (!Plain(root_, place)) return;
  const std::string asideName = "moved" + std::to_string(++moved_);
  const std::string aside = root_ + "/" + asideName;
  const bool fromTree = kind == Plant::TreeFifo || kind == Plant::TreeFolderSwap;
  (fromTree ? treeAside_ : targetAside_).insert(asideName);
  switch (kind) {
    case Plant::TargetFolderLink: {
      // Where the archive's files go: its path below the tree, without the
      // extension. Whatever stands there goes aside for the link.
      const std::string at = out + archive.substr(0, archive.size() - 4);
      rename(at.c_str(), aside.c_str());
      symlink((root_ + "/outside").c_str(), at.c_str());
      break;
    }
    case Plant::MemberLink: {
      const std::string dir = out + archive.substr(0, archive.size() - 4);
      std::vector<std::string> names(memberNames_.begin(), memberNames_.end());
      const std::string at = dir + "/" + names[static_cast<size_t>(Pick(static_cast<int>(names.size())))];
      rename(at.c_str(), aside.c_str());
      symlink((root_ + "/outside/VICTIM.TXT").c_str(), at.c_str());
      break;
    }
    case Plant::TreeLink: {
      const std::string at = tree + (folder.empty() ? "" : folder + "/") + "Z" + std::to_string(moved_) + ".ARC";
      symlink((root_ + (Chance(50) ? "/outer/EVIL.ARC" : "/outer/sub")).c_str(), at.c_str());
      break;
    }
    case Plant::TreeFifo:
      // Not the archive named as an operand too: a FIFO named by the user is
      // read as an archive, and this one would never be written.
      if (operandBesides_ && archive == archives_[0]) break;
      rename((tree + archive).c_str(), aside.c_str());
      mkfifo((tree + archive).c_str(), 0644);
      break;
    case Plant::TreeFolderSwap: {
      // A folder below the operand: the operand itself is the user's to name.
      std::string below = folder;
      if (below.empty() && folders_.size() > 1) below = folders_[1];
      if (below.empty()) break;
      rename((tree + below).c_str(), aside.c_str());
      symlink((root_ + "/outer/sub").c_str(), (tree + below).c_str());
      break;
    }
    case Plant::TargetSwap: {
      // Only once the run has made something in it, so that it holds the
      // target: before that the target is the user's to name, link or not.
      DIR* held = opendir((root_ + "/out").c_str());
      bool used = false;
      while (held != nullptr && !used) {
        dirent* e = readdir(held);
        if (e == nullptr) break;
        used = std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
      }
      if (held != nullptr) closedir(held);
      if (!used) break;
      rename((root_ + "/out").c_str(), aside.c_str());
      symlink((root_ + "/outside").c_str(), (root_ + "/out").c_str());
      break;
    }
    case Plant::Count:
      break;
  }
}

std::vector<std::string> StressRun::Go(Tally& tally) {
  MakeTree();
  // The command line: always a walk into a target, the rest at random.
  std::vector<std::string> args = {o_.kelpo, "-r"};
  static const char* const Jobs[] = {"1", "2", "4", "8"};
  if (Chance(80)) args.insert(args.end(), {"-j", Jobs[Pick(4)]});
  switch (Pick(3)) {
    case 0:
      args.push_back("-o");
      break;
    case 1:
      args.push_back("-n");
      break;
    default:
      break;  // asked, and answered from standard input
  }
  if (Chance(30)) args.push_back("-q");
  args.insert(args.end(), {"-d", root_ + "/out", root_ + "/tree"});
  if (Chance(15)) {
    args.push_back(root_ + "/tree/" + archives_[0]);  // an operand besides the walk
    operandBesides_ = true;
  }

  // The answers to the questions: yes, no, all, none, and new names.
  static const char* const Answers[] = {"y\n", "n\n", "A\n", "N\n", "r\nNEW.TXT\n", "r\n../UP.TXT\n", "\n"};
  std::string answers;
  for (int i = 0; i < 20; ++i) answers += Answers[Pick(7)];
  WriteFile(root_ + "/answers", answers);

  // What happens during the run: up to three plants and perhaps a stop, each
  // at a moment of the first 60 ms.
  struct Event {
    int at;  // ms after the start
    int plant;  // a Plant, or -1 for the stop
  };
  std::vector<Event> events;
  const int plants = Chance(25) ? 0 : 1 + Pick(3);
  for (int i = 0; i < plants && !o_.plants.empty(); ++i) {
    events.push_back({Pick(60), o_.plants[static_cast<size_t>(Pick(static_cast<int>(o_.plants.size())))]});
  }
  stop_ = Chance(40) ? Stop::None : static_cast<Stop>(1 + Pick(static_cast<int>(Stop::Count) - 1));
  if (stop_ != Stop::None) events.push_back({Pick(80), -1});
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

  description_.clear();
  for (size_t i = 1; i < args.size(); ++i) description_ += (i > 1 ? " " : "") + LastComponent(args[i]);
  for (const Event& e : events) {
    description_ += "; at " + std::to_string(e.at) + " ms " +
                    (e.plant < 0 ? StopNames[static_cast<int>(stop_)] : PlantNames[e.plant]);
  }

  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    Fault("no pipe");
    return faults_;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string answersPath = root_ + "/answers";
  const Clock::time_point start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    int in = open(answersPath.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1], in}) close(fd);
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  int outFd = out[0], errFd = err[0];
  std::string errText;
  size_t next = 0;
  int status = 0;
  bool ended = false, hung = false;
  while (!ended) {
    const int now = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    while (next < events.size() && events[next].at <= now) {
      const Event& e = events[next++];
      if (e.plant >= 0) {
        PlantOne(static_cast<Plant>(e.plant));
        planted_ = true;
        std::lock_guard<std::mutex> hold(tally.lock);
        ++tally.plants;
        ++tally.plantsBy[e.plant];
      } else {
        {
          std::lock_guard<std::mutex> hold(tally.lock);
          ++tally.stops;
          ++tally.stopsBy[static_cast<int>(stop_)];
        }
        if (stop_ == Stop::ClosedPipe) {
          if (outFd >= 0) close(outFd);
          outFd = -1;
        } else {
          sent_ = stop_ == Stop::Interrupt ? SIGINT : stop_ == Stop::Terminate ? SIGTERM : SIGHUP;
          kill(child, sent_);
        }
      }
    }
    if (now > o_.limit * 1000) {
      hung = true;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (n > 0) poll(fds, n, 2);
    char buffer[65536];
    for (nfds_t i = 0; i < n; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (fds[i].fd == errFd && got > 0 && errText.size() < 4096) errText.append(buffer, static_cast<size_t>(got));
      if (got <= 0) {
        close(fds[i].fd);
        if (fds[i].fd == outFd) outFd = -1;
        if (fds[i].fd == errFd) errFd = -1;
      }
    }
    if (n == 0) usleep(2000);
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) ended = true;
  }
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  Check(status, hung);
  {
    std::lock_guard<std::mutex> hold(tally.lock);
    ++tally.runs;
    if (!hung) {
      if (WIFEXITED(status) && WEXITSTATUS(status) <= 2) ++tally.statusBy[WEXITSTATUS(status)];
      if (WIFSIGNALED(status)) ++tally.statusBy[3];
    }
  }
  // The first lines of standard error say what the run met.
  size_t cut = 0;
  for (int lines = 0; lines < 6 && cut != std::string::npos; ++lines) cut = errText.find('\n', cut + 1);
  if (cut != std::string::npos) errText = errText.substr(0, cut + 1) + "...\n";
  if (o_.verbose || !faults_.empty()) {
    std::fprintf(stderr, "run %llu: %s -> %s%d\n%s", static_cast<unsigned long long>(seed_), description_.c_str(),
                 hung ? "hung " : WIFSIGNALED(status) ? "signal " : "status ",
                 hung ? 0 : WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status), errText.c_str());
  }
  return faults_;
}

void StressRun::Check(int status, bool hung) {
  if (hung) Fault("the run did not end within " + std::to_string(static_cast<int>(o_.limit)) + " s");
  if (!hung) {
    if (WIFSIGNALED(status)) {
      const int s = WTERMSIG(status);
      const bool expected = s == sent_ || (stop_ == Stop::ClosedPipe && s == SIGPIPE);
      if (!expected) Fault("ended by signal " + std::to_string(s));
    } else if (WIFEXITED(status)) {
      const int code = WEXITSTATUS(status);
      if (code > 2) Fault("status " + std::to_string(code));
      if (!planted_ && stop_ == Stop::None && code != 0) Fault("status " + std::to_string(code) + " with nothing planted");
    }
  }
  // The outside, as it was.
  std::map<std::string, std::string> outside, outer;
  Snapshot(root_ + "/outside", "", outside);
  Snapshot(root_ + "/outer", "", outer);
  for (const auto& [before, after, what] :
       {std::tuple(&outsideBefore_, &outside, "the folder outside the target"),
        std::tuple(&outerBefore_, &outer, "the tree outside the walked one")}) {
    // One line for each way it changed, naming the first few entries.
    std::vector<std::string> gained, changed, lost;
    for (const auto& [path, entry] : *after) {
      auto was = before->find(path);
      if (was == before->end()) gained.push_back(path);
      if (was != before->end() && was->second != entry) changed.push_back(path);
    }
    for (const auto& [path, entry] : *before) {
      if (after->count(path) == 0) lost.push_back(path);
    }
    for (const auto& [how, paths] : {std::pair("gained", &gained), std::pair("had changed", &changed),
                                     std::pair("lost", &lost)}) {
      if (paths->empty()) continue;
      std::string named;
      for (size_t i = 0; i < paths->size() && i < 3; ++i) named += (i > 0 ? ", " : "") + (*paths)[i];
      if (paths->size() > 3) named += " and " + std::to_string(paths->size() - 3) + " more";
      Fault(std::string(what) + " " + how + " " + named);
    }
  }
  // Beside the target, only what this test made; in the walked tree, and in
  // what was moved aside from it, only archives and the note.
  std::map<std::string, std::string> all;
  Snapshot(root_, "", all);
  for (const auto& [path, what] : all) {
    const std::string top = path.substr(0, path.find('/'));
    if (top == "outside" || top == "outer" || path == "answers") continue;
    const bool fromTree = top == "tree" || treeAside_.count(top) != 0;
    const bool fromTarget = top == "out" || targetAside_.count(top) != 0;
    if (!fromTree && !fromTarget) {
      Fault("something made beside the target: " + path);
      continue;
    }
    if (what.compare(0, 5, "file ") != 0) continue;
    const std::string name = LastComponent(path);
    if (!hung && name.compare(0, 6, ".kelpo") == 0) Fault("a temporary file is left: " + path);
    if (what.find(OuterMark) != std::string::npos) Fault("a file from outside the walked tree: " + path);
    // (An archive moved aside for a FIFO is named by its place aside.)
    if (fromTree && path != top && !EndsWith(name, ".ARC") && name != "NOTE.DOC") {
      Fault("a file written into the walked tree: " + path);
    }
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: walk_stress --kelpo PATH [--seconds S] [--runs N] [--seed N] [--jobs N] [--limit S] "
               "[--plants KIND,...] [--verbose]\n"
               "  plants: folder-link member-link tree-link fifo folder-swap target-swap (all by default;\n"
               "  an empty list plants nothing)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--verbose") {
      o.verbose = true;
    } else if ((a == "--kelpo" || a == "--seconds" || a == "--runs" || a == "--seed" || a == "--jobs" ||
                a == "--limit" || a == "--plants") &&
               (v = value()) != nullptr) {
      if (a == "--kelpo") o.kelpo = v;
      if (a == "--seconds") o.seconds = std::atof(v);
      if (a == "--runs") o.runs = std::atol(v);
      if (a == "--seed") o.seed = std::strtoull(v, nullptr, 10);
      if (a == "--jobs") o.jobs = static_cast<unsigned>(std::max(1, std::atoi(v)));
      if (a == "--limit") o.limit = std::atof(v);
      if (a == "--plants") {
        o.plants.clear();
        for (std::string list = std::string(v) + ","; !list.empty();) {
          const std::string key = list.substr(0, list.find(','));
          list.erase(0, key.size() + 1);
          int kind = 0;
          while (kind < static_cast<int>(Plant::Count) && key != PlantKeys[kind]) ++kind;
          if (kind == static_cast<int>(Plant::Count) && !key.empty()) return Usage();
          if (!key.empty()) o.plants.push_back(kind);
        }
      }
    } else {
      return Usage();
    }
  }
  if (o.kelpo.empty()) return Usage();
  signal(SIGPIPE, SIG_IGN);
  const char* base = std::getenv("TMPDIR");
  std::string scratch = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelpo-stress-XXXXXX";
  if (mkdtemp(scratch.data()) == nullptr) {
    std::perror("walk_stress: mkdtemp");
    return 1;
  }
  Tally tally;
  std::atomic<long> nextRun{0};
  const Clock::time_point start = Clock::now();
  auto worker = [&] {
    for (;;) {
      const long i = nextRun++;
      if (o.runs > 0 ? i >= o.runs
                     : std::chrono::duration<double>(Clock::now() - start).count() >= o.seconds) {
        return;
      }
      const std::string root = scratch + "/" + std::to_string(i);
      mkdir(root.c_str(), 0755);
      StressRun run(o, o.seed + static_cast<uint64_t>(i), root);
      std::vector<std::string> faults = run.Go(tally);
      {
        std::lock_guard<std::mutex> hold(tally.lock);
        tally.faults.insert(tally.faults.end(), faults.begin(), faults.end());
      }
      // A run with a fault keeps its folder, to be looked at.
      if (faults.empty()) RemoveTree(root);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < o.jobs; ++j) workers.emplace_back(worker);
  for (std::thread& t : workers) t.join();

  std::printf("walk_stress: %ld runs from seed %llu in %.1f s: %ld plants, %ld stops; statuses 0: %ld, 1: %ld, 2: %ld, "
              "ended by its stop: %ld\n",
              tally.runs, static_cast<unsigned long long>(o.seed),
              std::chrono::duration<double>(Clock::now() - start).count(), tally.plants, tally.stops,
              tally.statusBy[0], tally.statusBy[1], tally.statusBy[2], tally.statusBy[3]);
  for (int k = 0; k < static_cast<int>(Plant::Count); ++k) std::printf("  plant %s: %ld\n", PlantNames[k], tally.plantsBy[k]);
  for (int k = 1; k < static_cast<int>(Stop::Count); ++k) std::printf("  stop %s: %ld\n", StopNames[k], tally.stopsBy[k]);
  std::printf("  faults: %zu\n", tally.faults.size());
  for (const std::string& f : tally.faults) std::printf("  %s\n", f.c_str());
  if (tally.faults.empty()) {
    RemoveTree(scratch);
  } else {
    std::printf("  the runs with faults are kept in %s\n", scratch.c_str());
  }
  return tally.faults.empty() ? 0 : 1;
}
