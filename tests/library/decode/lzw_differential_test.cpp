// Methods 5 to 9 decoded by the library and by the plain reference decoder
// of the test support, member by member: round trips from the tests'
// encoders and from compress, the members of the fuzzing corpus, and many
// members damaged at random, byte by byte and code by code. Both must give
// the same bytes and the same status; on a stack overflow, the same bytes up
// to the string that overflowed.
//
// KELPO_DIFFERENTIAL_ROUNDS sets how many damaged archives each test makes
// (its default suits every run of the suite; a longer run before a change
// to a decoder lands takes more).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelpo/kelpo.h"
#include "support/arc_writer.h"
#include "support/crunch_encoder.h"
#include "support/library_walk.h"
#include "support/lzw_encoder.h"
#include "support/member_encodings.h"
#include "support/reference_lzw.h"
#include "support/unix_compress.h"

namespace {

using kelpo::Outcome;
using kelpo::Status;

struct Packed {
  uint8_t method;
  Bytes packed;
};

struct Tally {
  size_t archives = 0;
  size_t members = 0;
  size_t overflows = 0;
  size_t badWidths = 0;
  size_t sound = 0;  // decoded to their reference's bytes without a failure
  size_t bytes = 0;
};

size_t Rounds(size_t byDefault) {
  const char* set = std::getenv("KELPO_DIFFERENTIAL_ROUNDS");
  if (set != nullptr) return static_cast<size_t>(std::strtoul(set, nullptr, 10));
#if defined(__SANITIZE_ADDRESS__)
  // The sanitized build runs every decode several times slower.
  byDefault /= 5;
#endif
  return byDefault;
}

void Report(const char* what, const Tally& t) {
  std::printf("[ compared ] %s: %zu archives, %zu members, %zu stack overflows, %zu bad widths, %zu sound, %zu bytes\n",
              what, t.archives, t.members, t.overflows, t.badWidths, t.sound, t.bytes);
}

// How the archive reaches the reader.
enum class Delivery { Whole, UnevenPipe, CutInLastMember };

// Writes the members into one archive, with sizes and CRCs of what the
// reference decodes, walks it with the library and compares every member.
// `cut` picks where a CutInLastMember archive ends.
void Compare(const std::vector<Packed>& members, Delivery delivery, size_t cut, Tally& tally,
             const std::string& what) {
  ReferenceDecoder reference;
  std::vector<ArcMember> written;
  std::vector<ReferenceResult> expected;
  for (size_t i = 0; i < members.size(); ++i) {
    ReferenceDecoder before = reference;
    expected.push_back(reference.Decode(members[i].method, members[i].packed));
    // Built in place: GCC 12 warns falsely about "M" + std::to_string(i).
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'M');
    written.push_back(Member(members[i].method, name, expected.back().out, members[i].packed));
    if (i + 1 == members.size() && delivery == Delivery::CutInLastMember && !members[i].packed.empty()) {
      // The file ends inside this member: the reader delivers only what is there.
      size_t keep = cut % members[i].packed.size();
      expected.back() = before.Decode(members[i].method, members[i].packed.substr(0, keep));
      ReferenceResult& r = expected.back();
      // Its header still gives the whole size, which the bytes fall short of.
      if (r.status.ok()) {
        const bool crcFails = Crc16(r.out) != written[i].crc;
        if (r.out.size() < written[i].unpackedSize) {
          r.status = {Outcome::ShorterThanHeader, crcFails ? 1 : 0};
        } else if (crcFails) {
          r.status = {Outcome::CrcMismatch, 0};
        }
      }
      written[i].packed.resize(keep);
    }
  }
  // The header of a cut member still gives its whole size.
  Bytes archive = ArchiveBytes(written, delivery == Delivery::CutInLastMember ? Ending::None : Ending::Marker);

