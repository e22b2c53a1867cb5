// Writes the archives that the web page's test opens in the browser
// (make web-test), every one made by the tests' own writer and encoders:
//   build/tests/make_web_cases DIR [--large]
// methods.arc    one member of each method 1 to 9, of several dates, one of
//                them no real date
// damaged.arc    sound members around a CRC mismatch, a broken decode tree,
//                a method-8 member of the wrong code width and a method above 9
// cut.arc        methods.arc cut off inside its last member's data
// cp437.arc      names of code page 437 letters and box-drawing characters
// selfext.exe    a DOS program's stub, then a sound archive (open with salvage)
// scratched.exe  the same with a member's header scratched out, so salvage
//                passes over a stretch in the middle
// big9.arc       one method-9 member of 16 MiB, for the decoding time
// twice.arc      names taken more than once, so the zip renames them
// many.arc       5,000 small members, a few of them failing their CRC
// text.arc       DOS text with ANSI.SYS codes, plain DOS text, and bytes
// empty.arc      no bytes at all; random.bin bytes that hold no ARC data
// big200.arc     with --large only: one method-9 member of 200 MB
#include <cstdio>
#include <string>

#include "support/arc_writer.h"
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

ArcMember Dated(ArcMember m, uint16_t date, uint16_t time) {
  m.date = date;
  m.time = time;
  return m;
}

const Encoding& EncodingOf(uint8_t method) {
  for (const Encoding& e : Encodings()) {
    if (e.method == method && !e.usesCompress) return e;
  }
  throw std::runtime_error("no encoding of method " + std::to_string(method));
}

Bytes Methods() {
  std::vector<ArcMember> members;
  for (uint8_t method = 1; method <= 9; ++method) {
    // Text for most, with runs for the methods that pack them, random
    // bytes for one stored member.
    Bytes raw = method == 2 ? RandomBytes(3000, 2)
                            : TextBytes(2000 + 1500 * method, method) + Bytes(300, ' ') + TextBytes(900, 40 + method);
    std::string name = "METHOD" + std::to_string(method) + (method == 2 ? ".BIN" : ".TXT");
    ArcMember m = EncodedMember(EncodingOf(method), name, raw);
    members.push_back(Dated(m, DosDate(1984 + method, method, 3 * method), DosTime(method + 8, 5 * method, 2 * method)));
  }
  // Month 13: no real date.
  members[4].date = DosDate(1990, 13, 1);
  return ArchiveBytes(members);
}

Bytes Damaged() {
  const uint16_t date = DosDate(1991, 6, 14), time = DosTime(16, 45, 30);
  ArcMember good = Dated(EncodedMember(EncodingOf(9), "GOOD.TXT", TextBytes(5000, 7)), date, time);
  ArcMember crc = Dated(EncodedMember(EncodingOf(3), "BADCRC.TXT", TextBytes(4000, 8)), date, time);
  crc.crc ^= 0x5A5A;
  // A node count past what any tree may have.
  Bytes raw = TextBytes(1200, 9);
  ArcMember tree = Dated(Member(4, "TREE.TXT", raw, Le16(0x7FFF) + Bytes(40, '\x01')), date, time);
  // Method 8 carries its code width first; 10 is not the 12 it uses.
  ArcMember width = Dated(EncodedMember(EncodingOf(8), "WIDTH.TXT", TextBytes(3000, 10)), date, time);
  width.packed[0] = '\x0A';
  ArcMember future = Dated(Member(11, "FUTURE.DAT", TextBytes(700, 11), TextBytes(700, 11)), date, time);
  ArcMember last = Dated(EncodedMember(EncodingOf(4), "LAST.TXT", TextBytes(6000, 12)), date, time);
  return ArchiveBytes({good, crc, tree, width, future, last});
}

Bytes Cp437Names() {
  const uint16_t date = DosDate(1989, 12, 24), time = DosTime(23, 59, 58);
  std::vector<ArcMember> members;
  const char* const names[] = {"\x8EPFEL.TXT", "CAF\x82.DOC", "\xE1\xE0\xE3\xEA.TXT", "\xC9\xCD\xBB\xBA.BOX",
                               "\x9B\x9C\x9D.\xAB\xAC"};
  uint32_t seed = 20;
  for (const char* name : names) {
    members.push_back(Dated(EncodedMember(EncodingOf(4), name, TextBytes(2500, seed++)), date, time));
  }
  return ArchiveBytes(members);
}

