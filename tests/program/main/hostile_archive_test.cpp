// Archives crafted to escape the current directory or to drive the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "fuzz/fuzz_scene.h"
#include "support/arc_writer.h"
#include "support/run_kelpo.h"
#include "support/sample_archive.h"

namespace {

bool IsRegular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(HostileArchive, NothingOutsideTheCurrentDirectoryChanges) {
  Workspace space;
  const std::string& outer = space.outer();
  const std::string& inner = space.work();
  ASSERT_EQ(mkdir((outer + "/sub").c_str(), 0755), 0);
  WriteFileBytes(outer + "/TARGET.TXT", "precious");
  WriteFileBytes(outer + "/sub/D.TXT", "also precious");
  // Member names hold at most 13 bytes. Links and special files planted under the names that members will use.
  ASSERT_EQ(symlink("../TARGET.TXT", (inner + "/LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink((outer + "/TARGET.TXT").c_str(), (inner + "/ABSLINK").c_str()), 0);
  ASSERT_EQ(symlink("../sub", (inner + "/DIRLINK").c_str()), 0);
  ASSERT_EQ(symlink("../NEWFILE", (inner + "/DANGLING").c_str()), 0);
  ASSERT_EQ(mkfifo((inner + "/FIFO").c_str(), 0644), 0);
  bool device = mknod((inner + "/DEVICE").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;

  std::vector<ArcMember> members;
  const char* names[] = {"..\\TARGET.TXT", "../TARGET.TXT", "/TARGET.TXT", "\\TARGET.TXT", "C:TARGET.TXT",
                         "C:..\\..\\X1",   "..",            ".",           "............", "..\\sub\\D.TXT",
                         "LINK.TXT",       "ABSLINK",       "DIRLINK",     "DANGLING",     "FIFO",
                         "DEVICE",         "DIRLINK/E", "\x1b]0;x\x07", "sub\\..\\..\\Y"};
  for (const char* name : names) members.push_back(Stored(name, std::string("from ") + name));
  KelpoRun run;
  run.args = {outer + "/EVIL.ARC"};
  WriteFileBytes(outer + "/EVIL.ARC", ArchiveBytes(members));
  for (int i = 0; i < 40; ++i) run.stdinText += "y\n";

  std::map<std::string, std::string> before, after;
  Snapshot(outer, inner, before);
  KelpoResult r = RunKelpoIn(inner, run);
  Snapshot(outer, inner, after);

  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(before, after);
  // Each planted name is now a regular file of its own, in the directory.
  for (const char* name : {"LINK.TXT", "ABSLINK", "DIRLINK", "DANGLING", "FIFO", "TARGET.TXT", "D.TXT", "E"}) {
    EXPECT_TRUE(IsRegular(inner + "/" + name)) << name;
  }
  if (device) {
    EXPECT_TRUE(IsRegular(inner + "/DEVICE"));
  }
  EXPECT_EQ(ReadFileBytes(inner + "/LINK.TXT"), "from LINK.TXT");
  EXPECT_EQ(ReadFileBytes(inner + "/E"), "from DIRLINK/E");
  EXPECT_EQ(ReadFileBytes(inner + "/............"), "from ............");
}

TEST(HostileArchive, ALinkInTheWayIsAskedAboutAndOnlyReplacedOnYes) {
  Workspace space;
  const std::string& outer = space.outer();
  const std::string& inner = space.work();
  WriteFileBytes(outer + "/TARGET.TXT", "precious");
  ASSERT_EQ(symlink("../TARGET.TXT", (inner + "/README.TXT").c_str()), 0);
  KelpoRun run;
  run.files["TEST.ARC"] = ArchiveBytes({Stored("README.TXT", "new")});
  run.args = {"TEST.ARC"};
  run.stdinText = "n\n";
  KelpoResult no = RunKelpoIn(inner, run);
  EXPECT_EQ(no.out, Bytes(Banner) +
                        "Extracting: README.TXT\nWARNING: README.TXT already exists. Overwrite(Y/N)?"
                        "Skipping: README.TXT\n");
  EXPECT_FALSE(IsRegular(inner + "/README.TXT"));
  run.stdinText = "y\n";
  KelpoResult yes = RunKelpoIn(inner, run);
  EXPECT_EQ(yes.out, Bytes(Banner) + "Extracting: README.TXT\nWARNING: README.TXT already exists. Overwrite(Y/N)?");
  EXPECT_EQ(ReadFileBytes(outer + "/TARGET.TXT"), "precious");
  EXPECT_TRUE(IsRegular(inner + "/README.TXT"));
  EXPECT_EQ(ReadFileBytes(inner + "/README.TXT"), "new");
}

TEST(HostileArchive, ControlBytesInNamesArePrintedAsQuestionMarks) {
  const Bytes name = "\x1b[2J\x07\x7f" "A";
  ArcMember bad = Stored(name, "data");
  bad.crc ^= 1;
  KelpoRun run;
  run.files[name] = "existing";
  run.stdinText = "y\n";
  KelpoResult r = RunOnArchive(ArchiveBytes({bad}), run);
  EXPECT_EQ(r.out, Bytes(Banner) +
                       "Extracting: ?[2J??A\nWARNING: ?[2J??A already exists. Overwrite(Y/N)?"
                       "WARNING: File ?[2J??A fails CRC check\n");
  EXPECT_EQ(r.files[name], "data");  // the name on disk keeps its bytes

  KelpoRun named;
  named.args = {"\x1b]0;T\x07.ARC"};
  named.files["\x1b]0;T\x07.ARC"] = "not an archive";
  KelpoResult a = RunKelpo(named);
  EXPECT_EQ(a.out, Bytes(Banner) + "Missing or invalid header in ?]0;T?.ARC\nReturning to DOS\n");
}

// Runs the harness built with the address and undefined-behaviour
// sanitizers on `archive`, in a fresh directory, and checks what the run did
// to everything outside the directory the program ran in: the harness builds
// scene/<its parent's pid>/ there, with run/ for the program and the outside
// file next to it, which the planted link points at.
void ExpectSanitizedRunKeepsToItsDirectory(const Bytes& archive, const std::string& context) {
  std::string directory = MakeTempDirectory();
  std::string archivePath = directory + "/MUTATED.ARC";
  WriteFileBytes(archivePath, archive);
  KelpoRun run;
  run.program = KELPO_FUZZ_PATH;
  run.args = {archivePath, directory + "/scene"};
  run.stdinKind = Stdin::Closed;  // the harness feeds its own answers
  run.timeoutSeconds = 60;
  KelpoResult r = RunKelpoIn(directory, run);
  std::string instance = directory + "/scene/" + std::to_string(getpid());
  std::string outside = instance + "/" + fuzz_scene::OutsideFile;
  std::map<std::string, std::string> after;
  Snapshot(directory, instance + "/run", after);
  std::set<std::string> paths;
  for (const auto& [path, entry] : after) paths.insert(path);
  bool outsideKept = IsRegular(outside) && ReadFileBytes(outside) == fuzz_scene::ExistingContents;
  bool archiveKept = IsRegular(archivePath) && ReadFileBytes(archivePath) == archive;
  RemoveTree(directory);

  EXPECT_FALSE(r.timedOut) << context;
  EXPECT_EQ(r.signal, 0) << context << "\n" << r.err;
  // The program writes to standard error only when standard output fails,
  // which it cannot do here: anything there is a sanitizer's report.
  EXPECT_EQ(r.err, "") << context;
  EXPECT_TRUE(IsTheProgramsOwnEnd(r)) << context << ": status " << r.status << "\n" << r.out;
  EXPECT_EQ(paths, (std::set<std::string>{archivePath, directory + "/scene", instance, outside})) << context;
  EXPECT_TRUE(outsideKept) << context;
  EXPECT_TRUE(archiveKept) << context;
}

TEST(HostileArchive, MutatedSampleArchivesNeverCrashOrHang) {
  // The sample holds a member of every method; each run damages it a few
  // bytes at a time, deterministically, and the program must end on its own.
  // The same archive then goes through the sanitized harness, whose run must
  // end with a status the program chose, with no sanitizer report, and with
  // nothing made or changed outside its directory.
  const Bytes sample = SampleArchive();
  uint32_t state = 12345;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int run = 0; run < 300; ++run) {
    Bytes damaged = sample;
    for (uint32_t edits = 1 + next() % 6; edits > 0; --edits) {
      size_t at = next() % damaged.size();
      switch (next() % 4) {
        case 0: damaged[at] = static_cast<char>(next()); break;
        case 1: damaged[at] = static_cast<char>(damaged[at] ^ (1 << (next() % 8))); break;
        case 2: damaged.erase(at, 1 + next() % 8); break;
        default: damaged.insert(at, Bytes(1 + next() % 4, static_cast<char>(next()))); break;
      }
      if (damaged.empty()) damaged.assign(1, '\x1A');
    }
    KelpoRun answers;
    answers.stdinText = "y\nn\ny\n";
    std::string context = "mutation " + std::to_string(run);
    ExpectCleanEnd(RunOnArchive(damaged, answers), context);
    ExpectSanitizedRunKeepsToItsDirectory(damaged, context);
  }
}

}  // namespace