  ArchiveWalk walk;
  if (delivery == Delivery::UnevenPipe) {
    UnevenPipeSource source(archive);
    kelpo::ArchiveReader reader;
    ASSERT_TRUE(reader.Allocated());
    walk = WalkArchive(reader, source);
  } else {
    walk = WalkArchive(archive);
  }
  ++tally.archives;
  ASSERT_EQ(walk.members.size(), members.size()) << what;
  for (size_t i = 0; i < members.size(); ++i) {
    const ReferenceResult& r = expected[i];
    const WalkedMember& m = walk.members[i];
    ++tally.members;
    tally.bytes += r.out.size();
    if (r.status.outcome == Outcome::StackOverflow) ++tally.overflows;
    if (r.status.outcome == Outcome::BadCodeWidth) ++tally.badWidths;
    bool same = m.bytes == r.out && m.decoded == r.status;
    if (same && r.status.ok()) ++tally.sound;
    EXPECT_EQ(m.decoded, r.status) << what << ", member " << i << " of method " << int{members[i].method};
    if (m.bytes != r.out) {
      size_t at = 0;
      while (at < std::min(m.bytes.size(), r.out.size()) && m.bytes[at] == r.out[at]) ++at;
      ADD_FAILURE() << what << ", member " << i << " of method " << int{members[i].method} << ": the library gave "
                    << m.bytes.size() << " bytes, the reference " << r.out.size() << ", first difference at "
                    << at;
    }
    if (!same) return;
  }
}

Bytes Runs(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out;
  while (out.size() < n) {
    out += Bytes(3 + random() % 600, static_cast<char>(random() % 4 == 0 ? 0x90 : random()));
    out += TextBytes(random() % 50, seed + static_cast<uint32_t>(out.size()));
  }
  out.resize(n);
  return out;
}

// Text, bytes that no table fits, runs, and text again.
Bytes Mixed(size_t n, uint32_t seed) {
  return TextBytes(n / 3, seed) + RandomBytes(n / 6, seed) + Runs(n / 6, seed) +
         TextBytes(n - n / 3 - n / 6 - n / 6, seed + 1);
}

// The packed data that the tests' own encoders make of raw.
Bytes Pack(uint8_t method, const Bytes& raw, const LzwOptions& options = {}) {
  switch (method) {
    case 5:
      return Crunch(raw, CrunchKind::OldHash);
    case 6:
      return Crunch(PackRle90(raw), CrunchKind::OldHash);
    case 7:
      return Crunch(PackRle90(raw), CrunchKind::NewHash);
    case 8:
      return PackCrunchedDynamic(raw, options);
    default:
      return PackSquashed(raw, options);
  }
}

const uint8_t Methods[] = {5, 6, 7, 8, 9};

TEST(LzwDifferential, RoundTripsFromTheTestEncodersAgree) {
  struct Source {
    const char* desc;
    Bytes raw;
    LzwOptions options;
  };
  const Source sources[] = {
      {"empty", "", {}},
      {"one byte", "x", {}},
      {"text", TextBytes(30000, 1), {}},
      {"random", RandomBytes(40000, 2), {}},
      {"runs", Runs(50000, 3), {}},
      {"one byte repeated", Bytes(200000, 'q'), {}},
      {"mixed, clears every 400 codes", Mixed(300000, 4), {400, false}},
      {"mixed, a clear whenever the table is full", Mixed(600000, 5), {0, true}},
      // Long enough for the window of recent output to move several times.
      {"megabytes of text then random", TextBytes(2 << 20, 6) + RandomBytes(1 << 19, 7), {}},
      {"megabytes mixed, cleared when full", Mixed(3 << 20, 8), {0, true}},
  };
  Tally tally;
  for (uint8_t method : Methods) {
    std::vector<Packed> all;
    for (const Source& s : sources) {
      all.push_back({method, Pack(method, s.raw, s.options)});
      Compare({all.back()}, Delivery::Whole, 0, tally, s.desc);
    }
    // Every source in one archive: each member starts on the table and the
    // last literal that the one before it left.
    Compare(all, Delivery::UnevenPipe, 0, tally, "all sources in one archive");
  }
  Report("round trips", tally);
  EXPECT_EQ(tally.sound, tally.members);
}

