// Writes the data, archives and peer inputs of `make bench` into a scratch
// directory, then a manifest with one line per benchmark case for the driver
// (bench/run_bench.sh):
//   bench_data DIRECTORY COMPRESS_PROGRAM TAR_PROGRAM
// Every archive is made by the tests' own writer and encoders; the method 8
// and 9 members carry code streams that the peer's own packer wrote, so that
// both sides of a row decode the very same codes. The many-members case's
// tar file is made by the peer from the very files that the archive holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/arc_writer.h"
#include "support/run_kelpo.h"
#include "support/crunch_encoder.h"
#include "support/squeeze_encoder.h"

namespace {

constexpr size_t MiB = size_t{1} << 20;

enum class Data { Text, Random, Runs, Large, Tiny, RepeatedCode, ManySmall, Collection, Jobs };
enum class Peer { None, CompressD, Cat, True, Tar, KelpoTest, FindCat, KelpoOneJob };

// One row of the benchmark table. The target is read by the driver:
// "ratio X" is met when kelpo's median time over the peer's is at most X,
// "rate X" when kelpo writes at least X MB/s,
// "packed-rate X" when kelpo reads at least X MB/s of the archive, and "-" is
// no target.
struct BenchCase {
  const char* id;
  const char* title;
  uint8_t method;
  Data data;
  const char* member;  // the member's name, and the file that kelpo writes; "-" for none
  Peer peer;
  int runs;
  const char* target;
  // kelpo's options, and the status that its every run must end with.
  const char* options = "-";
  int status = 0;
  // Salvage the data file itself, which is no archive: kelpo writes nothing.
  bool dataIsTheFile = false;
  // Whether kelpo's runs may use only one core, as on a machine that has no
  // other.
  bool oneCore = false;
};

// The driver runs the cases in this order. The MB/s floors of methods 3 to 7
// are one and a half times (method 4: twice) what they wrote before the
// table-driven squeezed decoder, the folded CRC and the new LZW decoders.
const BenchCase Cases[] = {
    {"m9-text", "method 9, 64 MiB text", 9, Data::Text, "TEXT.TXT", Peer::CompressD, 5, "ratio 0.3"},
    {"m9-random", "method 9, 64 MiB random", 9, Data::Random, "RANDOM.BIN", Peer::CompressD, 5,
     "ratio 0.55"},
    {"m8-text", "method 8, 64 MiB text", 8, Data::Text, "TEXT.TXT", Peer::CompressD, 5, "ratio 0.35"},
    {"m8-runs", "method 8, 64 MiB runs", 8, Data::Runs, "RUNS.DAT", Peer::CompressD, 5, "-"},
    {"stored", "stored, 256 MiB", 2, Data::Large, "LARGE.BIN", Peer::Cat, 5, "ratio 0.8"},
    {"stored-one-core", "stored, 256 MiB, one core", 2, Data::Large, "LARGE.BIN", Peer::Cat, 5, "ratio 1.0", "-", 0,
     false, true},
    // Testing a one-member archive: all that a run costs besides its work.
    {"start-up", "start-up, -t of 100 B", 2, Data::Tiny, "-", Peer::True, 500, "ratio 0.9", "-t"},
    {"many-small", "10,000 members of 100 B", 2, Data::ManySmall, "*", Peer::Tar, 11, "ratio 0.65"},
    {"many-small-one-core", "10,000 of 100 B, one core", 2, Data::ManySmall, "*", Peer::Tar, 11, "-", "-", 0, false,
     true},
    {"m3-text", "method 3, 64 MiB text", 3, Data::Text, "TEXT.TXT", Peer::None, 5,
     "rate 1292"},
    {"m4-text", "method 4, 64 MiB text", 4, Data::Text, "TEXT.TXT", Peer::None, 5,
     "rate 518"},
    {"m5-text", "method 5, 64 MiB text", 5, Data::Text, "TEXT.TXT", Peer::None, 5,
     "rate 612"},
    {"m6-text", "method 6, 64 MiB text", 6, Data::Text, "TEXT.TXT", Peer::None, 5,
     "rate 525"},
    {"m7-text", "method 7, 64 MiB text", 7, Data::Text, "TEXT.TXT", Peer::None, 5,
     "rate 593"},
    {"m3-runs", "method 3, 64 MiB runs", 3, Data::Runs, "RUNS.DAT", Peer::None, 5, "-"},
    {"crunch-crafted", "crafted crunch, 1 MiB", 5, Data::RepeatedCode, "C0174.BIN", Peer::None, 5,
     "packed-rate 20"},
    // Salvage searches the whole file for headers and finds none; the run
    // ends with status 1, not an archive.
    {"salvage-random", "-s -l, 256 MiB random", 0, Data::Large, "-", Peer::Cat, 5, "ratio 2.0", "-s -l", 1,
     true},
    // On a sound archive, salvage follows the chain and searches nothing.
    {"salvage-sound", "-s -t, 64 MiB m3 text", 3, Data::Text, "-", Peer::KelpoTest, 11, "ratio 1.1", "-s -t"},
    // A collection: 5,000 archives of 3 members in 50 folders, tested
    // against reading every file once, and extracted into a folder per
    // archive against tar of the same 15,000 files in the same folders.
    {"tree-test", "-rtq, 5,000 archives", 0, Data::Collection, "-", Peer::FindCat, 11, "ratio 1.0", "-rtq"},
    {"tree-extract", "-r -q -o, 15,000 files", 0, Data::Collection, "*", Peer::Tar, 11, "ratio 0.9",
     "-r -q -o -d out"},
    // 64 archives of one 16 MiB method-9 member, all at once against one
    // at a time: at least 8 times faster on 15 cores; on one core, -j 0
    // is one at a time and no slower than -j 1 (within 5 %, the noise of
    // two runs of the same work).
    {"jobs-m9", "-rtq -j 0, 64 of 16 MiB m9", 9, Data::Jobs, "-", Peer::KelpoOneJob, 5, "ratio 0.125", "-rtq -j 0"},
    {"jobs-m9-one-core", "the same, one core", 9, Data::Jobs, "-", Peer::KelpoOneJob, 5, "ratio 1.05", "-rtq -j 0",
     0, false, true},
};

// A crunched member that repeats one code: every string it adds hashes to
// the same slot, so the collision chain grows by one slot with each of the
// table's 3840 additions. 175 such members make about 1 MiB.
constexpr int RepeatedCodeMembers = 175;
constexpr size_t RepeatedCodeCount = 4000;

// The old hash's slot 0 holds the root of byte 1, so each code decodes to
// one byte 0x01.
Bytes RepeatedCodePacked() {
  Bytes packed;
  for (size_t i = 0; i < RepeatedCodeCount; i += 2) packed.append(3, '\0');
  return packed;
}

// Many small stored members, each a file of its own: what the run costs per
// member, next to `tar -xf` of the same files. They carry a date, as the
// peer's files carry their times, so both sides set each file's time.
constexpr int ManySmallMembers = 10000;
constexpr size_t ManySmallBytes = 100;
// 1988-01-23 12:00:00 in the header's words.
constexpr uint16_t ManySmallDate = ((1988 - 1980) << 9) | (1 << 5) | 23;
constexpr uint16_t ManySmallTime = 12 << 11;

std::string ManySmallName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "S%05d.TXT", i);
  return name;
}

