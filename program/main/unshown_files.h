// The files of members whose lines are not on the console yet. A modern
// run creates a member's file before its "Extracting:" line, since the line
// names the file that the create settled on; a walk of -j writes whole
// files before the run's thread gets to their lines. Every such file is
// held here until its line is shown, and a stop (SIGINT, SIGTERM, SIGHUP, a
// broken pipe, a failed write of standard output) takes back every file
// still held, so that what stays on disk is what the console has shown.
//
// A file written ahead of its line is made under a temporary name in its
// folder and given its own name only once its line is shown, so that no
// name of the member's, and no file that -o would replace, is touched
// before then.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "program/host/host.h"

class UnshownFiles {
 public:
  using Id = uint64_t;  // 0 stands for no file

  // `aheadOfLines`: files are made under temporary names, for a walk that
  // writes them before the run shows their lines. From construction on a
  // stop takes the files back before the process ends.
  explicit UnshownFiles(bool aheadOfLines);
  ~UnshownFiles();
  UnshownFiles(const UnshownFiles&) = delete;
  UnshownFiles& operator=(const UnshownFiles&) = delete;

  bool AheadOfLines() const { return aheadOfLines_; }
  // Creates the file `name` in `directory` for a member whose line is not
  // shown yet, as HostCreateAt does when `replace`, else as HostCreateNewAt
  // (EEXIST when anything carries the name): `id` then names it here.
  int Create(HostDirectory directory, const std::string& name, bool replace, HostFile& file, Id& id);
  // The member's line is about to be written: a stop meanwhile lets the
  // write finish (for a tenth of a second at most, as a console may take
  // nothing) so that the file stays with its line. Shown or TakeBack ends it.
  // After a stop it never returns: the line is never written.
  void LineComing();
  // The member's line is shown: the file stays, under its own name. 0, or
  // the errno of putting it in place, when the file is taken back.
  int Shown(Id id);
  // The member's line never comes: its file is removed.
  void TakeBack(Id id);
  // Every file still held is removed.
  void TakeBackAll();
  // After a failed write of the console: when the write raised a SIGPIPE
  // held back, every file still held is removed and the process ends by the
  // signal, as the write would have ended it.
  void AfterFailedWrite();

 private:
  struct Held {
    HostDirectory directory;
    std::string onDisk;  // the temporary name, or the file's own
    std::string name;    // its own name
    bool replace;        // its own name may replace what carries it
  };
  static void OnStop(void* self);
  static void BeforeEnd(void* self);
  void RemoveLocked();
  // After a stop: waits, with the mutex let go, for the end of the process.
  [[noreturn]] static void AwaitTheEnd(std::unique_lock<std::mutex>& lock);

  const bool aheadOfLines_;
  std::mutex mutex_;
  // The files whose lines are not shown yet, by id; under mutex_. A stop
  // takes the mutex for good, so no file is made or put in place after it.
  std::map<Id, Held> held_;
  Id next_ = 1;
  // A stop has come: no file is made after. A line is being written.
  std::atomic<bool> stopAsked_{false};
  std::atomic<bool> lineComing_{false};
  uint64_t temporaries_ = 0;
};
