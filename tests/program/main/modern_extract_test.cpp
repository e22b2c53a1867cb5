// Extraction by the modern run, and what every run now does to the files it
// makes: the directory of -d, existing files, names from code page 437, and
// the members' dates on the files.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "program/main/modern_fixtures.h"
#include "support/zone_guard.h"

namespace {

using namespace modern;
using Args = std::vector<std::string>;

struct Stat {
  bool exists = false;
  bool regular = false;
  bool link = false;
  time_t mtime = 0;
};

Stat StatOf(const std::string& path) {
  struct stat st;
  Stat s;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.regular = S_ISREG(st.st_mode);
  s.link = S_ISLNK(st.st_mode);
  s.mtime = st.st_mtim.tv_sec;
  return s;
}

void SetMtime(const std::string& path, time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

KelpoRun RunWith(const Args& args, const Bytes& archive, const Bytes& stdinText = "") {
  KelpoRun run;
  run.args = args;
  run.files["TEST.ARC"] = archive;
  run.stdinText = stdinText;
  return run;
}

const Bytes TwoMembers = ArchiveBytes({Stored("A.TXT", "aaa"), Stored("B.TXT", "bbb")});

// ---------------------------------------------------------------------------
// The directory of -d

struct DirectoryCase {
  const char* desc;
  Args args;
  std::string directory;  // relative to the working directory
};
void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.desc; }

class ExtractIntoTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(ExtractIntoTest, CreatesTheDirectoryAndWritesOnlyThere) {
  const DirectoryCase& c = GetParam();
  Workspace w;
  mkdir((w.work() + "/there").c_str(), 0755);
  KelpoResult r = w.Run(RunWith(c.args, TwoMembers));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Archive: TEST.ARC\nExtracting: A.TXT\nExtracting: B.TXT\n");
  std::string dir = w.work() + "/" + c.directory;
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(ReadFileBytes(dir + "/A.TXT"), "aaa");
  EXPECT_EQ(ReadFileBytes(dir + "/B.TXT"), "bbb");
  EXPECT_EQ(r.files.count("A.TXT") + r.files.count("B.TXT"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractIntoTest,
    ::testing::Values(DirectoryCase{"a new directory", {"-d", "out", "TEST.ARC"}, "out"},
                      DirectoryCase{
                          "a new directory and its parents", {"-d", "deep/er/out", "TEST.ARC"}, "deep/er/out"},
                      DirectoryCase{"parents named with a trailing slash", {"-d", "deep/out/", "TEST.ARC"}, "deep/out"},
                      DirectoryCase{"an existing directory", {"-d", "there", "TEST.ARC"}, "there"},
                      DirectoryCase{"the directory attached to its letter", {"-Ddout", "TEST.ARC"}, "out"}),
    CaseName());

TEST(ExtractInto, NothingIsWrittenOutsideTheDirectory) {
  // Each name, and the file it must make in the directory.
  const std::pair<const char*, const char*> names[] = {{"..\\X1", "X1"},   {"/X2", "X2"},  {"../X3", "X3"},
                                                       {"C:..\\X4", "X4"}, {"\\X5", "X5"}, {"sub/../../X6", "X6"},
                                                       {"a/b\\X7", "X7"},  {"D:/X8", "X8"}};
  std::vector<ArcMember> members;
  for (const auto& [name, file] : names) members.push_back(Stored(name, std::string("from ") + name));
  for (bool cp437 : {false, true}) {
    SCOPED_TRACE(cp437 ? "with --cp437" : "without --cp437");
    Workspace w;
    WriteFileBytes(w.outer() + "/X1", "precious");
    mkdir((w.work() + "/sub").c_str(), 0755);
    WriteFileBytes(w.work() + "/TEST.ARC", ArchiveBytes(members));
    KelpoRun run;
    run.args = {"-o", "-d", "out/in", "TEST.ARC"};
    if (cp437) run.args.insert(run.args.begin(), "--cp437");

    std::map<std::string, std::string> before, after;
    Snapshot(w.outer(), w.work(), before);
    KelpoResult r = w.Run(run);
    Snapshot(w.outer(), w.work(), after);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(before, after);
    EXPECT_EQ(Listing(w.work()), (std::vector<std::string>{"TEST.ARC", "out", "sub"}));
    EXPECT_EQ(Listing(w.work() + "/sub"), std::vector<std::string>{});
    EXPECT_EQ(Listing(w.work() + "/out"), std::vector<std::string>{"in"});
    EXPECT_EQ(Listing(w.work() + "/out/in"),
              (std::vector<std::string>{"X1", "X2", "X3", "X4", "X5", "X6", "X7", "X8"}));
    for (const auto& [name, file] : names) {
      EXPECT_EQ(ReadFileBytes(w.work() + "/out/in/" + file), std::string("from ") + name) << name;
    }
  }
}

struct BadDirectoryCase {
  const char* desc;
  std::string directory;
  int error;  // the host's reason
};
void PrintTo(const BadDirectoryCase& c, std::ostream* os) { *os << c.desc; }

class UncreatableDirectoryTest : public ::testing::TestWithParam<BadDirectoryCase> {};

TEST_P(UncreatableDirectoryTest, IsOneProblemAndNothingIsExtracted) {
  const BadDirectoryCase& c = GetParam();
  Workspace w;
  // The unprivileged user must be able to enter and read.
  chmod(w.outer().c_str(), 0755);
  chmod(w.work().c_str(), 0777);
  WriteFileBytes(w.work() + "/file", "a file, not a directory");
  WriteFileBytes(w.work() + "/TEST.ARC", TwoMembers);
  chmod((w.work() + "/TEST.ARC").c_str(), 0644);
  // A directory that may not be written.
  mkdir((w.work() + "/locked").c_str(), 0555);
  chmod((w.work() + "/locked").c_str(), 0555);
  KelpoRun run;
  run.args = {"-d", c.directory, "TEST.ARC"};
  run.asUnprivilegedUser = true;
  KelpoResult r = w.Run(run);

  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Contains(r.out, "Extracting")) << r.out;
  std::vector<std::string> lines = SplitLines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_TRUE(StartsWith(lines[0], "kelpo: ")) << lines[0];
  EXPECT_TRUE(Contains(lines[0], c.directory)) << lines[0];
  EXPECT_TRUE(Contains(lines[0], std::strerror(c.error))) << lines[0];
  EXPECT_EQ(r.files.count("A.TXT") + r.files.count("B.TXT"), 0u);
  EXPECT_EQ(Listing(w.work() + "/locked"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, UncreatableDirectoryTest,
                         ::testing::Values(BadDirectoryCase{"a file stands where the directory would", "file", ENOTDIR},
                                           BadDirectoryCase{"a file stands where a parent would", "file/out", ENOTDIR},
                                           BadDirectoryCase{"a parent that may not be written", "locked/out", EACCES},
                                           BadDirectoryCase{"a grandparent that may not be written", "locked/a/b",
                                                            EACCES}),
                         CaseName());

// What stands in the member's way, where the program may not replace it.
enum class Obstacle { Directory, ReadOnlyFile, ReadOnlyDirectory };

struct UnwritableCase {
  const char* desc;
  Obstacle obstacle;
  int error;                        // the host's reason
  std::vector<std::string> failed;  // the members that could not be written
};
void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.desc; }

class UnwritableMemberTest : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableMemberTest, IsAProblemAndTheWalkGoesOn) {
  const UnwritableCase& c = GetParam();
  Workspace w;
  chmod(w.outer().c_str(), 0755);
  chmod(w.work().c_str(), 0755);
  std::string out = w.work() + "/out";
  mkdir(out.c_str(), 0777);
  chmod(out.c_str(), 0777);
  switch (c.obstacle) {
    case Obstacle::Directory:
      mkdir((out + "/A.TXT").c_str(), 0755);
      break;
    case Obstacle::ReadOnlyFile:
      WriteFileBytes(out + "/A.TXT", "protected");
      chmod((out + "/A.TXT").c_str(), 0444);
      break;
    case Obstacle::ReadOnlyDirectory:
      chmod(out.c_str(), 0555);
      break;
  }
  WriteFileBytes(w.work() + "/TEST.ARC", TwoMembers);
  chmod((w.work() + "/TEST.ARC").c_str(), 0644);
  KelpoRun run;
  run.args = {"-o", "-d", "out", "TEST.ARC"};
  run.asUnprivilegedUser = true;
  KelpoResult r = w.Run(run);

  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines = SplitLines(r.err);
  ASSERT_EQ(lines.size(), c.failed.size()) << r.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(StartsWith(lines[i], "kelpo: TEST.ARC: " + c.failed[i] + ": ")) << lines[i];
    EXPECT_TRUE(Contains(lines[i], std::strerror(c.error))) << lines[i];
  }
  if (c.obstacle == Obstacle::ReadOnlyFile) {
    EXPECT_EQ(ReadFileBytes(out + "/A.TXT"), "protected");
  }
  if (c.obstacle != Obstacle::ReadOnlyDirectory) {
    EXPECT_EQ(ReadFileBytes(out + "/B.TXT"), "bbb");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnwritableMemberTest,
    ::testing::Values(
        UnwritableCase{"a directory under the name", Obstacle::Directory, EISDIR, {"A.TXT"}},
        UnwritableCase{"a file that may not be written", Obstacle::ReadOnlyFile, EACCES, {"A.TXT"}},
        UnwritableCase{"a directory that may not be written", Obstacle::ReadOnlyDirectory, EACCES, {"A.TXT", "B.TXT"}}),
    CaseName());

// ---------------------------------------------------------------------------
// Existing files

constexpr time_t OldTime = 1000000000;  // 2001-09-09, far from the member's date

std::optional<time_t> LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = LocalFields(year, month, day, hour, minute, second);
  time_t when = mktime(&t);
  if (when == static_cast<time_t>(-1)) return std::nullopt;
  return when;
}

struct OverwriteCase {
  const char* desc;
  Args options;
  Bytes typed;
  bool fromStandardInput;  // the archive is "-"
  bool replaced;
  bool asked;
};
void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.desc; }