// Printed under the table.
const char* const Notes[] = {
    "methods 3 to 7 have no peer here: their floors are 1.5 times (method 4: 2 times) their rates before the speed work",
};

// Data with long runs, as in ruled reports, bitmaps and zero-filled records:
// runs of 3 to 2000 equal bytes between pieces of text of up to 47 bytes.
// No run is of 0x90, whose packed form is an escape per byte, not a run.
Bytes RunBytes(size_t n, uint32_t seed) {
  const Bytes text = TextBytes(MiB, seed);
  const char fills[] = {' ', '-', '=', '.', '0', '\0', '\xFF', '*'};
  std::mt19937 random(seed);
  Bytes out;
  out.reserve(n + 2048);
  while (out.size() < n) {
    size_t piece = random() % 48;
    out.append(text, random() % (text.size() - piece), piece);
    out.append(3 + random() % 1998, fills[random() % sizeof fills]);
  }
  out.resize(n);
  return out;
}

const char* DataStem(Data data) {
  switch (data) {
    case Data::Text: return "text";
    case Data::Random: return "random";
    case Data::Runs: return "runs";
    case Data::Large: return "large";
    case Data::Tiny: return "tiny";
    case Data::RepeatedCode: return "repeated-code";
    case Data::ManySmall: return "many-small";
    case Data::Collection: return "collection";
    case Data::Jobs: return "jobs";
  }
  return "";
}

