// The walk of -r over a directory operand: every regular file below it, and
// for each whether its content makes it an archive, whatever its name.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Whether a file is an archive, by its content; the walk asks it of every
// regular file it meets, passing the path to open.
using ArchiveTest = std::function<bool(const std::string& path)>;

// The test of the program: the file begins like an archive
// (kelpo::StartsLikeArchive on its first bytes), or else, when
// `salvageFinds` is given (the run's -s), salvage finds a member in it, as
// in a self-extracting program. A file that cannot be opened or read is no
// archive by this test; the run meets the failure again if it opens it.
ArchiveTest ContentArchiveTest(std::function<bool(const std::string& path)> salvageFinds = nullptr);

// One step of a walk.
struct WalkStep {
  enum class Kind {
    Archive,     // a regular file whose content is an archive's
    NotArchive,  // a regular file that is not: passed over, counted in a summary
    Unreadable,  // a directory below the operand that could not be listed
  };
  Kind kind = Kind::NotArchive;
  // The path to open: the operand, "/", and the path below it.
  std::string path;
  // The path below the directory operand ("GAMES/PAC.ARC" for the operand
  // "CD" and the file "CD/GAMES/PAC.ARC"), the name of the archive's folder
  // when each archive is extracted into one of its own.
  std::string below;
  // With Unreadable, the errno value of the failed listing; else 0.
  int error = 0;
};

// Walks the directory `root` depth first, the names of each directory in
// byte order, a directory's contents at the place of its name among its
// siblings. Symbolic links are never followed, to directories or to files;
// links, pipes, devices and sockets are passed over without a step, as are
// the entries that vanish while the walk goes on. `root` itself is listed
// even when it is a link to a directory: the user named it. A walk keeps an
// explicit stack of the directories still to be read, not recursion, so no
// depth of tree can exhaust the call stack.
class TreeWalk {
 public:
  TreeWalk(std::string root, ArchiveTest isArchive);

  // The next step, or false when the walk is over. A root that cannot be
  // listed is an Unreadable step of its own, with an empty `below`.
  bool Next(WalkStep& step);

 private:
  // A directory whose entries are being handed out: its path below the
  // root, and its entries' names in reverse byte order, so the next is last.
  struct Open {
    std::string below;
    std::vector<std::string> names;
  };
  std::string PathOf(const std::string& below) const;

  std::string root_;
  ArchiveTest isArchive_;
  // The directories being walked, the deepest last; empty once the walk is
  // over.
  std::vector<Open> stack_;
  // Set until the root has been listed.
  bool rootPending_ = true;
};
