// Methods 3 and 4 through the library, compared member by member with the
// plain decoders of support/reference_unpack: round trips through the tests'
// own encoders, the fuzzing corpus's members of these methods, and thousands
// of randomly damaged ones (trees that are cut, cyclic, out of range or hold
// leaves below the end symbol's; bit streams flipped or cut). Each archive
// holds many members, so the run-length state carries between them too.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/arc_writer.h"
#include "support/library_walk.h"
#include "support/reference_unpack.h"
#include "support/squeeze_encoder.h"

namespace {

using kelpo::Outcome;

struct Piece {
  uint8_t method;  // 3 or 4
  Bytes packed;
};

struct Tally {
  size_t members = 0;
  size_t invalidTrees = 0;
  size_t withoutEndSymbol = 0;  // squeezed members whose codes end with the data
  size_t valuesAbove256 = 0;
  size_t bytes = 0;
};

enum class Source { Memory, Pipe };

size_t FirstDifference(const Bytes& a, const Bytes& b) {
  return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin());
}

// Decodes `pieces` as the members of one archive, both ways. With `cutLast`,
// the file ends that many bytes before the last member's data does, as its
// header says it would not.
void ExpectSameAsReference(const std::vector<Piece>& pieces, Source source, Tally& tally, size_t cutLast = 0) {
  ReferenceRle rle;
  std::vector<ArcMember> members;
  std::vector<ReferenceSqueezed> expected;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    size_t present = p.packed.size();
    if (i + 1 == pieces.size()) present -= std::min(cutLast, present);
    Bytes seen = p.packed.substr(0, present);
    rle.StartMember();
    ReferenceSqueezed r;
    if (p.method == 3) {
      r.bytes = ReferenceUnpack(seen, rle);
    } else {
      r = ReferenceUnsqueeze(seen, rle);
    }
    Bytes name = std::to_string(i);
    members.push_back(Member(p.method, name, r.bytes, p.packed));
    expected.push_back(std::move(r));
  }
  Bytes archive = ArchiveBytes(members, cutLast > 0 ? Ending::None : Ending::Marker);
  archive.resize(archive.size() - std::min(cutLast, pieces.empty() ? 0 : pieces.back().packed.size()));

  kelpo::ArchiveReader reader;
  ASSERT_TRUE(reader.Allocated());
  kelpo::MemorySource memory(archive);
  UnevenPipeSource pipe(archive);
  ArchiveWalk walk = source == Source::Memory ? WalkArchive(reader, memory) : WalkArchive(reader, pipe);
  ASSERT_EQ(walk.members.size(), pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const WalkedMember& m = walk.members[i];
    const ReferenceSqueezed& r = expected[i];
    // The header's CRC is that of the reference's bytes.
    kelpo::Status want{r.invalidTree ? Outcome::InvalidTree : Outcome::Ok};
    EXPECT_EQ(m.decoded, want) << "member " << i << " of " << pieces.size() << ", method " << int(pieces[i].method);
    EXPECT_TRUE(m.bytes == r.bytes) << "member " << i << ", method " << int(pieces[i].method) << ": "
                                    << m.bytes.size() << " bytes against the reference's " << r.bytes.size()
                                    << ", the first difference at byte " << FirstDifference(m.bytes, r.bytes);
    if (m.decoded != want || m.bytes != r.bytes) return;
    ++tally.members;
    tally.invalidTrees += r.invalidTree;
    tally.withoutEndSymbol += pieces[i].method == 4 && !r.invalidTree && !r.endSymbol;
    tally.valuesAbove256 += r.valuesAbove256;
    tally.bytes += r.bytes.size();
  }
}

void Report(const char* what, const Tally& t) {
  std::printf(
      "[differential] %s: %zu members (%zu with invalid trees, %zu squeezed ones ending without the end "
      "symbol), %zu values above 256 decoded, %zu bytes compared\n",
      what, t.members, t.invalidTrees, t.withoutEndSymbol, t.valuesAbove256, t.bytes);
}