class ExistingFileTest : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(ExistingFileTest, IsReplacedOrKeptUntouched) {
  const OverwriteCase& c = GetParam();
  ArcMember a = Stored("A.TXT", "new");
  a.date = DosDate(2010, 6, 15);
  a.time = DosTime(12, 0, 0);
  Bytes archive = ArchiveBytes({a, Stored("B.TXT", "bbb")});
  Workspace w;
  mkdir((w.work() + "/out").c_str(), 0755);
  WriteFileBytes(w.work() + "/out/A.TXT", "old");
  SetMtime(w.work() + "/out/A.TXT", OldTime);

  Args args = c.options;
  args.insert(args.end(), {"-d", "out", c.fromStandardInput ? "-" : "TEST.ARC"});
  KelpoRun run = RunWith(args, archive, c.fromStandardInput ? archive : c.typed);
  KelpoResult r = w.Run(run);

  EXPECT_EQ(r.status, 0) << r.err;
  const std::string question = "Overwrite A.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  // Asked on standard error, so that standard output may go anywhere.
  EXPECT_EQ(r.err, c.asked ? question : "");
  EXPECT_EQ(Contains(r.out, "Skipping: A.TXT\n") || Contains(r.out, "Skipping: A.TXT (exists)\n"), !c.replaced)
      << r.out;
  EXPECT_EQ(ReadFileBytes(w.work() + "/out/A.TXT"), c.replaced ? "new" : "old");
  EXPECT_EQ(StatOf(w.work() + "/out/A.TXT").mtime, c.replaced ? *LocalTime(2010, 6, 15, 12, 0, 0) : OldTime);
  EXPECT_EQ(ReadFileBytes(w.work() + "/out/B.TXT"), "bbb");
  EXPECT_TRUE(Contains(r.out, "Extracting: B.TXT\n")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExistingFileTest,
    ::testing::Values(OverwriteCase{"o replaces without asking", {"-o"}, "", false, true, false},
                      OverwriteCase{"n keeps without asking", {"-n"}, "y\n", false, false, false},
                      OverwriteCase{"asked and answered y", {}, "y\n", false, true, true},
                      OverwriteCase{"asked and answered Yes", {}, "Yes\n", false, true, true},
                      OverwriteCase{"asked and answered n", {}, "n\n", false, false, true},
                      OverwriteCase{"asked and standard input ends", {}, "", false, false, true},
                      OverwriteCase{"archive on standard input keeps without asking", {}, "", true, false, false},
                      OverwriteCase{"archive on standard input with o replaces", {"-o"}, "", true, true, false}),
    CaseName());

TEST(ExistingFile, AQuestionIsAskedPerFileInTheWordsOfAModernRun) {
  KelpoRun run = RunWith({"-d", ".", "TEST.ARC"}, TwoMembers, "n\ny\n");
  run.files["A.TXT"] = "old a";
  run.files["B.TXT"] = "old b";
  KelpoResult r = RunKelpo(run);
  EXPECT_EQ(r.out, "Archive: TEST.ARC\nSkipping: A.TXT\nExtracting: B.TXT\n");
  EXPECT_EQ(r.err,
            "Overwrite A.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: "
            "Overwrite B.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: ");
  EXPECT_EQ(r.files["A.TXT"], "old a");
  EXPECT_EQ(r.files["B.TXT"], "bbb");
  EXPECT_EQ(r.status, 0);
}

// The question is asked on standard error, as cp -i asks: with standard
// output redirected to a file, a user at a terminal still sees it and
// answers it, and the file gets the run's product without it.
TEST(ExistingFile, TheQuestionReachesTheTerminalWhenStandardOutputIsRedirected) {
  Workspace w;
  WriteFileBytes(w.work() + "/TEST.ARC", TwoMembers);
  WriteFileBytes(w.work() + "/A.TXT", "old a");
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const std::string log = w.work() + "/log.txt";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    int slave = open(terminal.c_str(), O_RDWR);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (slave < 0 || out < 0 || chdir(w.work().c_str()) != 0) _exit(126);
    dup2(slave, 0);
    dup2(out, 1);
    dup2(slave, 2);
    execl(KELPO_PATH, KELPO_PATH, "-d", ".", "TEST.ARC", "--no-progress", static_cast<char*>(nullptr));
    _exit(127);
  }
  // What the terminal shows, read until `until` appears or the child has
  // gone quiet for ten seconds.
  std::string screen;
  auto readUntil = [&](const std::string& until) {
    while (screen.find(until) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return;
      char buffer[256];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;  // EIO once the child has closed the terminal
      screen.append(buffer, static_cast<size_t>(n));
    }
  };
  const std::string question = "Overwrite A.TXT? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  readUntil(question);
  const bool asked = screen.find(question) != std::string::npos;
  if (asked) {
    EXPECT_EQ(write(master, "y\n", 2), 2);
  }
  readUntil("\x01never shown");
  int status = 0;
  if (!asked) kill(child, SIGKILL);
  waitpid(child, &status, 0);
  close(master);