// The salvage sample with the marker of its third member's header and the
// two bytes after it scratched out.
Bytes Scratched() {
  const SalvageSample& sample = SalvageArchive();
  Bytes bytes = sample.bytes;
  for (uint64_t i = 0; i < 3; ++i) bytes[sample.offsets[PackedData] + i] = '\x55';
  return MzStub() + bytes;
}

Bytes Big(size_t size) {
  Bytes raw;
  for (uint32_t seed = 1; raw.size() < size; ++seed) raw += TextBytes(64 << 10, seed);
  raw.resize(size);
  ArcMember m = EncodedMember(EncodingOf(9), "BIG.TXT", raw);
  return ArchiveBytes({Dated(m, DosDate(1995, 3, 1), DosTime(12, 0, 0))});
}

Bytes Twice() {
  const uint16_t date = DosDate(1992, 5, 17), time = DosTime(10, 30, 0);
  std::vector<ArcMember> members;
  const char* const names[] = {"CAF\x82.TXT", "README", "CAF\x82.TXT", "README", "CAF\x82.TXT"};
  uint32_t seed = 60;
  for (const char* name : names) members.push_back(Dated(Stored(name, TextBytes(300, seed++)), date, time));
  return ArchiveBytes(members);
}

Bytes Many() {
  std::vector<ArcMember> members;
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%05d.TXT", i);
    ArcMember m = Dated(Stored(name, TextBytes(40 + i % 200, 1000 + i)), DosDate(1993, 1 + i % 12, 1 + i % 28),
                        DosTime(i % 24, i % 60, 0));
    // Every thousandth and one more fail their check, spread through the file.
    if (i % 1000 == 777) m.crc ^= 0x1111;
    members.push_back(m);
  }
  return ArchiveBytes(members);
}

// A FILE_ID.DIZ as the collections have them: the screen cleared, colours,
// the cursor moved about and a line erased part way, then DOS's end of file
// and what follows it (which DOS never showed).
Bytes Text() {
  const uint16_t date = DosDate(1994, 8, 9), time = DosTime(20, 15, 0);
  const Bytes diz =
      "\x1b[2J\x1b[1;33;44m\xC9\xCD\xCD\xBB\x1b[0m KELPO \x1b[31mred\x1b[0m\r\n"
      "\x1b[5;10H\x1b[32mat row 5\x1b[1mbright\x1b[0m\r\n"
      "\x1b[sxxxxxxxx\x1b[u\x1b[K\x1b[7mreversed\x1b[0m\r\n"
      "tab\there\r\n"
      "\x1b[3A\x1b[60Cup\r\n\x1a SAUCE00 not shown";
  Bytes plain;
  for (int i = 1; i <= 30; ++i) plain += "Line " + std::to_string(i) + " of a DOS text file, \x8E \x94 \x81.\r\n";
  plain += std::string(100, 'w') + "\r\n";
  return ArchiveBytes({Dated(Stored("FILE_ID.DIZ", diz), date, time), Dated(Stored("README.1ST", plain), date, time),
                       Dated(Stored("DATA.BIN", RandomBytes(1000, 77)), date, time)});
}

}  // namespace

int main(int argc, char** argv) {
  const bool large = argc == 3 && std::string(argv[2]) == "--large";
  if (argc != 2 && !large) {
    std::fprintf(stderr, "usage: make_web_cases DIR [--large]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Bytes methods = Methods();
  WriteFileBytes(dir + "/methods.arc", methods);
  WriteFileBytes(dir + "/cut.arc", methods.substr(0, methods.size() - 1000));
  WriteFileBytes(dir + "/damaged.arc", Damaged());
  WriteFileBytes(dir + "/cp437.arc", Cp437Names());
  WriteFileBytes(dir + "/selfext.exe", MzStub() + SalvageArchive().bytes);
  WriteFileBytes(dir + "/scratched.exe", Scratched());
  WriteFileBytes(dir + "/big9.arc", Big(16u << 20));
  if (large) WriteFileBytes(dir + "/big200.arc", Big(200u << 20));
  WriteFileBytes(dir + "/twice.arc", Twice());
  WriteFileBytes(dir + "/many.arc", Many());
  WriteFileBytes(dir + "/text.arc", Text());
  WriteFileBytes(dir + "/empty.arc", "");
  WriteFileBytes(dir + "/random.bin", RandomBytes(3000, 99));
  return 0;
}
