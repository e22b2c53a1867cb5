// Fuzzing harness: runs the whole program on one archive, from its bytes to
// the end of the walk, in a scratch directory that is rebuilt for every run.
//
//   kelpo_fuzz ARCHIVE SCRATCH_ROOT
//
// Each run gets SCRATCH_ROOT/<parent pid>/: under a fuzzer's fork server the
// parent is that fuzzer instance, so instances running side by side never
// share a directory, and each run first removes what the previous run of its
// instance left. Inside it, run/ is the program's current directory, set up
// as fuzz_scene.h describes; the outside file sits next to run/.
//
// The program ends its own process on every path, so the harness never gets
// control back: all checking is done by the sanitizers and by the caller,
// which sees the exit status, a signal or a timeout.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_scene.h"
#include "program/main/program_run.h"

// A sanitizer report ends the run with SIGABRT, which a fuzzer and the corpus
// replay both count as a crash; without this an error would exit with status
// 1, the program's own status for a stop. Leak checking is off: the program
// ends through _exit and never frees what it holds for the whole run.
extern "C" const char* __asan_default_options() { return "abort_on_error=1:detect_leaks=0"; }
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
}

namespace {

[[noreturn]] void SetUpFailed(const std::string& what) {
  std::fprintf(stderr, "kelpo_fuzz: %s: %s\n", what.c_str(), std::strerror(errno));
  std::_Exit(125);
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          RemoveTree(path + "/" + entry->d_name);
        }
      }
      closedir(dir);
    }
    if (rmdir(path.c_str()) != 0) SetUpFailed("rmdir " + path);
  } else if (unlink(path.c_str()) != 0) {
    SetUpFailed("unlink " + path);
  }
}

std::string ReadWhole(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) SetUpFailed(std::string("open ") + path);
  std::string data;
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) SetUpFailed(std::string("read ") + path);
    if (got == 0) break;
    data.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return data;
}

void WriteWhole(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) SetUpFailed("create " + path);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t put = write(fd, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) SetUpFailed("write " + path);
    done += static_cast<size_t>(put);
  }
  close(fd);
}

void MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) SetUpFailed("mkdir " + path);
}

// Standard input becomes a pipe that holds the answers and then ends.
void FeedAnswers() {
  int ends[2];
  if (pipe(ends) != 0) SetUpFailed("pipe");
  size_t length = std::strlen(fuzz_scene::Answers);
  if (write(ends[1], fuzz_scene::Answers, length) != static_cast<ssize_t>(length)) {
    SetUpFailed("write answers");
  }
  close(ends[1]);
  // With standard input closed beforehand, the pipe's read end is already it.
  if (ends[0] != STDIN_FILENO) {
    if (dup2(ends[0], STDIN_FILENO) < 0) SetUpFailed("dup2");
    close(ends[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelpo_fuzz ARCHIVE SCRATCH_ROOT\n");
    return 125;
  }
  std::string archive = ReadWhole(argv[1]);
  std::string root = argv[2];
  std::string instance = root + "/" + std::to_string(getppid());
  MakeDirectory(root);
  RemoveTree(instance);
  MakeDirectory(instance);
  WriteWhole(instance + "/" + fuzz_scene::OutsideFile, fuzz_scene::ExistingContents);
  std::string run = instance + "/run";
  MakeDirectory(run);
  if (chdir(run.c_str()) != 0) SetUpFailed("chdir " + run);

  WriteWhole(fuzz_scene::ArchiveFile, archive);
  WriteWhole(fuzz_scene::ExistingFile, fuzz_scene::ExistingContents);
  MakeDirectory(fuzz_scene::ExistingDirectory);
  std::string linkTarget = std::string("../") + fuzz_scene::OutsideFile;
  if (symlink(linkTarget.c_str(), fuzz_scene::PlantedLink) != 0) SetUpFailed("symlink");
  FeedAnswers();

  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{static_cast<rlim_t>(fuzz_scene::FileSizeLimit),
               static_cast<rlim_t>(fuzz_scene::FileSizeLimit)};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) SetUpFailed("setrlimit");

  std::string program = "kelpo";
  std::string archiveName = fuzz_scene::ArchiveFile;
  char* args[] = {program.data(), archiveName.data(), nullptr};
  return RunProgram(2, args);
}
