// The Win32 host layer in process: binary files, UTF-16 names, pipes that
// cannot seek, devices never opened, the replace rule, directories held open
// and made below one, dates, the answer line ending in CR LF, and the Linux
// words and numbers of its errors.
#include "program/host/host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "program/main/stops.h"
#include "support/case_name.h"
#include "support/run_kelpo.h"
#include "support/make_directories.h"
#include "program/windows/windows_test_support.h"

namespace {

class WindowsHost : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDirectory(); }
  void TearDown() override { RemoveTree(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  Bytes ReadAll(const std::string& path) {
    HostFile file;
    EXPECT_EQ(HostOpenRead(path, file), 0) << path;
    Bytes data;
    uint8_t block[4096];
    long got;
    while ((got = HostRead(file, block, sizeof block)) > 0) data.append(reinterpret_cast<char*>(block), got);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(HostClose(file), 0);
    return data;
  }

  void Write(const std::string& path, const Bytes& data) {
    HostFile file;
    ASSERT_EQ(HostCreateNew(path, file), 0) << path;
    ASSERT_EQ(HostWriteAll(file, reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
    ASSERT_EQ(HostClose(file), 0);
  }

  std::string dir_;
};

TEST_F(WindowsHost, FilesAreBinaryPastTheEndOfFileByteAndLineEnds) {
  const Bytes data = Bytes("a\x1A\r\nb\nc\r\x1A\0z", 11) + RandomBytes(100000, 7);
  Write(Path("BIN.DAT"), data);
  EXPECT_EQ(ReadAll(Path("BIN.DAT")), data);
  HostFile file;
  ASSERT_EQ(HostOpenRead(Path("BIN.DAT"), file), 0);
  uint64_t size = 0;
  EXPECT_TRUE(HostRegularFileSize(file, size));
  EXPECT_EQ(size, data.size());
  ASSERT_EQ(HostSeek(file, 1), 0);
  uint8_t byte = 0;
  EXPECT_EQ(HostRead(file, &byte, 1), 1);
  EXPECT_EQ(byte, 0x1A);
  // The rest reads on past the 0x1A and the line ends, unchanged.
  Bytes rest;
  uint8_t block[4096];
  for (long got; (got = HostRead(file, block, sizeof block)) > 0;) rest.append(reinterpret_cast<const char*>(block), got);
  EXPECT_EQ(rest, data.substr(2));
  HostClose(file);
}

TEST_F(WindowsHost, NamesKeepTheirCharactersWhateverTheCodePage) {
  // Capital A with diaeresis, Greek omega, a box corner and an emoji (a
  // surrogate pair in UTF-16).
  const std::string name = "\xC3\x84PFEL-\xCE\xA9-\xE2\x95\x94-\xF0\x9F\x98\x80.TXT";
  Write(Path(name), "apple");
  std::vector<std::string> names;
  ASSERT_EQ(HostListDirectory(dir_, names), 0);
  EXPECT_EQ(names, std::vector<std::string>{name});
  EXPECT_TRUE(HostNameExists(Path(name)));
  EXPECT_TRUE(HostIsRegularFile(Path(name)));
  EXPECT_EQ(ReadAll(Path(name)), "apple");
  // Seen by the wide API itself, not through this layer.
  EXPECT_NE(GetFileAttributesW((Wide(dir_) + L"\\\u00C4PFEL-\u03A9-\u2554-\U0001F600.TXT").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

TEST_F(WindowsHost, APipeCannotSeekAndHasNoSize) {
  HANDLE read, write;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(read), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  DWORD put;
  WriteFile(write, "xyz", 3, &put, nullptr);
  CloseHandle(write);
  EXPECT_EQ(HostSeek(fd, 0), ESPIPE);
  uint64_t size = 0;
  EXPECT_FALSE(HostRegularFileSize(fd, size));
  uint8_t bytes[8];
  EXPECT_EQ(HostRead(fd, bytes, sizeof bytes), 3);
  // The writer gone is the end of the input, not a failure.
  EXPECT_EQ(HostRead(fd, bytes, sizeof bytes), 0);
  HostClose(fd);
}

// Windows raises no SIGPIPE: a write to a pipe whose reader has gone fails
// with EPIPE, also when the reader took part of the block first (not ENOSPC,
// which a part stored means for a file).
TEST_F(WindowsHost, AWriteToAPipeWhoseReaderIsGoneIsABrokenPipe) {
  for (size_t readFirst : {size_t{0}, size_t{64} << 10}) {
    HANDLE read, write;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 4096));
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    std::thread reader([read, readFirst] {
      std::string block(4096, '\0');
      for (size_t got = 0; got < readFirst;) {
        DWORD n = 0;
        if (!ReadFile(read, block.data(), static_cast<DWORD>(block.size()), &n, nullptr) || n == 0) break;
        got += n;
      }
      CloseHandle(read);
    });
    const Bytes data(1 << 20, 'x');
    EXPECT_EQ(HostWriteAll(fd, reinterpret_cast<const uint8_t*>(data.data()), data.size()), EPIPE) << readFirst;
    reader.join();
    HostClose(fd);
  }
}

TEST_F(WindowsHost, ANameInUseIsReportedAsSuch) {
  Write(Path("TAKEN.TXT"), "old");
  HostFile file;
  EXPECT_EQ(HostCreateNew(Path("TAKEN.TXT"), file), EEXIST);
  // NTFS ignores case: another spelling is the same name.
  EXPECT_EQ(HostCreateNew(Path("taken.txt"), file), EEXIST);
  ASSERT_TRUE(CreateDirectoryW(Wide(Path("SUB")).c_str(), nullptr));
  EXPECT_EQ(HostCreateNew(Path("SUB"), file), EEXIST);
  EXPECT_EQ(HostCreate(Path("SUB"), file), EISDIR);
  EXPECT_EQ(ReadAll(Path("TAKEN.TXT")), "old");
}

TEST_F(WindowsHost, DevicesAndStreamsAreNeverOpened) {
  for (const char* name : {"NUL", "nul.txt", "CON", "AUX.DAT", "COM1", "lpt1.prn", "PRN", "CONOUT$"}) {
    HostFile file = -1;
    EXPECT_EQ(HostCreateNew(Path(name), file), EACCES) << name;
    EXPECT_EQ(HostCreate(Path(name), file), EACCES) << name;
    EXPECT_FALSE(HostIsRegularFile(Path(name))) << name;
  }
  Write(Path("HOST.TXT"), "host");
  HostFile file = -1;
  EXPECT_EQ(HostCreateNew(Path("HOST.TXT:STREAM"), file), EINVAL);
  EXPECT_EQ(HostCreate(Path("HOST.TXT:STREAM"), file), EINVAL);
  EXPECT_EQ(ReadAll(Path("HOST.TXT")), "host");
  std::vector<std::string> names;
  ASSERT_EQ(HostListDirectory(dir_, names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"HOST.TXT"});
}

TEST_F(WindowsHost, ReplacingMakesANewFileAndLeavesAnOpenOneItsBytes) {
  Write(Path("ARCHIVE.ARC"), "the archive itself");
  HostFile reading;
  ASSERT_EQ(HostOpenRead(Path("ARCHIVE.ARC"), reading), 0);
  HostFile file;
  ASSERT_EQ(HostCreate(Path("ARCHIVE.ARC"), file), 0);
  ASSERT_EQ(HostWriteAll(file, reinterpret_cast<const uint8_t*>("new"), 3), 0);
  ASSERT_EQ(HostClose(file), 0);
  uint8_t block[64];
  long got = HostRead(reading, block, sizeof block);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(block), got > 0 ? got : 0), "the archive itself");
  HostClose(reading);
  EXPECT_EQ(ReadAll(Path("ARCHIVE.ARC")), "new");
  // Nothing is left under another name.
  std::vector<std::string> names;
  ASSERT_EQ(HostListDirectory(dir_, names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"ARCHIVE.ARC"});
}

TEST_F(WindowsHost, AReadOnlyFileStaysProtected) {
  Write(Path("KEEP.TXT"), "kept");
  ASSERT_TRUE(SetFileAttributesW(Wide(Path("KEEP.TXT")).c_str(), FILE_ATTRIBUTE_READONLY));
  HostFile file;
  EXPECT_EQ(HostCreate(Path("KEEP.TXT"), file), EACCES);
  EXPECT_EQ(ReadAll(Path("KEEP.TXT")), "kept");
}

TEST_F(WindowsHost, SetsTheModificationTime) {
  HostFile file;
  ASSERT_EQ(HostCreateNew(Path("DATED.TXT"), file), 0);
  const time_t when = 569944930;  // 1988-01-23 14:02:10 UTC
  ASSERT_EQ(HostSetFileTime(file, when), 0);
  ASSERT_EQ(HostClose(file), 0);
  std::vector<Entry> entries = ListEntries(dir_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].modified, static_cast<long long>(when));
}

TEST_F(WindowsHost, MakesNestedDirectoriesWithEitherSeparator) {
  ASSERT_EQ(MakeDirectories(dir_ + "\\one/two\\three"), 0);
  EXPECT_TRUE(HostDirectoryOfPathExists(dir_ + "\\one/two\\three\\file"));
  EXPECT_EQ(MakeDirectories(dir_ + "/one"), 0);
  Write(Path("FILE"), "");
  EXPECT_EQ(MakeDirectories(Path("FILE")), ENOTDIR);
}

TEST_F(WindowsHost, FindsANameIgnoringCasePreferringCapitals) {
  Write(Path("docs.arc"), "");
  std::string found;
  ASSERT_TRUE(HostFindNameIgnoringCase(dir_, "DOCS.ARC", found));
  EXPECT_EQ(found, "docs.arc");
  EXPECT_FALSE(HostFindNameIgnoringCase(dir_, "OTHER.ARC", found));
}

// The names in a directory, not below it.
std::set<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  EXPECT_EQ(HostListDirectory(directory, names), 0) << directory;
  return {names.begin(), names.end()};
}

