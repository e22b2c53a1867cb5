// The program given input that lies or does not fit: members whose header's
// size differs from what their data makes, a terminal as the archive, and
// an archive path whose bytes are not UTF-8 in the JSON report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/arc_writer.h"
#include "support/lzw_encoder.h"
#include "support/python_tool.h"
#include "support/run_kelpo.h"

namespace {

// 4 MiB from a few kilobytes of method-8 data, in a member whose header
// says 100 bytes.
const Bytes& Bomb() {
  static const Bytes bytes = Bytes(4 << 20, 'A') + TextBytes(3000, 91);
  return bytes;
}

ArcMember BombClaiming100(uint16_t crc) {
  ArcMember m = Member(8, "BOMB.TXT", Bomb(), PackCrunchedDynamic(Bomb()));
  m.unpackedSize = 100;
  m.crc = crc;
  return m;
}

Bytes BombArchive(uint16_t crc) { return ArchiveBytes({BombClaiming100(crc), Stored("NEXT.TXT", "next")}); }

const Bytes First100 = Bomb().substr(0, 100);

KelpoRun Args(std::vector<std::string> args) {
  KelpoRun run;
  run.args = std::move(args);
  return run;
}

TEST(HeaderSizeRun, AMemberLongerThanItsHeaderSaysIsCutThereAndDamagedInEveryModernMode) {
  const Bytes archive = BombArchive(Crc16(First100));
  const Bytes problem = "kelpo: TEST.ARC: BOMB.TXT: damaged: its data makes more bytes than the archive recorded (longer than its header says)\n";
  {
    SCOPED_TRACE("-l shows the header's size");
    KelpoResult r = RunOnArchive(archive, Args({"-l", "TEST.ARC"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("       100  crunched"), std::string::npos) << r.out;
  }
  {
    SCOPED_TRACE("-t");
    KelpoResult r = RunOnArchive(archive, Args({"-t", "TEST.ARC"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, problem);
    EXPECT_NE(r.out.find("BOMB.TXT        damaged\nNEXT.TXT        OK\n"), std::string::npos) << r.out;
  }
  {
    SCOPED_TRACE("-t --json");
    KelpoResult r = RunOnArchive(archive, Args({"-t", "--json", "TEST.ARC"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"size\":100,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"status\":\"damaged\""), std::string::npos) << r.out;
  }
  {
    SCOPED_TRACE("-p");
    KelpoResult r = RunOnArchive(archive, Args({"-p", "TEST.ARC"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, problem);
    EXPECT_TRUE(r.out == First100 + "next") << r.out.size() << " bytes";
  }
  {
    SCOPED_TRACE("-d");
    std::string dir = MakeTempDirectory();
    WriteFileBytes(dir + "/TEST.ARC", archive);
    KelpoResult r = RunKelpoIn(dir, Args({"-q", "-d", "out", "TEST.ARC"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, problem);
    EXPECT_TRUE(ReadFileBytes(dir + "/out/BOMB.TXT") == First100);
    EXPECT_EQ(ReadFileBytes(dir + "/out/NEXT.TXT"), "next");
    RemoveTree(dir);
  }
}

TEST(HeaderSizeRun, TheClassicRunKeepsTheHeadersSizeAndLetsTheCrcAloneDecide) {
  {
    SCOPED_TRACE("the CRC of the first 100 bytes: no warning");
    KelpoResult r = RunOnArchive(BombArchive(Crc16(First100)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: BOMB.TXT\nExtracting: NEXT.TXT\n");
    EXPECT_TRUE(r.files["BOMB.TXT"] == First100) << r.files["BOMB.TXT"].size() << " bytes";
    EXPECT_EQ(r.files["NEXT.TXT"], "next");
  }
  {
    SCOPED_TRACE("the CRC of all 4 MiB: the warning of today");
    KelpoResult r = RunOnArchive(BombArchive(Crc16(Bomb())));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, Bytes(Banner) + "Extracting: BOMB.TXT\nWARNING: File BOMB.TXT fails CRC check\n"
                                      "Extracting: NEXT.TXT\n");
    EXPECT_TRUE(r.files["BOMB.TXT"] == First100) << r.files["BOMB.TXT"].size() << " bytes";
  }
}

TEST(HeaderSizeRun, AMemberShorterThanItsHeaderSaysIsDamagedInAModernRunEvenWithItsCrcRight) {
  const Bytes text = TextBytes(3000, 92);
  ArcMember shorter = Member(8, "SHORT.TXT", text, PackCrunchedDynamic(text));
  shorter.unpackedSize = 3050;
  const Bytes archive = ArchiveBytes({shorter, Stored("NEXT.TXT", "next")});
  KelpoResult t = RunOnArchive(archive, Args({"-t", "TEST.ARC"}));
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(t.err, "kelpo: TEST.ARC: SHORT.TXT: damaged: its data makes fewer bytes than the archive recorded (shorter than its header says)\n");
  KelpoResult p = RunOnArchive(archive, Args({"-p", "TEST.ARC"}));
  EXPECT_EQ(p.status, 1);
  EXPECT_TRUE(p.out == text + "next");
  // The classic run prints what it always has: its CRC is right.
  KelpoResult classic = RunOnArchive(archive);
  EXPECT_EQ(classic.status, 0);
  EXPECT_EQ(classic.out, Bytes(Banner) + "Extracting: SHORT.TXT\nExtracting: NEXT.TXT\n");
  EXPECT_TRUE(classic.files["SHORT.TXT"] == text);
}

// Reads all of `fd` until its end or `limit` passes.
Bytes ReadAll(int fd, std::chrono::milliseconds limit) {
  Bytes out;
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

TEST(TerminalArchive, ATerminalAsStandardInputIsRefusedWithOneLine) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slaveName = ptsname(master);
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0) _exit(120);
    dup2(slave, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(slave);
    close(master);
    close(out[0]);
    close(err[0]);
    execl(KELPO_PATH, "kelpo", "-l", "-", static_cast<char*>(nullptr));
    _exit(121);
  }
  close(out[1]);
  close(err[1]);
  // A program that waited for the terminal would still be running here.
  const Bytes stdoutText = ReadAll(out[0], std::chrono::seconds(10));
  const Bytes stderrText = ReadAll(err[0], std::chrono::seconds(1));
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 100 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  close(err[0]);
  close(master);
  ASSERT_NE(done, 0) << "kelpo waited for the terminal";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(stdoutText, "");
  EXPECT_EQ(stderrText, "kelpo: -: standard input is a terminal, not an archive\n");
}

class NonUtf8Path : public NeedsPython {};

TEST_F(NonUtf8Path, TheJsonReportGivesThePathsBytesBackThroughFsencode) {
  const Bytes name = "\xFF\xFE.ARC";
  KelpoRun run;
  run.files[name] = ArchiveBytes({Stored("\x8E" "PFEL.TXT", "apple")});
  run.args = {"-t", "--json", name};
  KelpoResult r = RunKelpo(run);
  EXPECT_EQ(r.status, 0) << r.err;
  Bytes back = RunPython(
      "import json, os, sys\n"
      "report = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
      "archive = report['archives'][0]\n"
      "sys.stdout.buffer.write(os.fsencode(archive['archive']) + b'|' + archive['members'][0]['name'].encode())\n",
      r.out);
  // The member's name is read as code page 437, as ever.
  EXPECT_EQ(back, name + "|\xC3\x84PFEL.TXT");
}

}  // namespace
