// Test support: runs the built program as a child process in a fresh
// temporary directory and reports exactly what it did.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/arc_writer.h"

enum class Stdin { Text, Closed };

struct KelpoRun {
  std::string program;                    // the executable; empty means kelpo itself
  std::vector<std::string> args;          // after the program name
  Stdin stdinKind = Stdin::Text;
  Bytes stdinText;                        // fed when stdinKind is Text
  std::map<std::string, Bytes> files;     // placed in the directory first
  bool asUnprivilegedUser = false;        // drop root, so permissions bite; the
                                          // directory must then let that user in
  bool stdoutToFullDevice = false;        // every console write fails: disk full
  bool stdoutClosed = false;              // the child starts with descriptor 1 closed
  long fileSizeLimit = -1;                // RLIMIT_FSIZE for the child, with SIGXFSZ
                                          // ignored unless keepSizeLimitSignal
  bool keepSizeLimitSignal = false;
  long tmpfsBytes = -1;                   // run on a file system this small (needs root);
                                          // the child exits with MountFailed if it cannot
  std::map<std::string, std::string> environment;  // set for the child
  int timeoutSeconds = 120;
};

struct KelpoResult {
  Bytes out;                              // standard output, exact bytes
  Bytes err;
  int status = -1;                        // exit status, or -1
  int signal = 0;                         // the signal that ended it, if any
  bool timedOut = false;
  std::map<std::string, Bytes> files;     // regular files in the directory after the
                                          // run, up to 256 MiB each
  std::map<std::string, long long> modified;  // their modification times, in seconds
};

constexpr int MountFailed = 123;

// Runs kelpo on `archive`, placed in the directory as TEST.ARC.
KelpoResult RunOnArchive(const Bytes& archive, KelpoRun run = {});
KelpoResult RunKelpo(const KelpoRun& run);
// The same, in a directory the caller made.
KelpoResult RunKelpoIn(const std::string& directory, const KelpoRun& run);

// The program ends cleanly, by its own choice of status, on the archive cut
// at every offset: no signal, no hang.
void ExpectEveryTruncationEndsCleanly(const Bytes& archive);
// The same for a run's result.
void ExpectCleanEnd(const KelpoResult& result, const std::string& context);
// An end that the program chose itself: a normal end, a stop, a failed CRC,
// or a "Runtime error N" report whose status is N, or 255 when N does not fit.
bool IsTheProgramsOwnEnd(const KelpoResult& result);

// The five lines that every run begins with.
extern const char* const Banner;
// A classic run's output: the banner, then each of `lines` with its line end.
Bytes ClassicTranscript(std::initializer_list<Bytes> lines);

// A fresh empty directory, removed with everything in it by RemoveTree.
std::string MakeTempDirectory();
// The path of the executable `program` in the first folder of PATH that has
// one, or "" when none has.
std::string FindOnPath(const std::string& program);
// Starts `argv` (its first word the program's path) in `dir`, with standard
// input from /dev/null, standard output the writing end of `out` (closed
// here in the parent), no signal blocked, the stop signals and SIGPIPE as
// they are by default, and KELPO_THREADS set to `threads`: the child's id.
pid_t StartWithOutputPipe(const std::string& dir, const std::vector<std::string>& argv, const char* threads,
                          int out[2]);
void RemoveTree(const std::string& path);

// A scratch directory with a working directory "work" inside, where the
// runs take place, so that names that step out of the one land in the other,
// where a snapshot sees them. Removed with everything in it at the end.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::string& outer() const { return outer_; }
  const std::string& work() const { return work_; }
  KelpoResult Run(const KelpoRun& run) const { return RunKelpoIn(work_, run); }

 private:
  std::string outer_;
  std::string work_;
};

// The names in a directory, not below it, without "." and "..".
std::set<std::string> NamesIn(const std::string& dir);

// Everything below `path` but `skip`, by path: kind, size, time, contents and
// link target, links never followed; two snapshots compare equal only when
// nothing there changed.
void Snapshot(const std::string& path, const std::string& skip, std::map<std::string, std::string>& into);
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& data);