TEST_F(WindowsHost, CallsByHandleMakeNamesInADirectoryThatStaysWhereItIs) {
  ASSERT_EQ(MakeDirectories(Path("OUT")), 0);
  HostDirectory out = -1;
  ASSERT_EQ(HostOpenDirectory(Path("OUT"), out), 0);
  // Held open, the directory can be neither renamed nor removed: its path
  // keeps naming it for every call by handle.
  EXPECT_FALSE(MoveFileExW(Wide(Path("OUT")).c_str(), Wide(Path("MOVED")).c_str(), 0));
  EXPECT_FALSE(RemoveDirectoryW(Wide(Path("OUT")).c_str()));
  HostFile file;
  ASSERT_EQ(HostCreateNewAt(out, "A", file), 0);
  ASSERT_EQ(HostWriteAll(file, reinterpret_cast<const uint8_t*>("first"), 5), 0);
  ASSERT_EQ(HostClose(file), 0);
  EXPECT_EQ(HostCreateNewAt(out, "a", file), EEXIST);
  EXPECT_TRUE(HostNameExistsAt(out, "A"));
  ASSERT_EQ(HostCreateAt(out, "A", file), 0);
  ASSERT_EQ(HostWriteAll(file, reinterpret_cast<const uint8_t*>("new"), 3), 0);
  ASSERT_EQ(HostClose(file), 0);
  EXPECT_EQ(ReadAll(Path("OUT\\A")), "new");
  ASSERT_EQ(HostCreateNewAt(out, "B", file), 0);
  ASSERT_EQ(HostClose(file), 0);
  EXPECT_EQ(HostRemoveFileAt(out, "B"), 0);
  EXPECT_FALSE(HostNameExistsAt(out, "B"));
  // Devices are refused by handle as by path.
  EXPECT_EQ(HostCreateNewAt(out, "NUL.TXT", file), EACCES);
  HostCloseDirectory(out);
  EXPECT_EQ(HostCreateNewAt(out, "C", file), EBADF);
  EXPECT_TRUE(MoveFileExW(Wide(Path("OUT")).c_str(), Wide(Path("MOVED")).c_str(), 0));
  EXPECT_EQ(NamesIn(Path("MOVED")), std::set<std::string>{"A"});
}

