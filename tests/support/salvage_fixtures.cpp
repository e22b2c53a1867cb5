#include "support/salvage_fixtures.h"

#include <stdexcept>
#include <string>

#include "support/member_encodings.h"

namespace {

using namespace std::string_literals;

// Text broken by runs of dashes, so that the packed member has runs to pack.
Bytes TextWithRuns(size_t n, uint32_t seed) {
  Bytes text = TextBytes(n, seed), out;
  for (size_t i = 0; i < text.size(); i += 40) out += text.substr(i, 40) + Bytes(30, '-');
  return out.substr(0, n);
}

const Encoding& EncodingOf(uint8_t method) {
  for (const Encoding& e : Encodings()) {
    if (e.method == method && !e.usesCompress) return e;
  }
  throw std::logic_error("no encoding of method " + std::to_string(method));
}

SalvageSample MakeSample() {
  struct Plan {
    const char* name;
    uint8_t method;
    Bytes raw;
  };
  const Plan plans[] = {
      {"READ.ME", 1, TextBytes(700, 21)},       {"STORED.TXT", 2, TextBytes(2000, 22)},
      {"PACKED.DAT", 3, TextWithRuns(3000, 23)}, {"SQUEEZE.TXT", 4, TextBytes(8000, 24)},
      {"CRUNCH.TXT", 7, TextBytes(8000, 25)},    {"DYNAMIC.TXT", 8, TextBytes(6000, 26)},
      {"SQUASH.TXT", 9, TextBytes(8000, 27)},
  };
  SalvageSample s;
  for (const Plan& p : plans) {
    s.offsets.push_back(s.bytes.size());
    s.members.push_back(EncodedMember(EncodingOf(p.method), p.name, p.raw));
    s.raws.push_back(p.raw);
    s.bytes += HeaderBytes(s.members.back()) + s.members.back().packed;
  }
  s.endMarker = s.bytes.size();
  s.bytes = ArchiveBytes(s.members);
  return s;
}

// Instructions as a stub's code has them, none with a 0x1A byte: the 0x1A
// bytes of a stub are placed on purpose.
Bytes CodeFill(size_t n, uint32_t seed) {
  static const Bytes Instructions[] = {
      "\xB4\x09"s,     "\xBA\x10\x01"s, "\xCD\x21"s,     "\x8B\xD8"s,     "\x33\xC0"s, "\xE8\x20\x00"s,
      "\xC3"s,         "\x50"s,         "\x58"s,         "\x74\x05"s,     "\x75\xF2"s, "\xB8\x00\x4C"s,
      "\x3D\xFF\xFF"s, "\x89\x46\xFC"s, "\x8E\xD8"s,     "\x26\x8A\x07"s, "\xAC"s,     "\xAA"s,
      "\xE2\xFB"s,     "\x0E"s,         "\x1F"s,         "\x83\xC4\x02"s, "\xEB\x10"s, "\xF3\xA4"s,
  };
  constexpr size_t Count = sizeof Instructions / sizeof *Instructions;
  uint32_t state = seed * 2654435761u + 3;
  Bytes out;
  while (out.size() < n) {
    state = state * 1103515245u + 12345u;
    out += Instructions[(state >> 16) % Count];
  }
  out.resize(n);
  return out;
}

void FillTo(Bytes& b, size_t n, uint32_t seed) {
  if (b.size() > n) throw std::logic_error("stub layout overlaps");
  b += CodeFill(n - b.size(), seed);
}

// A decoy header: it fits, but its chain leads into more stub, and its data
// (the stub's own bytes after it, when the stub is done) is given a CRC that
// it does not have.
ArcMember Decoy(uint8_t method, const Bytes& name, uint32_t packedSize, uint32_t unpackedSize) {
  ArcMember m;
  m.method = method;
  m.nameField = name;
  m.packedSize = packedSize;
  m.unpackedSize = unpackedSize;
  return m;
}

// Gives the decoy at `at` a CRC one off its data's.
void SpoilCrc(Bytes& stub, size_t at) {
  uint32_t packed = static_cast<uint8_t>(stub[at + 15]) | static_cast<uint8_t>(stub[at + 16]) << 8;
  uint16_t wrong = Crc16(stub.substr(at + 29, packed)) ^ 1;
  stub[at + 23] = static_cast<char>(wrong & 0xFF);
  stub[at + 24] = static_cast<char>(wrong >> 8);
}

}  // namespace

