// Runs a program and reports its peak resident memory:
//   peak_memory REPORT_FILE PROGRAM [ARGS...]
// writes the peak in KiB to REPORT_FILE and ends with the program's status
// (128 + the signal when one ended it). A test cannot take this figure from
// its own child: a child's peak includes the memory it shared with the test
// process before it started the program, so the program must be started
// from a process as small as this one.
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_memory REPORT_FILE PROGRAM [ARGS...]\n");
    return 125;
  }
  pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    // The same layout in every run: at addresses chosen anew each time, the
    // program's own pages that the kernel maps around each fault vary by
    // more than a test's slack. Where the change is refused, the figure is
    // only less steady.
    personality(ADDR_NO_RANDOMIZE);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 125;
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 125;
  std::fprintf(report, "%ld\n", usage.ru_maxrss);
  std::fclose(report);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