// -d paths made below an open directory: component by component, and what a
// failed attempt made is taken back, so that it leaves nothing new.
struct MakeCase {
  const char* desc;
  std::string path;
  int error;
  std::string made;                 // below the scratch directory, when made: where "IN" lands
  std::set<std::string> leftAtTop;  // the scratch directory's names after
  std::set<std::string> leftInOld{};  // those of OLD, which was there before
};
void PrintTo(const MakeCase& c, std::ostream* os) { *os << c.desc; }

class WindowsMakeDirectories : public ::testing::TestWithParam<MakeCase> {};

TEST_P(WindowsMakeDirectories, MakesBelowTheHandleOrLeavesNothingNew) {
  const MakeCase& c = GetParam();
  const std::string dir = MakeTempDirectory();
  HostFile file;
  ASSERT_EQ(HostCreateNew(dir + "\\FILE", file), 0);
  ASSERT_EQ(HostClose(file), 0);
  ASSERT_EQ(MakeDirectories(dir + "\\OLD"), 0);
  HostDirectory scratch = -1;
  ASSERT_EQ(HostOpenDirectory(dir, scratch), 0);
  HostDirectory made = -1;
  EXPECT_EQ(HostMakeDirectoriesAt(scratch, c.path, made), c.error);
  HostCloseDirectory(scratch);
  if (c.error == 0) {
    ASSERT_EQ(HostCreateNewAt(made, "IN", file), 0);
    ASSERT_EQ(HostClose(file), 0);
    HostCloseDirectory(made);
    EXPECT_TRUE(HostIsRegularFile(dir + "\\" + c.made + "\\IN"));
  }
  EXPECT_EQ(NamesIn(dir), c.leftAtTop);
  EXPECT_EQ(NamesIn(dir + "\\OLD"), c.leftInOld);
  RemoveTree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsMakeDirectories,
    ::testing::Values(
        MakeCase{"new ones with either separator", "A/B\\C", 0, "A\\B\\C", {"FILE", "OLD", "A"}},
        MakeCase{"below one there already", "OLD\\NEW", 0, "OLD\\NEW", {"FILE", "OLD"}, {"NEW"}},
        MakeCase{"back up into one just made", "A/B/..", 0, "A", {"FILE", "OLD", "A"}},
        MakeCase{"nothing new", ".", 0, ".", {"FILE", "OLD", "IN"}},
        MakeCase{"a file in the way after two made", "A/B/../../FILE/C", ENOTDIR, "", {"FILE", "OLD"}},
        MakeCase{"a file in the way in one there already", "OLD/N/../../FILE/C", ENOTDIR, "", {"FILE", "OLD"}},
        MakeCase{"a device name after one made", "A/CON/B", EACCES, "", {"FILE", "OLD"}},
        MakeCase{"a stream after one made", "A/B:S", EINVAL, "", {"FILE", "OLD"}},
        MakeCase{"a name too long for any file system", "A/" + std::string(256, 'n'), 36, "", {"FILE", "OLD"}}),
    CaseName());