  EXPECT_TRUE(asked) << screen;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
  EXPECT_EQ(ReadFileBytes(log), "Archive: TEST.ARC\nExtracting: A.TXT\nExtracting: B.TXT\n");
  EXPECT_EQ(ReadFileBytes(w.work() + "/A.TXT"), "aaa");
}

struct InTheWayCase {
  const char* desc;
  std::string target;  // of the link that stands under the member's name
};
void PrintTo(const InTheWayCase& c, std::ostream* os) { *os << c.desc; }

class LinkInTheWayTest : public ::testing::TestWithParam<InTheWayCase> {};

TEST_P(LinkInTheWayTest, IsReplacedNotFollowed) {
  Workspace w;
  WriteFileBytes(w.outer() + "/TARGET", "precious");
  mkdir((w.outer() + "/DIR").c_str(), 0755);
  mkdir((w.work() + "/out").c_str(), 0755);
  std::string target = GetParam().target;
  if (target[0] != '/' && target[0] != '.') target = w.outer() + "/" + target;
  ASSERT_EQ(symlink(target.c_str(), (w.work() + "/out/A.TXT").c_str()), 0);

  std::map<std::string, std::string> before, after;
  Snapshot(w.outer(), w.work(), before);
  KelpoResult r = w.Run(RunWith({"-o", "-d", "out", "TEST.ARC"}, TwoMembers));
  Snapshot(w.outer(), w.work(), after);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(before, after);
  Stat s = StatOf(w.work() + "/out/A.TXT");
  EXPECT_TRUE(s.regular);
  EXPECT_EQ(ReadFileBytes(w.work() + "/out/A.TXT"), "aaa");
  EXPECT_EQ(ReadFileBytes(w.outer() + "/TARGET"), "precious");
}