TEST(LzwDifferential, StreamsFromUnixCompressAgree) {
  if (!CompressMissing().empty()) {
    if (std::getenv("CI") != nullptr) FAIL() << CompressMissing();
    GTEST_SKIP() << CompressMissing();
  }
  Tally tally;
  const Bytes raws[] = {TextBytes(100000, 11), RandomBytes(70000, 12), Runs(80000, 13), Mixed(2 << 20, 14)};
  for (const Encoding& e : Encodings()) {
    if (!e.usesCompress) continue;
    std::vector<Packed> all;
    for (const Bytes& raw : raws) all.push_back({e.method, EncodedMember(e, "Z", raw).packed});
    Compare(all, Delivery::Whole, 0, tally, e.desc);
  }
  Report("compress streams", tally);
  EXPECT_EQ(tally.sound, tally.members);
}

// ---- Damage ----

class Damage {
 public:
  explicit Damage(uint32_t seed) : random_(seed) {}

  size_t Below(size_t n) { return n == 0 ? 0 : random_() % n; }
  bool OneIn(size_t n) { return Below(n) == 0; }

  // A few bytes of packed data changed, added, dropped or repeated.
  Bytes Bytewise(Bytes packed) {
    size_t edits = 1 + Below(4);
    for (size_t e = 0; e < edits && !packed.empty(); ++e) {
      size_t at = Below(packed.size());
      switch (Below(6)) {
        case 0:
          packed[at] = static_cast<char>(packed[at] ^ (1 << Below(8)));
          break;
        case 1:
          packed[at] = static_cast<char>(random_());
          break;
        case 2:
          packed.insert(at, Bytes(1 + Below(3), static_cast<char>(random_())));
          break;
        case 3:
          packed.erase(at, 1 + Below(12));
          break;
        case 4:
          packed.resize(at);
          break;
        default: {
          size_t from = Below(packed.size());
          size_t n = std::min(1 + Below(40), packed.size() - from);
          packed.insert(at, packed.substr(from, n));
        }
      }
    }
    return packed;
  }

  // Damaged code streams of method 8 or 9 from the codes of raw: codes naming
  // entries not made, or the entry being made, clears at odd places, chains
  // of codes each naming the entry being made, the prefix cycle that a clear
  // can leave, a first code of 256 or more.
  Bytes Dynamic(uint8_t method, const Bytes& raw) {
    const int maxWidth = method == 8 ? 12 : 13;
    std::vector<int> codes = LzwCodes(method == 8 ? PackRle90(raw) : raw, maxWidth, {OneIn(3) ? 300u : 0u, false});
    for (int attempt = 0;; ++attempt) {
      std::vector<int> damaged = codes;
      size_t edits = 1 + Below(3);
      for (size_t e = 0; e < edits; ++e) EditCodes(damaged, maxWidth);
      try {
        Bytes packed = method == 8 ? Bytes(1, '\x0C') : Bytes();
        return packed + PackDynamicCodes(damaged, maxWidth);
      } catch (const std::invalid_argument&) {
        // A code too wide for its place: damage the codes another way.
        if (attempt > 50) return Pack(method, raw);
      }
    }
  }