TEST_F(WindowsHost, MakesAnAbsolutePathAsItIsWhateverTheHandle) {
  HostDirectory made = -1;
  ASSERT_EQ(HostMakeDirectoriesAt(HostCurrentDirectory, Path("ABS/X"), made), 0);
  HostFile file;
  ASSERT_EQ(HostCreateNewAt(made, "IN", file), 0);
  ASSERT_EQ(HostClose(file), 0);
  HostCloseDirectory(made);
  EXPECT_TRUE(HostIsRegularFile(Path("ABS\\X\\IN")));
}

// Standard input replaced by a pipe that holds `text`, for the test's length.
class PipedInput {
 public:
  explicit PipedInput(const Bytes& text) {
    HANDLE read, write;
    CreatePipe(&read, &write, nullptr, 0);
    DWORD put;
    WriteFile(write, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    CloseHandle(write);
    saved_ = _dup(0);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(read), _O_RDONLY | _O_BINARY);
    _dup2(fd, 0);
    _close(fd);
  }
  ~PipedInput() {
    _dup2(saved_, 0);
    _close(saved_);
  }

 private:
  int saved_;
};

TEST_F(WindowsHost, TellsWhatStandsUnderANameAndDevicesAreNoFiles) {
  Write(Path("PLAIN.TXT"), "plain");
  ASSERT_EQ(MakeDirectories(Path("SUB")), 0);
  EXPECT_EQ(HostEntryKind(Path("PLAIN.TXT")), HostEntry::RegularFile);
  EXPECT_EQ(HostFollowedEntryKind(Path("PLAIN.TXT")), HostEntry::RegularFile);
  EXPECT_EQ(HostEntryKind(Path("SUB")), HostEntry::Directory);
  EXPECT_EQ(HostFollowedEntryKind(Path("SUB")), HostEntry::Directory);
  EXPECT_EQ(HostEntryKind(Path("MISSING")), HostEntry::Missing);
  EXPECT_EQ(HostFollowedEntryKind(Path("MISSING")), HostEntry::Missing);
  EXPECT_EQ(HostEntryKind(Path("PLAIN.TXT\\BELOW")), HostEntry::Missing);
  EXPECT_NE(HostFollowedEntryKind(Path("NUL.TXT")), HostEntry::RegularFile);
}