// Data of several kinds whose squeezed forms differ in shape: text, random
// bytes, runs of every length with 0x90 among them, and skewed symbol counts
// whose codes grow far longer than a byte.
Bytes SomeData(std::mt19937& random, size_t n) {
  switch (random() % 5) {
    case 0:
      return TextBytes(n, random());
    case 1:
      return RandomBytes(n, random());
    case 2: {
      Bytes b;
      while (b.size() < n) {
        char c = random() % 4 == 0 ? '\x90' : static_cast<char>(random());
        b.append(1 + random() % (random() % 8 == 0 ? 700 : 5), c);
      }
      return b.substr(0, n);
    }
    case 3: {
      // Symbol k about Fibonacci(k) times: the code lengths run up to the
      // number of symbols used.
      Bytes b;
      uint64_t a = 1, c = 1;
      for (int k = 0; b.size() < n && k < 40; ++k) {
        b.append(static_cast<size_t>(std::min<uint64_t>(a, n - b.size())), static_cast<char>(k * 37 + 1));
        uint64_t next = a + c;
        a = c;
        c = next;
      }
      std::shuffle(b.begin(), b.end(), random);
      return b;
    }
    default: {
      Bytes b;
      int alphabet = 1 + random() % 6;
      while (b.size() < n) b += static_cast<char>('a' + random() % alphabet);
      return b;
    }
  }
}

size_t SomeSize(std::mt19937& random) {
  switch (random() % 6) {
    case 0:
      return random() % 4;
    case 1:
    case 2:
      return random() % 600;
    case 3:
      return random() % 6000;
    case 4:
      return random() % 70000;
    default:
      return 100000 + random() % 300000;
  }
}

TEST(UnpackDifferential, RoundTripsMatchTheReference) {
  std::mt19937 random(1);
  Tally tally;
  for (int archive = 0; archive < 60; ++archive) {
    std::vector<Piece> pieces;
    for (int i = 0; i < 6; ++i) {
      Bytes raw = SomeData(random, SomeSize(random));
      bool squeeze = random() % 3 != 0;
      pieces.push_back({static_cast<uint8_t>(squeeze ? 4 : 3), squeeze ? Squeeze(raw) : PackRle90(raw)});
    }
    ExpectSameAsReference(pieces, archive % 2 ? Source::Pipe : Source::Memory, tally);
    if (HasFailure()) return;
  }
  Report("round trips", tally);
}

// The .arc files of the fuzzing corpus, in name order.
std::vector<std::string> CorpusArchives() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(KELPO_FUZZ_CORPUS)) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".arc") == 0) names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Bytes ReadWholeFile(const std::string& path) {
  Bytes out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, f)) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

TEST(UnpackDifferential, CorpusMembersMatchTheReference) {
  // Every member of methods 3 and 4 in the corpus, with as much of its data
  // as its file holds: alone, and with the others of its archive in turn.
  Tally tally;
  size_t archives = 0;
  for (const std::string& name : CorpusArchives()) {
    Bytes file = ReadWholeFile(std::string(KELPO_FUZZ_CORPUS) + "/" + name);
    ArchiveWalk walk = WalkArchive(file, WalkMode::Skip);
    std::vector<Piece> pieces;
    for (const WalkedMember& m : walk.members) {
      uint8_t method = m.fields.method;
      size_t start = m.fields.offset + 29;
      if ((method != 3 && method != 4) || !m.header.ok() || start > file.size()) continue;
      pieces.push_back({method, file.substr(start, m.fields.packedSize)});
    }
    if (pieces.empty()) continue;
    ++archives;
    for (const Piece& p : pieces) ExpectSameAsReference({p}, Source::Memory, tally);
    ExpectSameAsReference(pieces, Source::Pipe, tally);
    if (HasFailure()) return;
  }
  EXPECT_GE(archives, 10u);
  std::printf("[differential] corpus: %zu archives\n", archives);
  Report("corpus", tally);
}