size_t SalvageSample::Index(const std::string& name) const {
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].nameField == name) return i;
  }
  throw std::logic_error("no member " + name);
}

const SalvageSample& SalvageArchive() {
  static const SalvageSample sample = MakeSample();
  return sample;
}

Bytes ComStub() {
  Bytes b = "\xE9\x2D\x01";  // jmp over the data
  FillTo(b, 20, 1);
  b += "\xB4\x1A\xBA\x80\x00\xCD\x21"s;  // set the DTA to 0080h
  FillTo(b, 60, 2);
  b += "\x3C\x1A\x74\x03";  // cmp al, 1Ah (end of file); je
  FillTo(b, 80, 3);
  b += "\xBA\x1A\x00"s;  // mov dx, 001Ah: the end marker's two bytes
  FillTo(b, 100, 4);
  b += HeaderBytes(Decoy(2, "KELPO.EXE", 100, 100));  // chain to 229
  FillTo(b, 200, 5);
  b += "\xB0\x1A\xAA";  // mov al, 1Ah; stosb
  FillTo(b, 240, 6);
  b += HeaderBytes(Decoy(9, "UNSQ.COM", 20, 500));  // chain to 289
  FillTo(b, 300, 7);
  SpoilCrc(b, 100);
  SpoilCrc(b, 240);
  return b;
}

Bytes MzStub() {
  // The DOS header: 4 pages of 512 bytes, a 2-paragraph header, no
  // relocations.
  Bytes b = "MZ" + Le16(0) + Le16(4) + Le16(0) + Le16(2) + Le16(0) + Le16(0xFFFF) + Le16(0) +
            Le16(0xB8) + Le16(0) + Le16(0) + Le16(0) + Le16(0x1C) + Le16(0);
  b.resize(32, '\0');
  FillTo(b, 300, 11);
  b += "\xB4\x1A\xBA\x80\x00\xCD\x21"s;
  FillTo(b, 700, 12);
  b += "\xC7\x06\x1A\x00"s;  // mov word [001Ah], ...
  FillTo(b, 1024, 13);
  b += RandomBytes(512, 14);  // packed data of the program's own
  b += HeaderBytes(Decoy(3, "DATA", 30, 120));  // chain to 1565
  FillTo(b, 1700, 15);
  b += "This program requires DOS.\r\n$";
  FillTo(b, 2048, 16);
  SpoilCrc(b, 1536);
  return b;
}

SalvageStep Recovered(const std::string& member, uint64_t offset, const std::string& verdict,
                      const std::string& problem) {
  return {member, offset, 0, verdict, problem};
}

SalvageStep PassedOver(uint64_t offset, uint64_t length) { return {"", offset, length, "", ""}; }

