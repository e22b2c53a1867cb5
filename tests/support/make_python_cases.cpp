// Writes the archives that the Python module's tests read (make python-test),
// every one made by the tests' own writer and encoders:
//   build/tests/make_python_cases DIR
// writes DIR/NAME.arc for each case below, DIR/salvage/NAME.arc for each of
// the salvage cases, and DIR/cases.json: for each archive its members in
// order, each with the file (under DIR/expected) that holds its original
// bytes, or null where the member is damaged on purpose.
//   build/tests/make_python_cases --squashed FILE MEMBERS MIB
// writes one archive of MEMBERS method-9 members of text, MIB MiB of it in
// all, for the module's speed figures;
//   build/tests/make_python_cases --walk-time FILE
// prints the seconds the library's own walk takes to decode every member of
// FILE into memory, the best of five, which the module's figures are held to.
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/arc_writer.h"
#include "support/library_walk.h"
#include "support/member_encodings.h"
#include "support/run_kelpo.h"
#include "support/salvage_fixtures.h"

namespace {

uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

const Encoding& EncodingOf(uint8_t method) {
  for (const Encoding& e : Encodings()) {
    if (e.method == method && !e.usesCompress) return e;
  }
  throw std::runtime_error("no encoding of method " + std::to_string(method));
}

// A member, and the original bytes a sound read gives (none when damaged).
struct Case {
  ArcMember member;
  bool sound = true;
  Bytes raw;
};

Case Sound(uint8_t method, const std::string& name, const Bytes& raw, uint16_t date = DosDate(1990, 5, 17),
           uint16_t time = DosTime(10, 30, 44)) {
  ArcMember m = EncodedMember(EncodingOf(method), name, raw);
  m.date = date;
  m.time = time;
  return {m, true, raw};
}

Case Unsound(ArcMember m) { return {std::move(m), false, ""}; }

struct Archive {
  std::string name;
  std::vector<Case> members;
  Bytes bytes;  // when not made of the members alone
};

std::vector<Archive> Archives() {
  std::vector<Archive> out;
  Archive methods{"methods", {}, ""};
  for (uint8_t method = 1; method <= 9; ++method) {
    Bytes raw = method == 2 ? RandomBytes(3000, 2)
                            : TextBytes(2000 + 1500 * method, method) + Bytes(300, ' ') + TextBytes(900, 40 + method);
    methods.members.push_back(Sound(method, "METHOD" + std::to_string(method) + ".TXT", raw,
                                    DosDate(1984 + method, method, 3 * method),
                                    DosTime(method + 8, 5 * method, 2 * method)));
  }
  methods.members[4].member.date = DosDate(1990, 13, 1);  // month 13: no real date
  methods.members.push_back(Sound(2, "EMPTY.TXT", ""));
  out.push_back(methods);

  Archive damaged{"damaged", {}, ""};
  damaged.members.push_back(Sound(9, "GOOD.TXT", TextBytes(5000, 7)));
  Case crc = Sound(3, "BADCRC.TXT", TextBytes(4000, 8));
  crc.member.crc ^= 0x5A5A;
  damaged.members.push_back(Unsound(crc.member));
  damaged.members.push_back(Unsound(Member(4, "TREE.TXT", TextBytes(1200, 9), Le16(0x7FFF) + Bytes(40, '\x01'))));
  Case width = Sound(8, "WIDTH.TXT", TextBytes(3000, 10));
  width.member.packed[0] = '\x0A';
  damaged.members.push_back(Unsound(width.member));
  damaged.members.push_back(Unsound(Member(11, "FUTURE.DAT", TextBytes(700, 11), TextBytes(700, 11))));
  damaged.members.push_back(Sound(4, "LAST.TXT", TextBytes(6000, 12)));
  out.push_back(damaged);

  // Cut inside the last member's data: the member's bytes may even match
  // its CRC, but the archive ends early.
  Archive cut{"cut", {Sound(2, "FIRST.TXT", TextBytes(900, 13)), Unsound(Stored("CUT.TXT", TextBytes(5000, 14)))}, ""};
  cut.bytes = ArchiveBytes({cut.members[0].member, cut.members[1].member}, Ending::None);
  cut.bytes.resize(cut.bytes.size() - 1000);
  out.push_back(cut);

  // Names of code page 437 letters, controls, paths, names that name no
  // file, and one name twice.
  Archive names{"names", {}, ""};
  const char* const raw[] = {"\x8EPFEL.TXT", "CAF\x82.DOC", "A\x01\x7F.TXT", "..\\..\\UP.TXT", "/ETC/PASSWD",
                             "C:DRIVE.TXT", "..", "TWICE.TXT", "TWICE.TXT"};
  uint32_t seed = 20;
  for (const char* name : raw) {
    names.members.push_back(Sound(2, name, TextBytes(300 + seed, seed)));
    ++seed;
  }
  out.push_back(names);

  // The second member's data begins with a run of the first one's last
  // literal.
  out.push_back({"carry", {Case{EndsInQ(), true, ""}, Case{RunFirst(), true, ""}}, ""});

  // The README's example archive.
  out.push_back({"docs",
                 {Sound(4, "README.TXT", TextBytes(3000, 30)), Sound(9, "BIG.DAT", TextBytes(300000, 31)),
                  Sound(3, "NOTES.TXT", TextBytes(2000, 32) + Bytes(500, ' '))},
                 ""});
  return out;
}

std::string Hex(const Bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

int WriteCases(const std::string& dir) {
  std::filesystem::create_directories(dir + "/expected");
  std::filesystem::create_directories(dir + "/salvage");
  std::string json = "{";
  const char* comma = "";
  for (Archive& a : Archives()) {
    std::vector<ArcMember> members;
    for (const Case& c : a.members) members.push_back(c.member);
    if (a.bytes.empty()) a.bytes = ArchiveBytes(members);
    // The carry case's originals: decoded by a whole walk of the library,
    // which gives every member the member before it.
    if (a.name == "carry") {
      ArchiveWalk walk = WalkArchive(a.bytes);
      for (size_t i = 0; i < a.members.size(); ++i) a.members[i].raw = walk.members.at(i).bytes;
    }
    WriteFileBytes(dir + "/" + a.name + ".arc", a.bytes);
    json += std::string(comma) + "\"" + a.name + ".arc\": [";
    comma = ", ";
    for (size_t i = 0; i < a.members.size(); ++i) {
      const Case& c = a.members[i];
      std::string expected = "null";
      if (c.sound) {
        std::string file = a.name + "." + std::to_string(i);
        WriteFileBytes(dir + "/expected/" + file, c.raw);
        expected = "\"" + file + "\"";
      }
      json += std::string(i ? ", " : "") + "{\"raw_name\": \"" + Hex(Bytes(c.member.nameField.c_str())) +
              "\", \"expected\": " + expected + "}";
    }
    json += "]";
  }
  json += "}\n";
  WriteFileBytes(dir + "/cases.json", json);
  for (const SalvageCase& c : SalvageCases()) WriteFileBytes(dir + "/salvage/" + TestNameOf(c.desc) + ".arc", c.file);
  WriteFileBytes(dir + "/selfext.exe", MzStub() + SalvageArchive().bytes);
  return 0;
}

int WriteSquashed(const std::string& path, int members, uint64_t mib) {
  const uint64_t each = (mib << 20) / static_cast<uint64_t>(members);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  for (int i = 0; i < members; ++i) {
    Bytes raw;
    for (uint32_t seed = 1 + 1000 * i; raw.size() < each; ++seed) raw += TextBytes(64 << 10, seed);
    raw.resize(each);
    char name[16];
    std::snprintf(name, sizeof name, "M%04d.TXT", i);
    ArcMember m = EncodedMember(EncodingOf(9), name, raw);
    Bytes bytes = HeaderBytes(m) + m.packed;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
  }
  std::fwrite("\x1A\x00", 1, 2, out);
  return std::fclose(out) == 0 ? 0 : 1;
}

int WalkTime(const std::string& path) {
  // Every member decoded into memory, one buffer used again for each: the
  // least a caller that looks at every byte can do.
  struct Keeper : kelpo::WalkListener {
    kelpo::MemorySink sink;
    size_t bytes = 0;
    bool sound = true;
    kelpo::MemberAnswer MemberMet(const kelpo::MemberFound&) override {
      sink.bytes.clear();
      return kelpo::MemberAnswer::DecodeInto(sink);
    }
    void MemberEnds(const kelpo::MemberResult& r) override {
      bytes += sink.bytes.size();
      sound = sound && r.verdict == kelpo::Verdict::Ok;
    }
  };
  double best = 1e9;
  kelpo::Walk walk;
  for (int round = 0; round < 5; ++round) {
    kelpo::FileSource source;
    if (source.Open(path) != 0) return 1;
    Keeper keeper;
    auto start = std::chrono::steady_clock::now();
    walk.Run(source, keeper);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (keeper.bytes == 0 || !keeper.sound) return 1;
  }
  std::printf("%.6f\n", best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return WriteCases(argv[1]);
  if (argc == 5 && std::string(argv[1]) == "--squashed") {
    return WriteSquashed(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
  }
  if (argc == 3 && std::string(argv[1]) == "--walk-time") return WalkTime(argv[2]);
  std::fprintf(stderr,
               "usage: make_python_cases DIR\n       make_python_cases --squashed FILE MEMBERS MIB\n"
               "       make_python_cases --walk-time FILE\n");
  return 2;
}