int16_t Field(const Bytes& b, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

void SetField(Bytes& b, size_t at, int v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// A value for a damaged branch: mostly a node within the tree, a leaf of a
// byte, the run marker or the end, sometimes a leaf below the end leaf or a
// node out of the tree.
int SomeBranch(std::mt19937& random, int count) {
  switch (random() % 10) {
    case 0:
    case 1:
    case 2:
      return count > 0 ? static_cast<int>(random() % count) : -257;
    case 3:
    case 4:
    case 5:
      return -1 - static_cast<int>(random() % 256);
    case 6:
      return -1 - 0x90;
    case 7:
      return -257;
    case 8:
      // A leaf below the end leaf: a value above 256, as a count a long run.
      return random() % 8 ? -258 - static_cast<int>(random() % 64) : -258 - static_cast<int>(random() % 32511);
    default:
      return random() % 20 == 0 ? count + static_cast<int>(random() % 300) : -1 - static_cast<int>(random() % 256);
  }
}

// A tree drawn at random: `count` nodes whose branches lead only forwards
// or, with `cycles`, anywhere in the tree.
Bytes RandomTree(std::mt19937& random, int count, bool cycles) {
  Bytes t = Le16(static_cast<uint16_t>(count));
  for (int i = 0; i < count; ++i) {
    for (int b = 0; b < 2; ++b) {
      int v;
      if (random() % 2 && i + 1 < count) {
        v = cycles ? static_cast<int>(random() % count) : i + 1 + static_cast<int>(random() % (count - i - 1));
      } else {
        v = SomeBranch(random, count);
        if (v >= 0 && !cycles && v <= i && random() % 4) v = -1 - static_cast<int>(random() % 256);
      }
      t += Le16(static_cast<uint16_t>(v));
    }
  }
  return t;
}

// One squeezed member's data, damaged in one to three ways.
Bytes DamagedSqueezed(std::mt19937& random) {
  Bytes packed;
  if (random() % 4 == 0) {
    int count = random() % 8 == 0 ? static_cast<int>(random() % 257) : static_cast<int>(random() % 12);
    packed = RandomTree(random, count, random() % 3 == 0) + RandomBytes(random() % 300, random());
  } else {
    packed = Squeeze(SomeData(random, random() % (random() % 4 == 0 ? 20000 : 800)));
  }
  int count = packed.size() >= 2 ? Field(packed, 0) : 0;
  size_t treeEnd = 2 + 4 * static_cast<size_t>(std::clamp(count, 0, 256));
  int damages = 1 + static_cast<int>(random() % 3);
  for (int d = 0; d < damages && !packed.empty(); ++d) {
    switch (random() % 7) {
      case 0: {
        // A few bits flipped anywhere, the tree included.
        for (int k = 1 + random() % 8; k > 0; --k) packed[random() % packed.size()] ^= static_cast<char>(1 << random() % 8);
        break;
      }
      case 1:
      case 2: {
        // A branch rewritten.
        if (count <= 0 || treeEnd > packed.size()) break;
        SetField(packed, 2 + 2 * (random() % (2 * count)), SomeBranch(random, count));
        break;
      }
      case 3: {
        // A branch back to the root or an earlier node: a cycle.
        if (count <= 0 || treeEnd > packed.size()) break;
        size_t slot = random() % (2 * count);
        SetField(packed, 2 + 2 * slot, static_cast<int>(random() % (slot / 2 + 1)));
        break;
      }
      case 4:
        // The data cut short, in the tree or in the codes.
        packed.resize(random() % (packed.size() + 1));
        break;
      case 5:
        // Bits flipped in the codes alone.
        if (packed.size() > treeEnd) {
          for (int k = 1 + random() % 4; k > 0; --k) {
            packed[treeEnd + random() % (packed.size() - treeEnd)] ^= static_cast<char>(1 << random() % 8);
          }
        }
        break;
      default:
        // Another node count over the same nodes.
        if (packed.size() >= 2) SetField(packed, 0, std::clamp(count + static_cast<int>(random() % 5) - 2, -1, 257));
        break;
    }
  }
  return packed;
}

// A method 3 member's data at random: markers, escapes and small counts
// far more often than in real data.
Bytes DamagedPacked(std::mt19937& random) {
  Bytes b;
  size_t n = random() % 30 == 0 ? 60000 + random() % 60000 : random() % 400;
  while (b.size() < n) {
    switch (random() % 6) {
      case 0:
        b += '\x90';
        break;
      case 1:
        b += static_cast<char>(random() % 4);
        break;
      default:
        b += static_cast<char>(random());
    }
  }
  return b;
}

TEST(UnpackDifferential, DamagedMembersMatchTheReference) {
  std::mt19937 random(7);
  Tally tally;
  size_t cutArchives = 0;
  for (int archive = 0; archive < 300; ++archive) {
    std::vector<Piece> pieces;
    for (int i = 0; i < 20; ++i) {
      if (random() % 5 == 0) {
        pieces.push_back({3, DamagedPacked(random)});
      } else {
        pieces.push_back({4, DamagedSqueezed(random)});
      }
    }
    size_t cut = 0;
    if (archive % 5 == 4 && !pieces.back().packed.empty()) {
      cut = 1 + random() % pieces.back().packed.size();
      ++cutArchives;
    }
    ExpectSameAsReference(pieces, archive % 3 == 0 ? Source::Pipe : Source::Memory, tally, cut);
    if (HasFailure()) return;
  }
  std::printf("[differential] damaged: %zu archives end inside their last member's data\n", cutArchives);
  Report("damaged", tally);
}

}  // namespace