namespace {

const char* const NoMember = "not an ARC archive: salvage found no member in it";

std::vector<SalvageCase> MakeCases() {
  const SalvageSample& s = SalvageArchive();
  const Bytes& a = s.bytes;
  // Member i, its header `shift` bytes from where the sample has it.
  auto member = [&](size_t i, int64_t shift = 0, const std::string& verdict = "ok",
                    const std::string& problem = "") {
    return Recovered(s.members[i].nameField, s.offsets[i] + shift, verdict, problem);
  };
  // Members first to last (inclusive), all sound.
  auto members = [&](size_t first, size_t last, int64_t shift = 0) {
    std::vector<SalvageStep> steps;
    for (size_t i = first; i <= last; ++i) steps.push_back(member(i, shift));
    return steps;
  };
  auto join = [](std::initializer_list<std::vector<SalvageStep>> pieces) {
    std::vector<SalvageStep> steps;
    for (const auto& piece : pieces) steps.insert(steps.end(), piece.begin(), piece.end());
    return steps;
  };
  auto stretch = [](uint64_t offset, uint64_t length) { return std::vector<SalvageStep>{PassedOver(offset, length)}; };
  auto one = [&](SalvageStep step) { return std::vector<SalvageStep>{step}; };
  const size_t last = s.members.size() - 1;

  std::vector<SalvageCase> cases;
  cases.push_back({"the sample alone, sound", a, members(0, last), "marker", "", 0});
  cases.push_back({"the sample without its end marker", a.substr(0, s.endMarker), members(0, last),
                   "end-of-file", "", 0});

  // Bytes before the first member are a self-extracting program's, not
  // damage.
  {
    Bytes stub = MzStub();
    cases.push_back({"behind a 2 KiB MZ stub", stub + a,
                     join({stretch(0, stub.size()), members(0, last, stub.size())}), "marker", "", 0});
  }
  {
    Bytes stub = ComStub();
    cases.push_back({"behind a 300-byte COM stub with 0x1A bytes and decoy headers", stub + a,
                     join({stretch(0, stub.size()), members(0, last, stub.size())}), "marker", "", 0});
  }

  // The member with the damage in its data is reported, and its packed size
  // no longer leads to the next header: the search starts again right after
  // its header and passes over its data.
  {
    Bytes f = a;
    f.insert(s.Data(Squeezed) + s.Packed(Squeezed) / 2, 1, '!');
    cases.push_back({"a byte inserted in the middle of the squeezed member's data", f,
                     join({members(0, Squeezed - 1), one(member(Squeezed, 0, "crc")),
                           stretch(s.Data(Squeezed), s.Packed(Squeezed) + 1), members(Squeezed + 1, last, 1)}),
                     "marker", "", 1});
  }
  {
    Bytes f = a;
    f.erase(s.Data(PackedData) + s.Packed(PackedData) / 2, 1);
    cases.push_back({"a byte deleted from the middle of the packed member's data", f,
                     join({members(0, PackedData - 1), one(member(PackedData, 0, "crc")),
                           stretch(s.Data(PackedData), s.Packed(PackedData) - 1),
                           members(PackedData + 1, last, -1)}),
                     "marker", "", 1});
  }
  // Damage that keeps the member's length keeps the chain: nothing is
  // passed over, and a CRC failure alone is status 2.
  {
    Bytes f = a;
    f.replace(s.Data(Crunched) + s.Packed(Crunched) / 2 - 256, 512, 512, '\0');
    cases.push_back({"512 zero bytes over the middle of the crunched member", f,
                     join({members(0, Crunched - 1), one(member(Crunched, 0, "crc")), members(Crunched + 1, last)}),
                     "marker", "", 2});
  }
  {
    Bytes f = a;
    f.replace(s.Data(Dynamic), 512, 512, '\0');
    cases.push_back({"512 zero bytes over the start of the method 8 member's data", f,
                     join({members(0, Dynamic - 1),
                           one(member(Dynamic, 0, "damaged", "packed with 0-bit codes; method 8 uses 12")),
                           members(Dynamic + 1, last)}),
                     "marker", "", 1});
  }

  // A packed size past the end of the file: that header does not fit, and
  // the member is lost with it. As after a destroyed marker, the search
  // starts right after the header before it.
  {
    Bytes f = a;
    f[s.offsets[PackedData] + 18] ^= '\x80';
    cases.push_back({"a flipped high bit in the packed member's packed size", f,
                     join({members(0, PackedData - 1),
                           stretch(s.Data(PackedData - 1), s.offsets[PackedData + 1] - s.Data(PackedData - 1)),
                           members(PackedData + 1, last)}),
                     "marker", "", 1});
  }
  {
    Bytes f = a;
    f[s.offsets[PackedData] + 15] ^= '\x01';
    cases.push_back({"a flipped low bit in the packed member's packed size", f,
                     join({members(0, PackedData - 1), one(member(PackedData, 0, "crc")),
                           stretch(s.Data(PackedData), s.Packed(PackedData)), members(PackedData + 1, last)}),
                     "marker", "", 1});
  }
  // A squeezed member ends at its own end code, so it still comes out whole;
  // but its packed size leads nowhere.
  {
    Bytes f = a;
    f[s.offsets[Squeezed] + 18] ^= '\x80';
    cases.push_back({"a flipped high bit in the squeezed member's packed size", f,
                     join({members(0, Squeezed), stretch(s.Data(Squeezed), s.Packed(Squeezed)),
                           members(Squeezed + 1, last)}),
                     "marker", "", 1});
  }

  // A destroyed marker loses its member; the search starts right after the
  // header before it, whose data is passed over with the lost member.
  {
    Bytes f = a;
    f[s.offsets[Crunched]] = '\0';
    cases.push_back({"a destroyed marker", f,
                     join({members(0, Crunched - 1),
                           stretch(s.Data(Crunched - 1), s.offsets[Crunched + 1] - s.Data(Crunched - 1)),
                           members(Crunched + 1, last)}),
                     "marker", "", 1});
  }
  {
    Bytes f = a;
    f[s.offsets[StoredText]] = '\0';
    cases.push_back({"a destroyed marker after the method 1 member, whose header is 25 bytes", f,
                     join({members(0, 0), stretch(25, s.offsets[StoredText + 1] - 25), members(StoredText + 1, last)}),
                     "marker", "", 1});
  }
  {
    Bytes f = a;
    f[s.offsets[Dynamic]] = '\0';
    f.insert(s.Data(PackedData) + s.Packed(PackedData) / 2, 1, '!');
    cases.push_back({"two damaged regions: a byte inserted in the packed member and a destroyed marker", f,
                     join({members(0, PackedData - 1), one(member(PackedData, 0, "crc")),
                           stretch(s.Data(PackedData), s.Packed(PackedData) + 1), members(PackedData + 1, Dynamic - 1, 1),
                           stretch(s.Data(Dynamic - 1) + 1, s.offsets[Dynamic + 1] - s.Data(Dynamic - 1)),
                           members(Dynamic + 1, last, 1)}),
                     "marker", "", 1});
  }
  {
    Bytes f = a;
    f[s.endMarker] = '\0';
    cases.push_back({"a destroyed end marker", f,
                     join({members(0, last), stretch(s.Data(last), s.Packed(last) + 2)}), "damaged", "", 1});
  }
  {
    Bytes stub = MzStub();
    Bytes f = stub + a;
    f[stub.size() + s.offsets[Crunched]] = '\0';
    uint64_t from = stub.size() + s.Data(Crunched - 1);
    cases.push_back({"an MZ stub and a destroyed marker: only the second stretch is damage", f,
                     join({stretch(0, stub.size()), members(0, Crunched - 1, stub.size()),
                           stretch(from, stub.size() + s.offsets[Crunched + 1] - from),
                           members(Crunched + 1, last, stub.size())}),
                     "marker", "", 1});
  }
  // Nothing tells a lost first member from a stub.
  {
    Bytes f = a;
    f[0] = '\0';
    cases.push_back({"the first member's marker destroyed, which reads as a stub", f,
                     join({stretch(0, s.offsets[1]), members(1, last)}), "marker", "", 0});
  }

  cases.push_back({"a file of 0x1A bytes", Bytes(4096, '\x1A'), stretch(0, 4096), "damaged", NoMember, 1});
  cases.push_back({"a stub alone", ComStub(), stretch(0, ComStub().size()), "damaged", NoMember, 1});
  cases.push_back({"an empty file", "", {}, "damaged", NoMember, 1});
  return cases;
}

}  // namespace

const std::vector<SalvageCase>& SalvageCases() {
  static const std::vector<SalvageCase> cases = MakeCases();
  return cases;
}
