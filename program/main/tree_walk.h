// The walk of -r over a directory operand: every regular file below it, and
// for each whether its content makes it an archive, whatever its name.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "program/host/host.h"

// Whether a file is an archive, by its content; the walk asks it of every
// regular file it meets, open at its start. A read that fails sets
// `readError` to its errno value, and the file is then no archive.
using ArchiveTest = std::function<bool(HostFile file, int& readError)>;

// The test of the program: the file begins like an archive
// (kelpo::StartsLikeArchive on its first bytes), or else, when
// `salvageFinds` is given (the run's -s), salvage finds a member in it, as
// in a self-extracting program.
ArchiveTest ContentArchiveTest(std::function<bool(HostFile file)> salvageFinds = nullptr);

// A directory that a walk went into: its name in the one above (empty for
// the root) and its identity then. Shared by everything found below it.
struct WalkedDirectory {
  WalkedDirectory(std::string n, HostIdentity i, std::shared_ptr<const WalkedDirectory> p)
      : name(std::move(n)), identity(i), parent(std::move(p)) {}
  // Lets go of the chain above one link at a time, not by recursion: a
  // chain ten thousand deep would otherwise take as many stack frames.
  ~WalkedDirectory();
  WalkedDirectory(const WalkedDirectory&) = delete;
  WalkedDirectory& operator=(const WalkedDirectory&) = delete;

  std::string name;
  HostIdentity identity;
  // Mutable only for the destructor, which takes it apart.
  mutable std::shared_ptr<const WalkedDirectory> parent;
};

// A file a walk found, to open again later as the very file it was.
struct WalkedFile {
  std::string root;  // the operand walked
  std::shared_ptr<const WalkedDirectory> directory;
  std::string name;
  HostIdentity identity;
};

// Opens a walked file again: down from the root through its directories,
// each without following a link and checked to be the one the walk went
// into, then the file itself, checked likewise and opened without waiting.
// 0, an errno value, or HostNotAsWalked when anything on the way is no
// longer what the walk found. No more than two descriptors are open at once
// meanwhile, and only the file's afterwards, whatever the depth.
int OpenWalked(const WalkedFile& file, HostFile& opened);

// OpenWalked for the files of one walk, in the order it found them: the
// directory of the file opened last is held open, and the next file of the
// same directory is opened in it, the very directory the walk went into,
// without going down from the root again. One directory is held at a time;
// safe to use from several threads (the walkers of -j), one open at a time.
class WalkedOpener {
 public:
  WalkedOpener() = default;
  ~WalkedOpener();
  WalkedOpener(const WalkedOpener&) = delete;
  WalkedOpener& operator=(const WalkedOpener&) = delete;

  int Open(const WalkedFile& file, HostFile& opened);

 private:
  std::mutex mutex_;
  // The directory held, and its handle, open while `held_` is set.
  std::shared_ptr<const WalkedDirectory> held_;
  HostWalkDirectory handle_;
};

// The words for an error of a walk: the host's, or those of HostNotAsWalked.
std::string WalkErrorText(int error);

// One step of a walk.
struct WalkStep {
  enum class Kind {
    Archive,     // a regular file whose content is an archive's
    NotArchive,  // a regular file that is not: passed over, counted in a summary
    // A directory below the operand that could not be opened or listed, or
    // a file that could not be opened or read, or one of either that is no
    // longer what the walk found under its name: a problem.
    Unreadable,
  };
  Kind kind = Kind::NotArchive;
  // The operand, "/", and the path below it: for the user's eyes. It is
  // never opened, so no length of it stands in the way.
  std::string path;
  // The path below the directory operand ("GAMES/PAC.ARC" for the operand
  // "CD" and the file "CD/GAMES/PAC.ARC"), the name of the archive's folder
  // when each archive is extracted into one of its own.
  std::string below;
  // With Unreadable, the error (for WalkErrorText); else 0.
  int error = 0;
  // With Unreadable, whether it is a regular file, not a directory.
  bool regularFile = false;
  // With Archive, the file, to open again by OpenWalked.
  WalkedFile file{};
};

// Walks the directory `root` depth first, the names of each directory in
// byte order, a directory's contents at the place of its name among its
// siblings. Symbolic links are never followed, to directories or to files;
// links, pipes, devices and sockets are passed over without a step, as are
// the entries that vanish while the walk goes on. `root` itself is listed
// even when it is a link to a directory: the user named it.
//
// Each directory is opened relative to the one above, without following a
// link, and checked to be the directory listed there; each file likewise,
// without waiting, before its content is read. The walk keeps an explicit
// stack of the directories still to be read, not recursion, and holds at
// most HeldOpen of them open, the deepest: going back up to one it closed,
// it opens ".." of the one below and checks it is the directory it left.
// So no depth of tree exhausts the call stack, the descriptors or PATH_MAX.
class TreeWalk {
 public:
  // `namedArchive`, when given, takes a file whose name it accepts for an
  // archive without reading it: the name is an archive's whatever the content.
  TreeWalk(std::string root, ArchiveTest isArchive,
           std::function<bool(const std::string& name)> namedArchive = nullptr);
  ~TreeWalk();
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  // The next step, or false when the walk is over. A root that cannot be
  // listed is an Unreadable step of its own, with an empty `below`.
  bool Next(WalkStep& step);

  static constexpr size_t HeldOpen = 16;

 private:
  // A directory whose entries are being handed out.
  struct Level {
    std::shared_ptr<const WalkedDirectory> directory;
    // Open while the level is among the deepest HeldOpen, else closed.
    HostWalkDirectory handle;
    // The length of below_ while this level's entries are handed out.
    size_t belowLength = 0;
    // Its entries' names in reverse byte order, so the next is last.
    std::vector<std::string> names;
  };
  std::string PathOf(const std::string& below) const;
  // Drops the deepest level and opens the one above again if it was
  // closed: 0, or the error that leaves it unopened (and its entries
  // passed over).
  int Pop();
  // Opens stack_[index] again down from the root.
  int OpenFromRoot(size_t index);

  std::string root_;
  ArchiveTest isArchive_;
  std::function<bool(const std::string& name)> namedArchive_;
  // The directories being walked, the deepest last; empty once the walk is
  // over. Those from firstOpen_ on are open, those before it closed.
  std::vector<Level> stack_;
  size_t firstOpen_ = 0;
  // The path below the root of the deepest directory.
  std::string below_;
  // Set until the root has been listed.
  bool rootPending_ = true;
};