  // Damaged crunched code streams: codes naming any slot, free slots among
  // them, and a string placed in its own slot so that it is its own
  // predecessor.
  Bytes Crunched(uint8_t method, const Bytes& raw) {
    CrunchKind kind = method == 7 ? CrunchKind::NewHash : CrunchKind::OldHash;
    std::vector<uint16_t> codes = CrunchCodes(method == 5 ? raw : PackRle90(raw), kind);
    size_t edits = 1 + Below(3);
    for (size_t e = 0; e < edits; ++e) {
      size_t at = Below(codes.size() + 1);
      switch (Below(4)) {
        case 0:
          codes.insert(codes.begin() + static_cast<long>(at), static_cast<uint16_t>(Below(4096)));
          break;
        case 1:
          if (at < codes.size()) codes[at] = static_cast<uint16_t>(Below(4096));
          break;
        case 2:
          codes.resize(std::min(at, codes.size()));
          break;
        default: {
          // A free slot X, then the root of f whose string (X, f) lands in X.
          std::array<uint16_t, 256> roots = EncoderRootSlots(kind);
          uint16_t x = static_cast<uint16_t>(Below(4096));
          for (int f = 0; f < 256; ++f) {
            if (EncoderHash(x, static_cast<uint8_t>(f), kind) == x) {
              std::vector<uint16_t> cycle = {x, roots[static_cast<size_t>(f)], x};
              codes.insert(codes.begin() + static_cast<long>(at), cycle.begin(), cycle.end());
              break;
            }
          }
        }
      }
    }
    return PackCodes12(codes);
  }

 private:
  void EditCodes(std::vector<int>& codes, int maxWidth) {
    // The entry that the code at each place makes, as the decoder counts.
    std::vector<int> nextFree(codes.size() + 1);
    int n = 257;
    bool afterClear = false;
    for (size_t i = 0; i < codes.size(); ++i) {
      nextFree[i] = n;
      if (i == 0) continue;
      if (codes[i] == LzwClearCode && !afterClear) {
        n = LzwClearCode;
        afterClear = true;
        continue;
      }
      afterClear = false;
      if (n < (1 << maxWidth)) ++n;
    }
    nextFree[codes.size()] = n;
    size_t at = Below(codes.size() + 1);
    int free = nextFree[at];
    auto insert = [&](std::vector<int> more) { codes.insert(codes.begin() + static_cast<long>(at), more.begin(), more.end()); };
    switch (Below(9)) {
      case 0:  // an entry above the one being made: not made, or left from before a clear
        if (at < codes.size()) codes[at] = free + 1 + static_cast<int>(Below(40));
        break;
      case 1:  // any code the width might hold
        if (at < codes.size()) codes[at] = static_cast<int>(Below(512));
        break;
      case 2:
        insert({LzwClearCode});
        break;
      case 3: {  // each code names the entry being made: ever longer strings
        std::vector<int> chain;
        for (int k = 0, length = 1 + static_cast<int>(Below(300)); k < length; ++k) chain.push_back(free + k);
        insert(chain);
        break;
      }
      case 4:  // after a clear, entries 257 and 258 made anew, each the other's prefix
        insert({LzwClearCode, 'A', 'B', 257, LzwClearCode, 258, 257, 'A', 257});
        break;
      case 5: {  // a clear, then codes naming entries from before it, or the entry being made
        int old = 257 + static_cast<int>(Below(static_cast<size_t>(std::max(1, free - 257))));
        switch (Below(3)) {
          case 0:
            insert({LzwClearCode, LzwClearCode});
            break;
          case 1:
            insert({LzwClearCode, old});
            break;
          default:
            insert({LzwClearCode, static_cast<int>(Below(256)), old});
        }
        break;
      }
      case 6:
        if (!codes.empty()) codes[0] = 256 + static_cast<int>(Below(256));
        break;
      case 7:
        // After a string's code, a clear and then 256: entry 256 is that
        // string and its first byte, and 257 leads through it to an entry
        // of before the clear, which literals then make anew before 257
        // is named.
        if (at > 0 && codes[at - 1] > LzwClearCode && codes[at - 1] < 600) {
          std::vector<int> more = {LzwClearCode, LzwClearCode};
          for (int k = LzwClearCode; k <= codes[at - 1]; ++k) more.push_back('a' + static_cast<int>(Below(3)));
          more.push_back(257);
          insert(more);
        }
        break;
      default:
        codes.resize(std::min(at, codes.size()));
    }
  }

  std::mt19937 random_;
};