Bytes MakeData(Data data) {
  switch (data) {
    case Data::Text: return TextBytes(64 * MiB, 1);
    case Data::Random: return RandomBytes(64 * MiB, 2);
    case Data::Runs: return RunBytes(64 * MiB, 3);
    case Data::Large: return RandomBytes(256 * MiB, 4);
    case Data::Tiny: return TextBytes(100, 5);
    case Data::RepeatedCode: return Bytes(RepeatedCodeCount, '\x01');
    // Each member's own bytes are made where the members are.
    case Data::ManySmall:
    case Data::Collection:
    case Data::Jobs:
      return "";
  }
  return "";
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_data: %s\n", what.c_str());
  std::exit(1);
}

// Runs `compress -b bits -c input > output` and returns the code stream that
// it wrote: the file without its 3-byte header 0x1F 0x9D, block mode | bits.
Bytes CompressCodes(const std::string& compress, int bits, const std::string& input,
                    const std::string& output) {
  pid_t child = fork();
  if (child < 0) Fail("fork failed");
  if (child == 0) {
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(127);
    std::string width = std::to_string(bits);
    execl(compress.c_str(), compress.c_str(), "-b", width.c_str(), "-c", input.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail(compress + " -b " + std::to_string(bits) + " failed on " + input);
  }
  Bytes z = ReadFileBytes(output);
  if (z.size() < 3 || z.compare(0, 2, "\x1F\x9D") != 0 ||
      static_cast<unsigned char>(z[2]) != (0x80 | bits)) {
    Fail(output + " does not start with the header of a block-mode " + std::to_string(bits) +
         "-bit stream");
  }
  return z.substr(3);
}

// Runs `program arguments...` with standard output to /dev/null; fails the
// generator unless it exits with status 0.
void RunTool(const std::vector<std::string>& command) {
  pid_t child = fork();
  if (child < 0) Fail("fork failed");
  if (child == 0) {
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail(command[0] + " failed");
  }
}

// The access and modification times that utimensat takes, both the local
// time ManySmallDate and ManySmallTime stand for (1988-01-23 12:00).
std::array<timespec, 2> ManySmallFileTimes() {
  std::tm fields{};
  fields.tm_year = 1988 - 1900;
  fields.tm_mon = 0;
  fields.tm_mday = 23;
  fields.tm_hour = 12;
  fields.tm_isdst = -1;
  const time_t when = std::mktime(&fields);
  return {{{when, 0}, {when, 0}}};
}

// The many-members case: every member's file in the directory `files`, with
// the members' date as its time, then `tar` of those files in archive order.
std::vector<ArcMember> ManySmallCase(const std::string& files, const std::string& tar, const std::string& tarFile) {
  const std::array<timespec, 2> times = ManySmallFileTimes();
  mkdir(files.c_str(), 0777);
  std::vector<ArcMember> members;
  std::string list;
  for (int i = 0; i < ManySmallMembers; ++i) {
    const std::string name = ManySmallName(i);
    const Bytes data = TextBytes(ManySmallBytes, 1000 + static_cast<uint32_t>(i));
    WriteFileBytes(files + "/" + name, data);
    if (utimensat(AT_FDCWD, (files + "/" + name).c_str(), times.data(), 0) != 0) Fail("cannot set the time of " + name);
    ArcMember m = Stored(name, data);
    m.date = ManySmallDate;
    m.time = ManySmallTime;
    members.push_back(m);
    list += name + "\n";
  }
  const std::string listFile = tarFile + ".list";
  WriteFileBytes(listFile, list);
  RunTool({tar, "-cf", tarFile, "-C", files, "-T", listFile});
  return members;
}

// The collection: 50 folders D00 to D49 of 100 archives each, A0000.ARC
// to A4999.ARC, of 3 members (a FILE_ID.DIZ, a README.TXT packed with
// RLE-90 and a stored program), dated as the many-members case. Writes the
// tree of archives to `tree`, the files that `-r -d out` makes of it below
// `files` (out/D00/A0000/FILE_ID.DIZ, ...), and a tar of those files.
void CollectionCase(const std::string& tree, const std::string& files, const std::string& tar,
                    const std::string& tarFile) {
  const std::array<timespec, 2> times = ManySmallFileTimes();
  mkdir(tree.c_str(), 0777);
  mkdir(files.c_str(), 0777);
  mkdir((files + "/out").c_str(), 0777);
  std::string list;
  for (int folder = 0; folder < 50; ++folder) {
    char dir[8];
    std::snprintf(dir, sizeof dir, "D%02d", folder);
    mkdir((tree + "/" + dir).c_str(), 0777);
    mkdir((files + "/out/" + dir).c_str(), 0777);
    for (int i = folder * 100; i < folder * 100 + 100; ++i) {
      char stem[8];
      std::snprintf(stem, sizeof stem, "A%04d", i);
      const std::string below = std::string("out/") + dir + "/" + stem;
      mkdir((files + "/" + below).c_str(), 0777);
      const uint32_t seed = 20000 + static_cast<uint32_t>(i) * 3;
      const Bytes diz = TextBytes(40 + i % 200, seed);
      const Bytes readme = TextBytes(500 + i % 1500, seed + 1);
      const Bytes program = RandomBytes(1000 + i % 3000, seed + 2);
      std::vector<ArcMember> members = {Stored("FILE_ID.DIZ", diz), Member(3, "README.TXT", readme, PackRle90(readme)),
                                        Stored("PROGRAM.EXE", program)};
      const std::pair<const char*, const Bytes*> made[] = {
          {"FILE_ID.DIZ", &diz}, {"README.TXT", &readme}, {"PROGRAM.EXE", &program}};
      for (ArcMember& m : members) {
        m.date = ManySmallDate;
        m.time = ManySmallTime;
      }
      for (const auto& [name, data] : made) {
        const std::string file = files + "/" + below + "/" + name;
        WriteFileBytes(file, *data);
        if (utimensat(AT_FDCWD, file.c_str(), times.data(), 0) != 0) Fail("cannot set the time of " + file);
        list += below + "/" + name + "\n";
      }
      WriteFileBytes(tree + "/" + dir + "/" + stem + ".ARC", ArchiveBytes(members));
    }
  }
  const std::string listFile = tarFile + ".list";
  WriteFileBytes(listFile, list);
  RunTool({tar, "-cf", tarFile, "-C", files, "-T", listFile});
}

// 64 archives J00.ARC to J63.ARC in `tree`, each of one method-9 member of
// 16 MiB of text, whose codes the peer's own packer wrote.
void JobsCase(const std::string& tree, const std::string& compress, const std::string& scratch) {
  const Bytes text = TextBytes(16 * MiB, 7);
  WriteFileBytes(scratch + ".raw", text);
  const Bytes packed = CompressCodes(compress, 13, scratch + ".raw", scratch + ".b13.Z");
  const Bytes archive = ArchiveBytes({Member(9, "TEXT.TXT", text, packed)});
  mkdir(tree.c_str(), 0777);
  for (int i = 0; i < 64; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/J%02d.ARC", i);
    WriteFileBytes(tree + name, archive);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_data DIRECTORY COMPRESS_PROGRAM TAR_PROGRAM\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string compress = argv[2];
  const std::string tar = argv[3];
  auto path = [&](const std::string& name) { return dir + "/" + name; };

  std::map<Data, Bytes> data;
  auto dataOf = [&](Data d) -> const Bytes& {
    auto found = data.find(d);
    if (found != data.end()) return found->second;
    Bytes& bytes = data[d] = MakeData(d);
    WriteFileBytes(path(std::string(DataStem(d)) + ".raw"), bytes);
    return bytes;
  };

  Bytes manifest;
  std::vector<ArcMember> manySmall;
  // The trees made so far: each is made once for all its cases.
  std::set<Data> made;
  for (const BenchCase& c : Cases) {
    const std::string stem = DataStem(c.data);
    if (c.data == Data::Collection || c.data == Data::Jobs) {
      // The archive column names a tree, which kelpo walks with -r; the
      // member column is "*" when the run directory must hold exactly the
      // files below the expected directory, "-" when it must stay empty.
      const std::string tree = path(stem);
      std::string expected = tree, peer = "kelpo-1", peerInput = tree, peerExpected = "-";
      if (c.data == Data::Collection) {
        const std::string files = path(stem + "-files");
        const std::string tarFile = path(stem + ".tar");
        if (made.insert(c.data).second) CollectionCase(tree, files, tar, tarFile);
        if (c.peer == Peer::Tar) {
          expected = peerExpected = files;
          peer = "tar";
          peerInput = tarFile;
        } else {
          peer = "find-cat";
        }
      } else if (made.insert(c.data).second) {
        JobsCase(tree, compress, path(stem));
      }
      const std::string fields[] = {"case", c.id, c.title, tree, c.member, expected, peer, peerInput, peerExpected,
                                    std::to_string(c.runs), c.target, c.options, std::to_string(c.status),
                                    c.oneCore ? "one-core" : "all-cores"};
      for (size_t i = 0; i < std::size(fields); ++i) manifest.append(i ? "\t" : "").append(fields[i]);
      manifest += '\n';
      continue;
    }
    if (c.data == Data::ManySmall) {
      // The member column names no single file: the check compares the
      // whole run directory with the directory of the members' files.
      const std::string files = path(stem);
      const std::string tarFile = path(stem + ".tar");
      const std::string archive = path(std::string(c.id) + ".arc");
      if (manySmall.empty()) manySmall = ManySmallCase(files, tar, tarFile);
      WriteFileBytes(archive, ArchiveBytes(manySmall));
      const std::string fields[] = {"case", c.id, c.title, archive, c.member, files, "tar", tarFile, files,
                                    std::to_string(c.runs), c.target, "-", "0",
                                    c.oneCore ? "one-core" : "all-cores"};
      for (size_t i = 0; i < std::size(fields); ++i) manifest.append(i ? "\t" : "").append(fields[i]);
      manifest += '\n';
      continue;
    }
    const Bytes& original = dataOf(c.data);
    std::string peerInput = "-";
    std::string peerExpected = "-";
    Bytes packed;
    switch (c.dataIsTheFile ? 0 : c.method) {
      case 0:
        break;
      case 2:
        packed = original;
        break;
      case 3:
        packed = PackRle90(original);
        break;
      case 4:
        packed = Squeeze(original);
        break;
      case 5:
      case 6:
      case 7:
        packed = c.data == Data::RepeatedCode ? RepeatedCodePacked()
                                              : CrunchedMember(c.method, c.member, original).packed;
        break;
      case 8: {
        // Method 8 is the 12-bit code stream of the RLE-90 form, after a
        // byte that gives the width; the peer unpacks that form alone.
        peerExpected = path(stem + ".rle");
        WriteFileBytes(peerExpected, PackRle90(original));
        peerInput = path(stem + ".rle.b12.Z");
        packed = Bytes(1, '\x0C') + CompressCodes(compress, 12, peerExpected, peerInput);
        break;
      }
      case 9:
        peerExpected = path(stem + ".raw");
        peerInput = path(stem + ".b13.Z");
        packed = CompressCodes(compress, 13, peerExpected, peerInput);
        break;
      default:
        Fail(std::string("no packer for the method of case ") + c.id);
    }
    if (c.peer == Peer::Cat) peerInput = peerExpected = path(stem + ".raw");

    const std::string archive = c.dataIsTheFile ? path(stem + ".raw") : path(std::string(c.id) + ".arc");
    if (c.peer == Peer::KelpoTest) peerInput = archive;
    const char* memberName = c.member[0] == '-' ? "DATA" : c.member;
    std::vector<ArcMember> members = {Member(c.method, memberName, original, packed)};
    if (c.data == Data::RepeatedCode) {
      // Distinct names, so no member asks about the one before it; the check
      // compares the last.
      members.clear();
      for (int i = 0; i < RepeatedCodeMembers; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "C%04d.BIN", i);
        members.push_back(Member(c.method, name, original, packed));
      }
    }
    if (!c.dataIsTheFile) WriteFileBytes(archive, ArchiveBytes(members));

    const char* peer = c.peer == Peer::CompressD   ? "compress-d"
                       : c.peer == Peer::Cat       ? "cat"
                       : c.peer == Peer::True      ? "true"
                       : c.peer == Peer::KelpoTest ? "kelpo-t"
                                                   : "-";
    const std::string fields[] = {"case",    c.id,      c.title,      archive,
                                  c.member,  path(stem + ".raw"),     peer,
                                  peerInput, peerExpected,            std::to_string(c.runs),
                                  c.target,  c.options, std::to_string(c.status),
                                  c.oneCore ? "one-core" : "all-cores"};
    for (size_t i = 0; i < std::size(fields); ++i) manifest.append(i ? "\t" : "").append(fields[i]);
    manifest += '\n';
  }
  for (const char* note : Notes) manifest.append("note\t").append(note).append("\n");

  // Written last and renamed into place, so a manifest always means that
  // every file that it names is complete.
  WriteFileBytes(path("manifest.tmp"), manifest);
  if (std::rename(path("manifest.tmp").c_str(), path("manifest.tsv").c_str()) != 0) {
    Fail("cannot write " + path("manifest.tsv"));
  }
  return 0;
}