TEST(WindowsHostClock, MovesForwardAndCountsCores) {
  const double start = HostMonotonicSeconds();
  Sleep(20);
  const double later = HostMonotonicSeconds();
  EXPECT_GT(later - start, 0.01);
  EXPECT_LT(later - start, 5.0);
  EXPECT_GE(HostUsableCores(), 1u);
  // Redirected by the test runner, standard error is no console.
  EXPECT_FALSE(HostErrorStreamIsTerminal());
}

TEST(WindowsConsole, ReadsLinesEndingInCrLfOrLf) {
  PipedInput input("y\r\nDOCS.ARC\r\nlast\na\rb\r\n\r\nend\r");
  std::string line;
  bool ended = true;
  for (const char* want : {"y", "DOCS.ARC", "last", "a\rb", "", "end\r"}) {
    ASSERT_EQ(HostConsoleReadLine(line, 100, ended), 0);
    EXPECT_FALSE(ended);
    EXPECT_EQ(line, want);
  }
  ASSERT_EQ(HostConsoleReadLine(line, 100, ended), 0);
  EXPECT_TRUE(ended);
}

TEST(WindowsConsole, KeepsOnlyTheFirstByteOfAnAnswer) {
  PipedInput input("yes\r\nn\r\n");
  std::string line;
  bool ended;
  ASSERT_EQ(HostConsoleReadLine(line, 1, ended), 0);
  EXPECT_EQ(line, "y");
  ASSERT_EQ(HostConsoleReadLine(line, 1, ended), 0);
  EXPECT_EQ(line, "n");
}

TEST(WindowsErrors, AreReportedInTheWordsAndNumbersOfLinux) {
  EXPECT_EQ(HostErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(HostErrorText(EACCES), "Permission denied");
  EXPECT_EQ(HostErrorText(ESPIPE), "Illegal seek");
  EXPECT_EQ(HostErrorText(36), "File name too long");
  EXPECT_EQ(HostErrorText(EDQUOT), "Disk quota exceeded");
  EXPECT_EQ(EDQUOT, 122);
  EXPECT_EQ(IoCodeOf(EDQUOT), DiskFullCode);
  EXPECT_EQ(IoCodeOf(EPIPE), HostErrorBase + 32);
}

TEST(WindowsErrors, AMissingFileIsFileNotFoundAndAMissingDirectoryPathNotFound) {
  std::string dir = MakeTempDirectory();
  HostFile file;
  EXPECT_EQ(HostOpenRead(dir + "\\NONE.ARC", file), ENOENT);
  EXPECT_TRUE(HostDirectoryOfPathExists(dir + "\\NONE.ARC"));
  EXPECT_EQ(HostOpenRead(dir + "\\NODIR\\NONE.ARC", file), ENOENT);
  EXPECT_FALSE(HostDirectoryOfPathExists(dir + "\\NODIR\\NONE.ARC"));
  EXPECT_EQ(HostOpenRead(dir, file), EISDIR);
  RemoveTree(dir);
}

}  // namespace
