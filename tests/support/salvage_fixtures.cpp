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

SalvageStep MarkerDamaged(SalvageStep step) {
  step.markerDamaged = true;
  return step;
}

SalvageStep Overlapping(SalvageStep step, uint64_t overlap) {
  step.overlap = overlap;
  return step;
}

SalvageStep PassedOver(uint64_t offset, uint64_t length) { return {"", offset, length, "", ""}; }

const Bytes& SalvageCase::Raw(const std::string& name) const {
  for (const auto& [member, bytes] : raws) {
    if (member == name) return bytes;
  }
  const SalvageSample& sample = SalvageArchive();
  return sample.raws[sample.Index(name)];
}

namespace {

const Bytes RunFirstText = TextBytes(300, 41);

}  // namespace

ArcMember RunFirst() {
  Bytes raw = "QQQQ" + RunFirstText;
  return Member(3, "RUNFIRST.TXT", raw, "\x90\x05"s + PackRle90(RunFirstText));
}

ArcMember EndsInQ() {
  Bytes raw = TextBytes(200, 42) + "Q";
  return Member(3, "PACKED.Q", raw, PackRle90(raw));
}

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
  // its header, and passes over only what the member's header and data do
  // not cover.
  {
    Bytes f = a;
    f.insert(s.Data(Squeezed) + s.Packed(Squeezed) / 2, 1, '!');
    // Only the byte that the member's packed size leaves out is passed over.
    cases.push_back({"a byte inserted in the middle of the squeezed member's data", f,
                     join({members(0, Squeezed - 1),
                           one(member(Squeezed, 0, "damaged", "damaged: its data makes more bytes than the archive recorded (longer than its header says)")),
                           stretch(s.Data(Squeezed) + s.Packed(Squeezed), 1), members(Squeezed + 1, last, 1)}),
                     "marker", "", 1});
  }
  {
    Bytes f = a;
    f.erase(s.Data(PackedData) + s.Packed(PackedData) / 2, 1);
    // The next header starts inside what the damaged member claims: nothing
    // is passed over, and the overlap is damage.
    cases.push_back({"a byte deleted from the middle of the packed member's data", f,
                     join({members(0, PackedData - 1), one(member(PackedData, 0, "crc")),
                           one(Overlapping(member(PackedData + 1, -1), 1)), members(PackedData + 2, last, -1)}),
                     "marker", "", 1});
  }
  // Damage that keeps the member's length keeps the chain: nothing is
  // passed over; the member decodes short of its header's size, which is
  // damage.
  {
    Bytes f = a;
    f.replace(s.Data(Crunched) + s.Packed(Crunched) / 2 - 256, 512, 512, '\0');
    cases.push_back({"512 zero bytes over the middle of the crunched member", f,
                     join({members(0, Crunched - 1),
                           one(member(Crunched, 0, "damaged", "damaged: its data makes fewer bytes than the archive recorded (shorter than its header says)")),
                           members(Crunched + 1, last)}),
                     "marker", "", 1});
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
  // the member is lost with it. The member before it came out sound, so the
  // stretch passed over starts where that member's data ends: it is the lost
  // member's header and data.
  {
    Bytes f = a;
    f[s.offsets[PackedData] + 18] ^= '\x80';
    cases.push_back({"a flipped high bit in the packed member's packed size", f,
                     join({members(0, PackedData - 1),
                           stretch(s.offsets[PackedData], s.offsets[PackedData + 1] - s.offsets[PackedData]),
                           members(PackedData + 1, last)}),
                     "marker", "", 1});
  }
  {
    // One byte more: the member takes the next header's marker and overlaps
    // it; one byte less: that byte is passed over.
    Bytes f = a;
    f[s.offsets[PackedData] + 15] ^= '\x01';
    bool more = s.Packed(PackedData) % 2 == 0;
    cases.push_back({"a flipped low bit in the packed member's packed size", f,
                     join({members(0, PackedData - 1),
                           one(member(PackedData, 0, "damaged",
                                      more ? "damaged: its data makes more bytes than the archive recorded (longer than its header says)" : "damaged: its data makes fewer bytes than the archive recorded (shorter than its header says)")),
                           more ? one(Overlapping(member(PackedData + 1), 1))
                                : join({stretch(s.offsets[PackedData + 1] - 1, 1), one(member(PackedData + 1))}),
                           members(PackedData + 2, last)}),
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

  // A destroyed marker alone: the header before the member that the search
  // finds fits in every other field, and its data ends exactly there, so the
  // member is recovered and nothing is passed over.
  auto damaged = [&](size_t i, int64_t shift = 0) { return one(MarkerDamaged(member(i, shift))); };
  {
    Bytes f = a;
    f[s.offsets[Crunched]] = '\0';
    cases.push_back({"a destroyed marker", f,
                     join({members(0, Crunched - 1), damaged(Crunched), members(Crunched + 1, last)}), "marker", "", 1});
  }
  {
    Bytes f = a;
    f[s.offsets[StoredText]] = '\0';
    cases.push_back({"a destroyed marker after the method 1 member, whose header is 25 bytes", f,
                     join({members(0, 0), damaged(StoredText), members(StoredText + 1, last)}), "marker", "", 1});
  }
  // With its name destroyed too the header fits no more: the stretch is
  // that member's header and data, and nothing of the sound member before.
  {
    Bytes f = a;
    f[s.offsets[Crunched]] = '\0';
    f[s.offsets[Crunched] + 2] = '\0';
    cases.push_back({"a destroyed marker and name", f,
                     join({members(0, Crunched - 1),
                           stretch(s.offsets[Crunched], s.offsets[Crunched + 1] - s.offsets[Crunched]),
                           members(Crunched + 1, last)}),
                     "marker", "", 1});
  }
  {
    Bytes f = a;
    f[s.offsets[Dynamic]] = '\0';
    f.insert(s.Data(PackedData) + s.Packed(PackedData) / 2, 1, '!');
    cases.push_back({"two damaged regions: a byte inserted in the packed member and a destroyed marker", f,
                     join({members(0, PackedData - 1),
                           one(member(PackedData, 0, "damaged", "damaged: its data makes fewer bytes than the archive recorded (shorter than its header says)")),
                           stretch(s.Data(PackedData) + s.Packed(PackedData), 1),
                           members(PackedData + 1, Dynamic - 1, 1), damaged(Dynamic, 1), members(Dynamic + 1, last, 1)}),
                     "marker", "", 1});
  }
  {
    Bytes f = a;
    f[s.endMarker] = '\0';
    cases.push_back({"a destroyed end marker", f, join({members(0, last), stretch(s.endMarker, 2)}), "damaged", "", 1});
  }
  {
    Bytes stub = MzStub();
    Bytes f = stub + a;
    f[stub.size() + s.offsets[Crunched]] = '\0';
    cases.push_back({"an MZ stub and a destroyed marker: the stub is no damage, the marker is", f,
                     join({stretch(0, stub.size()), members(0, Crunched - 1, stub.size()), damaged(Crunched, stub.size()),
                           members(Crunched + 1, last, stub.size())}),
                     "marker", "", 1});
  }
  // The first member's marker destroyed: its header fits in every other
  // field and its data ends where the next member stands.
  {
    Bytes f = a;
    f[0] = '\0';
    cases.push_back({"the first member's marker destroyed", f, join({damaged(0), members(1, last)}), "marker", "", 1});
  }
  {
    Bytes stub = ComStub();
    Bytes f = stub + a;
    f[stub.size()] = '\0';
    cases.push_back({"a COM stub and the first member's marker destroyed", f,
                     join({stretch(0, stub.size()), damaged(0, stub.size()), members(1, last, stub.size())}), "marker",
                     "", 1});
  }

  // An archive inside a stored member, whose outer header is damaged: the
  // inner members are found, and the inner end marker, reached after a
  // stretch passed over, does not end the walk.
  {
    const Bytes note = TextBytes(500, 43);
    const Bytes last = TextBytes(700, 44);
    Bytes f = ArchiveBytes({Stored("NOTE.TXT", note), Stored("INNER.ARC", a), Stored("LAST.TXT", last)});
    const uint64_t inner = 29 + note.size();
    f[inner] = '\0';
    f[inner + 2] = '\0';
    std::vector<SalvageStep> steps = {Recovered("NOTE.TXT", 0), PassedOver(inner, 29)};
    for (size_t i = 0; i <= SalvageArchive().members.size() - 1; ++i) steps.push_back(member(i, inner + 29));
    steps.push_back(Recovered("LAST.TXT", inner + 29 + a.size()));
    cases.push_back({"an archive inside a stored member whose header is damaged", f, steps, "marker", "", 1,
                     {{"NOTE.TXT", note}, {"LAST.TXT", last}}});
  }
  // Bytes after an end marker that hold no member are not damage, after a
  // stub or after damage alike.
  {
    Bytes stub = MzStub();
    cases.push_back({"a stub, the archive, and 0x1A padding", stub + a + Bytes(4000, '\x1A'),
                     join({stretch(0, stub.size()), members(0, last, stub.size())}), "marker", "", 0});
    Bytes f = a + Bytes(300, '\x1A') + ComStub();
    f[s.offsets[Crunched] + 2] = '\0';
    f[s.offsets[Crunched]] = '\0';
    cases.push_back({"damage, then padding and a stub's bytes after the end marker", f,
                     join({members(0, Crunched - 1),
                           stretch(s.offsets[Crunched], s.offsets[Crunched + 1] - s.offsets[Crunched]),
                           members(Crunched + 1, last)}),
                     "marker", "", 1});
  }

  // After a stretch the byte that a run at a member's start repeats is not
  // known: such a member is a guess, whatever its CRC. On the chain it
  // repeats the last literal of the member before it, as it should.
  {
    const ArcMember q = EndsInQ(), run = RunFirst();
    const std::vector<std::pair<std::string, Bytes>> raws = {{"PACKED.Q", TextBytes(200, 42) + "Q"},
                                                             {"RUNFIRST.TXT", "QQQQ" + TextBytes(300, 41)}};
    const Bytes pair = ArchiveBytes({q, run});
    cases.push_back({"a member that begins with a run, after the member it repeats", pair,
                     {Recovered("PACKED.Q", 0), Recovered("RUNFIRST.TXT", HeaderBytes(q).size() + q.packed.size())},
                     "marker", "", 0, raws});
    Bytes stub = ComStub();
    cases.push_back({"a member that begins with a run, behind a stub", stub + ArchiveBytes({run}),
                     {PassedOver(0, stub.size()),
                      Recovered("RUNFIRST.TXT", stub.size(), "damaged", "depends on the member before it")},
                     "marker", "", 1, raws});
    const uint64_t qEnd = HeaderBytes(q).size() + q.packed.size();
    Bytes junk = RandomBytes(200, 45);
    Bytes f = ArchiveBytes({q}, Ending::None) + junk + ArchiveBytes({run});
    cases.push_back({"a member that begins with a run, after a stretch", f,
                     {Recovered("PACKED.Q", 0), PassedOver(qEnd, junk.size()),
                      Recovered("RUNFIRST.TXT", qEnd + junk.size(), "damaged", "depends on the member before it")},
                     "marker", "", 1, raws});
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