INSTANTIATE_TEST_SUITE_P(Table, LinkInTheWayTest,
                         ::testing::Values(InTheWayCase{"a link to a file outside", "TARGET"},
                                           InTheWayCase{"a relative link to a file outside", "../../TARGET"},
                                           InTheWayCase{"a link to a directory outside", "DIR"},
                                           InTheWayCase{"a dangling link", "../../NOWHERE"}),
                         CaseName());

// ---------------------------------------------------------------------------
// Names from code page 437

struct NameCase {
  const char* desc;
  Bytes member;
  Bytes shown;    // on the Extracting line
  Bytes asCp437;  // the file's name in a modern run, with --cp437 or without; with
                  // --raw-names and in the classic run, the member's own bytes
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.desc; }

class Cp437NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(Cp437NameTest, ShowsTheNameAndNamesTheFileAsAsked) {
  const NameCase& c = GetParam();
  Bytes archive = ArchiveBytes({Stored(c.member, "data")});
  struct {
    Args args;
    bool banner;
    Bytes file;
  } runs[] = {{{"TEST.ARC"}, true, c.member},
              {{"--raw-names", "-o", "TEST.ARC"}, false, c.member},
              {{"-o", "TEST.ARC"}, false, c.asCp437},
              {{"--cp437", "-o", "TEST.ARC"}, false, c.asCp437}};
  for (const auto& each : runs) {
    SCOPED_TRACE(each.args.front());
    KelpoResult r = RunKelpo(RunWith(each.args, archive));
    // The file is named as the member is shown, or else by the member's
    // bytes, shown as the member is.
    Bytes line = "Extracting: " + c.shown + "\n";
    EXPECT_EQ(r.out, each.banner ? Bytes(Banner) + line : "Archive: TEST.ARC\n" + line);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.files.count(each.file), 1u) << r.out;
    EXPECT_EQ(r.files[each.file], "data");
    EXPECT_EQ(r.files.size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cp437NameTest,
    ::testing::Values(NameCase{"an A with diaeresis", "\x8EPFEL.TXT", "\xC3\x84PFEL.TXT", "\xC3\x84PFEL.TXT"},
                      NameCase{"an e with acute", "CAF\x82.TXT", "CAF\xC3\xA9.TXT", "CAF\xC3\xA9.TXT"},
                      NameCase{"sharp s and no-break space", "\xE1\xFF.DOC", "\xC3\x9F\xC2\xA0.DOC",
                               "\xC3\x9F\xC2\xA0.DOC"},
                      NameCase{"box drawing", "\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97",
                               "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
                      NameCase{"plain ASCII", "PLAIN.TXT", "PLAIN.TXT", "PLAIN.TXT"}),
    CaseName());

// A pattern picks a member by the name that the listing, the JSON and the
// file on disk give it, or by the name's own bytes; "?" takes one character
// of the shown name however many bytes it is.
TEST(MemberPattern, MatchesTheShownNameOrTheBytes) {
  const Bytes archive = ArchiveBytes({Stored("\x8EPFEL.TXT", "apfel"), Stored("B.TXT", "bbb")});
  for (const Bytes& pattern : {Bytes("\xC3\x84PFEL.TXT"), Bytes("\x8EPFEL.TXT"), Bytes("?PFEL.TXT"),
                               Bytes("\xC3\x84*"), Bytes("*\xC3\x84pfel.txt")}) {
    SCOPED_TRACE(pattern);
    KelpoResult picked = RunKelpo(RunWith({"-p", "TEST.ARC", pattern}, archive));
    EXPECT_EQ(picked.out, "apfel");
    EXPECT_EQ(picked.status, 0) << picked.err;
    KelpoResult left = RunKelpo(RunWith({"-p", "TEST.ARC", "-x", pattern}, archive));
    EXPECT_EQ(left.out, "bbb");
  }
  KelpoResult none = RunKelpo(RunWith({"-p", "TEST.ARC", "??PFEL.TXT"}, archive));
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 1);
}

TEST(ClassicRun, ANameWithoutAPointInItsLastComponentGetsARC) {
  Workspace w;
  WriteFileBytes(w.outer() + "/DOCS.ARC", ArchiveBytes({Stored("UP", "up")}));
  mkdir((w.outer() + "/old.disks").c_str(), 0755);
  WriteFileBytes(w.outer() + "/old.disks/DOCS.ARC", ArchiveBytes({Stored("INNER", "in")}));
  KelpoRun up;
  up.args = {"../docs"};
  KelpoResult r = w.Run(up);
  EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: UP\n");
  EXPECT_EQ(r.status, 0);
  KelpoRun inner;
  inner.args = {"../old.disks/docs"};
  KelpoResult i = w.Run(inner);
  EXPECT_EQ(i.out, Bytes(Banner) + "Extracting: INNER\n");
  EXPECT_EQ(i.status, 0);
}

// ---------------------------------------------------------------------------
// Dates

struct DateCase {
  const char* desc;
  uint16_t date;
  uint16_t time;
  std::optional<std::array<int, 6>> moment;  // year to second; none when the fields name none
};
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.desc; }

class MemberDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(MemberDateTest, BecomesTheFilesTimeWhenItIsARealMoment) {
  const DateCase& c = GetParam();
  ArcMember dated = Stored("DATED.TXT", "dated");
  dated.date = c.date;
  dated.time = c.time;
  Bytes archive = ArchiveBytes({dated});
  struct {
    const char* desc;
    Args args;
    const char* file;
    bool restores;
  } runs[] = {{"classic", {"TEST.ARC"}, "DATED.TXT", true},
              {"modern", {"-d", "out", "TEST.ARC"}, "out/DATED.TXT", true},
              {"modern with -D", {"-D", "-d", "out", "TEST.ARC"}, "out/DATED.TXT", false}};
  // The host's own zone, and zones with daylight saving time on either side
  // of the equator, written out so that no zone database is needed.
  for (const char* zone :
       {static_cast<const char*>(nullptr), "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
    SCOPED_TRACE(zone != nullptr ? zone : "the host's zone");
    ZoneGuard guard(zone);
    std::optional<time_t> expected;
    if (c.moment) {
      const auto& m = *c.moment;
      expected = LocalTime(m[0], m[1], m[2], m[3], m[4], m[5]);
      if (!expected) GTEST_SKIP() << "this host's time_t cannot hold the moment";
    }
    for (const auto& each : runs) {
      SCOPED_TRACE(each.desc);
      Workspace w;
      time_t start = time(nullptr);
      KelpoResult r = w.Run(RunWith(each.args, archive));
      time_t end = time(nullptr);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      Stat s = StatOf(w.work() + "/" + each.file);
      ASSERT_TRUE(s.regular);
      if (each.restores && expected) {
        EXPECT_EQ(s.mtime, *expected);
      } else {
        // Left as writing left it: the time of the run.
        EXPECT_GE(s.mtime, start - 1);
        EXPECT_LE(s.mtime, end + 1);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MemberDateTest,
    ::testing::Values(
        DateCase{"the first moment", DosDate(1980, 1, 1), DosTime(0, 0, 0), {{1980, 1, 1, 0, 0, 0}}},
        DateCase{"the last moment", DosDate(2107, 12, 31), DosTime(23, 59, 58), {{2107, 12, 31, 23, 59, 58}}},
        DateCase{"a leap day", DosDate(1984, 2, 29), DosTime(6, 7, 8), {{1984, 2, 29, 6, 7, 8}}},
        DateCase{"a northern summer afternoon", DosDate(2003, 7, 14), DosTime(15, 45, 30), {{2003, 7, 14, 15, 45, 30}}},
        DateCase{"a southern summer night", DosDate(2004, 1, 2), DosTime(23, 30, 0), {{2004, 1, 2, 23, 30, 0}}},
        DateCase{"all zero bits", 0, 0, std::nullopt},
        DateCase{"month 0", DosDate(1990, 0, 10), DosTime(10, 0, 0), std::nullopt},
        DateCase{"month 13", DosDate(1990, 13, 10), DosTime(10, 0, 0), std::nullopt},
        DateCase{"day 0", DosDate(1990, 5, 0), DosTime(10, 0, 0), std::nullopt},
        DateCase{"day 31 of February", DosDate(1990, 2, 31), DosTime(10, 0, 0), std::nullopt},
        DateCase{"day 29 of February 2100", DosDate(2100, 2, 29), DosTime(10, 0, 0), std::nullopt},
        DateCase{"day 31 of April", DosDate(1990, 4, 31), DosTime(10, 0, 0), std::nullopt},
        DateCase{"hour 24", DosDate(1990, 5, 10), DosTime(24, 0, 0), std::nullopt},
        DateCase{"minute 60", DosDate(1990, 5, 10), DosTime(10, 60, 0), std::nullopt},
        DateCase{"60 seconds", DosDate(1990, 5, 10), DosTime(10, 0, 60), std::nullopt}),
    CaseName());

}  // namespace