// Members to damage: small ones of every kind of data, and now and then one
// long enough for the window of recent output to have moved.
Bytes RawToDamage(Damage& d, uint32_t seed) {
  size_t n = d.OneIn(100) ? (1 << 20) + d.Below(1 << 20) : 1 + d.Below(20000);
  switch (d.Below(5)) {
    case 0:
      return TextBytes(n, seed);
    case 1:
      return RandomBytes(n, seed);
    case 2:
      return Runs(n, seed);
    case 3:
      return Bytes(n, static_cast<char>('a' + seed % 3));
    default:
      return Mixed(n, seed);
  }
}

TEST(LzwDifferential, DamagedMembersAgree) {
  Damage d(20261220);
  Tally tally;
  size_t rounds = Rounds(1500);
  for (size_t round = 0; round < rounds; ++round) {
    std::vector<Packed> members;
    size_t count = 1 + d.Below(3);
    for (size_t k = 0; k < count; ++k) {
      uint8_t method = Methods[d.Below(std::size(Methods))];
      Bytes raw = RawToDamage(d, static_cast<uint32_t>(round * 3 + k));
      Bytes packed;
      switch (d.Below(4)) {
        case 0:
          packed = Pack(method, raw, {d.OneIn(2) ? 0 : 200 + d.Below(800), d.OneIn(2)});
          break;
        case 1:
          packed = d.Bytewise(Pack(method, raw));
          break;
        default:
          packed = method >= 8 ? d.Dynamic(method, raw) : d.Crunched(method, raw);
          if (d.OneIn(4)) packed = d.Bytewise(packed);
      }
      members.push_back({method, packed});
    }
    Delivery delivery = d.OneIn(3) ? Delivery::UnevenPipe : d.OneIn(4) ? Delivery::CutInLastMember : Delivery::Whole;
    Compare(members, delivery, d.Below(1 << 30), tally, "damaged round " + std::to_string(round));
    if (HasFailure()) break;
  }
  Report("damaged members", tally);
  // The damage reaches both ends: strings without end, and members that
  // still decode to their reference's bytes.
  EXPECT_GT(tally.overflows, rounds / 20);
  EXPECT_GT(tally.sound, rounds / 4);
}

// The members of methods 5 to 9 in the fuzzing corpus's archives, as the
// reader delivers them.
std::vector<Packed> CorpusMembers() {
  std::vector<Packed> found;
  DIR* dir = opendir(KELPO_FUZZ_CORPUS);
  if (dir == nullptr) return found;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".arc") == 0) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::ifstream file(std::string(KELPO_FUZZ_CORPUS) + "/" + name, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    Bytes archive = content.str();
    ArchiveWalk walk = WalkArchive(archive, WalkMode::Skip);
    for (const WalkedMember& m : walk.members) {
      if (m.fields.method < 5 || m.fields.method > 9) continue;
      size_t start = static_cast<size_t>(m.fields.offset) + 29;
      if (start > archive.size()) continue;
      found.push_back({m.fields.method, archive.substr(start, m.fields.packedSize)});
    }
  }
  return found;
}

TEST(LzwDifferential, CorpusMembersAndTheirDamageAgree) {
  std::vector<Packed> corpus = CorpusMembers();
  ASSERT_GT(corpus.size(), 10u);
  Tally tally;
  for (const Packed& p : corpus) Compare({p}, Delivery::Whole, 0, tally, "corpus member");
  Compare(corpus, Delivery::UnevenPipe, 0, tally, "all corpus members in one archive");
  Damage d(1220);
  size_t rounds = Rounds(1500);
  for (size_t round = 0; round < rounds; ++round) {
    const Packed& a = corpus[d.Below(corpus.size())];
    const Packed& b = corpus[d.Below(corpus.size())];
    std::vector<Packed> members = {{a.method, d.Bytewise(a.packed)}};
    if (d.OneIn(2)) members.push_back({b.method, d.Bytewise(b.packed)});
    Compare(members, d.OneIn(2) ? Delivery::Whole : Delivery::CutInLastMember, d.Below(1 << 30), tally,
            "damaged corpus round " + std::to_string(round));
    if (HasFailure()) break;
  }
  Report("corpus members", tally);
}

}  // namespace
