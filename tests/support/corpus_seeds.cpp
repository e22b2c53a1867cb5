#include "support/corpus_seeds.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_scene.h"
#include "support/crunch_encoder.h"
#include "support/lzw_encoder.h"
#include "support/squeeze_encoder.h"

namespace {

using Seeds = std::vector<CorpusSeed>;

void Add(Seeds& seeds, const std::string& stem, const Bytes& archive) {
  seeds.push_back({stem + ".arc", archive});
}

Bytes Archive(std::initializer_list<ArcMember> members) { return ArchiveBytes(members); }

// Text broken by runs that the RLE-90 path packs: a long run, a run of the
// marker byte itself, and the marker as a literal.
Bytes TextWithRuns(size_t n, uint32_t seed) {
  Bytes out = TextBytes(n / 2, seed) + Bytes(300, ' ') + Bytes(5, '\x90') + "x\x90y" + Bytes(40, '-');
  return out.size() < n ? out + TextBytes(n - out.size(), seed + 1) : out;
}

// Bytes whose frequencies fall off like the Fibonacci numbers, spread evenly
// through the data: the Huffman code of the rarest ones is far longer than a
// squeezed decoder's lookup table is wide.
Bytes SkewedBytes() {
  Bytes out;
  uint32_t a = 1, b = 1;
  for (int symbol = 0; symbol < 16; ++symbol) {
    out += Bytes(a, static_cast<char>('A' + symbol));
    uint32_t c = a + b;
    a = b;
    b = c;
  }
  // A fixed shuffle, so that no run is long enough for the RLE-90 path.
  uint32_t state = 17;
  for (size_t i = out.size() - 1; i > 0; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(out[i], out[(state >> 8) % (i + 1)]);
  }
  return out;
}

Bytes Branch(int16_t v) { return Le16(static_cast<uint16_t>(v)); }

// A leaf of a squeezed decode tree: symbol s is stored as -(s + 1).
int16_t Leaf(int s) { return static_cast<int16_t>(-(s + 1)); }
constexpr int EndSymbol = 256;

// A squeezed member's data: the node count, the nodes, then the bit stream.
Bytes SqueezedData(std::initializer_list<std::pair<int16_t, int16_t>> nodes, const Bytes& bits) {
  Bytes out = Le16(static_cast<uint16_t>(nodes.size()));
  for (const auto& [zero, one] : nodes) out += Branch(zero) + Branch(one);
  return out + bits;
}

// Nine-bit codes as methods 8 and 9 begin: groups of nine bytes that hold
// eight codes, least significant bit first; a clear code (256) ends its
// group, and the last group holds only the bytes its codes need.
Bytes NineBitCodes(std::initializer_list<int> codes) {
  Bytes out;
  uint8_t group[9] = {};
  int bit = 0;
  for (int code : codes) {
    for (int k = 0; k < 9; ++k) {
      if ((code >> k) & 1) group[(bit + k) / 8] |= static_cast<uint8_t>(1 << ((bit + k) % 8));
    }
    bit += 9;
    if (bit == 72 || code == 256) {
      out.append(reinterpret_cast<const char*>(group), 9);
      for (uint8_t& b : group) b = 0;
      bit = 0;
    }
  }
  if (bit > 0) out.append(reinterpret_cast<const char*>(group), static_cast<size_t>((bit + 7) / 8));
  return out;
}

// Methods 1 and 2, and what every method shares: the walk, the buffers, the
// CRC check.
void AddStoredSeeds(Seeds& seeds) {
  Add(seeds, "stored-members",
      Archive({Stored("README.TXT", TextBytes(300, 1)), Member(1, "OLD.TXT", "short header\r\n", "short header\r\n"),
               Stored("EMPTY", ""), Stored("BIN.DAT", RandomBytes(64, 2))}));
  // Longer than one archive buffer, so a refill falls inside the member.
  Add(seeds, "stored-past-archive-buffer",
      Archive({Stored("BIG.DAT", RandomBytes(54000, 3)), Stored("AFTER.TXT", "after the refill")}));
  ArcMember bad = Stored("BAD.TXT", "contents");
  bad.crc ^= 0x8001;
  Add(seeds, "stored-crc-fails", Archive({bad, Stored("GOOD.TXT", "fine")}));
}

// Method 3 alone; the run expander behind methods 4, 6, 7 and 8.
void AddRleSeeds(Seeds& seeds) {
  Bytes text = TextBytes(200, 4) + Bytes(40, ' ') + Bytes(3, '\x90') + "\x90x" + Bytes(300, 'z');
  Add(seeds, "rle-text", Archive({Member(3, "RUNS.TXT", text, PackRle90(text))}));
  Add(seeds, "rle-escapes-and-counts",
      Archive({Member(3, "ESC.BIN", "A\x90" "AA", Bytes("A\x90\x00\x90\x03", 5)),
               Member(3, "COUNT.BIN", Bytes(144, 'A'), "A\x90\x90"),
               Member(3, "ONE.BIN", "A", "A\x90\x01")}));
  // A run at a member's start repeats the earlier member's last literal, and
  // a marker at a member's end is dropped.
  Add(seeds, "rle-across-members",
      Archive({Member(3, "ENDS.BIN", "Q", "Q\x90"), Member(3, "STARTS.BIN", "QQQQ", "\x90\x05")}));
  Bytes runs;
  for (int i = 0; i < 220; ++i) runs += Bytes(255, static_cast<char>('a' + i % 26));
  // Expands past one output buffer from a few hundred packed bytes.
  Add(seeds, "rle-past-output-buffer", Archive({Member(3, "LONG.TXT", runs, PackRle90(runs))}));
}

// Method 4.
void AddSqueezedSeeds(Seeds& seeds) {
  Bytes text = TextWithRuns(1500, 20);
  Add(seeds, "squeezed-text-and-runs", Archive({Member(4, "TEXT.TXT", text, Squeeze(text))}));
  Bytes skewed = SkewedBytes();
  Add(seeds, "squeezed-long-codes", Archive({Member(4, "SKEWED.TXT", skewed, Squeeze(skewed))}));
  // Every byte value and the end symbol: 257 leaves, the largest tree.
  Bytes all = RandomBytes(1200, 21);
  Add(seeds, "squeezed-full-tree", Archive({Member(4, "ALL.BIN", all, Squeeze(all))}));
  // More symbols than the decoder hands on in one block, from two-bit codes.
  Bytes alternating;
  for (int i = 0; i < 4500; ++i) alternating += "ab";
  Add(seeds, "squeezed-past-one-block", Archive({Member(4, "AB.TXT", alternating, Squeeze(alternating))}));
  // One symbol and the end, and nothing but the end.
  Add(seeds, "squeezed-smallest-trees",
      Archive({Member(4, "ONE.TXT", Bytes(3, 'q'), Squeeze(Bytes(3, 'q'))), Member(4, "EMPTY", "", Squeeze(""))}));
  // a = 0, end = 1: "aaa" then the end symbol, bit 0 first.
  Add(seeds, "squeezed-one-node",
      Archive({Member(4, "ONE.TXT", "aaa", SqueezedData({{Leaf('a'), Leaf(EndSymbol)}}, "\x08"))}));
  // a = 0, 0x90 = 10, 5 = 110, end = 111: a run through the expander.
  Add(seeds, "squeezed-run",
      Archive({Member(4, "RUN.TXT", "aaaaa",
                      SqueezedData({{Leaf('a'), 1}, {Leaf(0x90), 2}, {Leaf(5), Leaf(EndSymbol)}}, "\xDA\x01"))}));
  Add(seeds, "squeezed-no-nodes", Archive({Member(4, "NONE", "", SqueezedData({}, Bytes(1, '\0')))}));
  Add(seeds, "squeezed-node-count-257", Archive({Member(4, "MANY", "", Le16(257) + RandomBytes(40, 5))}));
  Add(seeds, "squeezed-node-count-negative", Archive({Member(4, "NEG", "", Le16(0xFFFF) + RandomBytes(40, 6))}));
  Add(seeds, "squeezed-256-random-nodes", Archive({Member(4, "FULL", "", Le16(256) + RandomBytes(1100, 7))}));
  Add(seeds, "squeezed-branch-outside-tree",
      Archive({Member(4, "OUT", "", SqueezedData({{300, 0x7FFF}}, RandomBytes(16, 8)))}));
  // A leaf below the end symbol gives a value above 255.
  Add(seeds, "squeezed-leaf-below-end",
      Archive({Member(4, "LOW", "", SqueezedData({{Leaf(299), Leaf(EndSymbol)}}, Bytes("\x00\x90\x02", 3)))}));
  // a = 0, 0x90 = 10, 299 = 110, end = 111: the value above 255 comes right
  // after a run marker, as a run count.
  Add(seeds, "squeezed-leaf-below-end-after-marker",
      Archive({Member(4, "COUNT", Bytes(300, 'a'),
                      SqueezedData({{Leaf('a'), 1}, {Leaf(0x90), 2}, {Leaf(299), Leaf(EndSymbol)}}, "\x9A\x03"))}));
  // No leaf can be reached: the walk runs until the data ends.
  Add(seeds, "squeezed-cycle",
      Archive({Member(4, "CYCLE", "", SqueezedData({{1, 1}, {0, 0}}, RandomBytes(32, 9))),
               Stored("AFTER.TXT", "x")}));
}

// Methods 5 to 7.
void AddCrunchedSeeds(Seeds& seeds) {
  Bytes text = TextWithRuns(1200, 22);
  Add(seeds, "crunched-text-and-runs",
      Archive({CrunchedMember(5, "OLD.TXT", text), CrunchedMember(6, "OLDRLE.TXT", text),
               CrunchedMember(7, "NEW.TXT", text)}));
  // Random bytes fill the table's 3840 added strings within 4100 bytes; the
  // codes after that add nothing.
  Add(seeds, "crunched-full-table-old", Archive({CrunchedMember(6, "FULL6.BIN", RandomBytes(4100, 23))}));
  Add(seeds, "crunched-full-table-new", Archive({CrunchedMember(7, "FULL7.BIN", RandomBytes(4100, 24))}));
  // Old hash: codes 0x890, 0x095 (still free when read) and 0x890.
  Bytes oldHash("\x89\x00\x95\x89\x00", 5);
  Add(seeds, "crunched-old-hash",
      Archive({Member(5, "PLAIN.TXT", "aaaa", oldHash), Member(6, "RUNS.TXT", "aaaa", oldHash)}));
  Add(seeds, "crunched-new-hash",
      Archive({Member(7, "NEW.TXT", "aaaa", Bytes("\x46\x07\xA1\x46\x00", 5))}));
  Add(seeds, "crunched-too-short",
      Archive({Member(5, "NONE", "", ""), Member(6, "ONE", "", "\x12"), Member(7, "TWO", "", "\x12\x34")}));
  // A first code naming a free slot X, then the root of a byte f whose string
  // (X, f) lands on X itself: the string added is its own predecessor, and
  // naming X again meets the stack guard.
  for (auto [method, kind] : {std::pair<uint8_t, CrunchKind>{5, CrunchKind::OldHash}, {7, CrunchKind::NewHash}}) {
    std::array<uint16_t, 256> roots = EncoderRootSlots(kind);
    std::vector<uint16_t> codes;
    for (int x = 0; x < 4096 && codes.empty(); ++x) {
      if (std::find(roots.begin(), roots.end(), x) != roots.end()) continue;
      for (int f = 0; f < 256 && codes.empty(); ++f) {
        auto slot = static_cast<uint16_t>(x);
        auto follower = static_cast<uint8_t>(f);
        if (EncoderPlace(kind, {{slot, follower}})[0] == slot) codes = {slot, roots[follower], slot, roots['q']};
      }
    }
    Bytes stem = "crunched-predecessor-cycle-";
    stem.append(1, static_cast<char>('0' + method));
    Add(seeds, stem, Archive({Member(method, "LOOP.BIN", "", PackCodes12(codes)), Stored("NEXT", "n")}));
  }
  // Codes that name free slots, at random.
  Add(seeds, "crunched-random",
      Archive({Member(5, "R5", "", RandomBytes(300, 10)), Member(6, "R6", "", RandomBytes(300, 11)),
               Member(7, "R7", "", RandomBytes(300, 12))}));
}

// Methods 8 and 9.
void AddDynamicLzwSeeds(Seeds& seeds) {
  Bytes text = TextWithRuns(1500, 25);
  Add(seeds, "dynamic8-text-and-runs", Archive({Member(8, "TEXT.TXT", text, PackCrunchedDynamic(text))}));
  // Codes 9 to 12 bits wide, the table full, and a clear code just then.
  Bytes random = RandomBytes(4500, 26);
  Add(seeds, "dynamic8-full-table-then-clear",
      Archive({Member(8, "FULL8.BIN", random, PackCrunchedDynamic(random, {0, true}))}));
  // Codes 9 to 13 bits wide: past 512, 1024, 2048 and 4096 entries.
  Bytes wide = RandomBytes(4600, 27);
  Add(seeds, "squashed-all-widths", Archive({Member(9, "WIDE.BIN", wide, PackSquashed(wide))}));
  // The whole 13-bit table, then a clear code and a second start.
  Bytes full = RandomBytes(8800, 28);
  Add(seeds, "squashed-full-table-then-clear",
      Archive({Member(9, "FULL9.BIN", full, PackSquashed(full, {0, true}))}));
  // Clear codes while the codes are 9 and then 10 bits wide.
  Bytes runs = TextWithRuns(3000, 29);
  Add(seeds, "squashed-clear-every",
      Archive({Member(9, "CLEAR9.TXT", runs, PackSquashed(runs, {600, false})),
               Member(8, "CLEAR8.TXT", runs, PackCrunchedDynamic(runs, {100, false}))}));
  // a, b, "ab" (entry 257), then clear, c, clear at the very end.
  Add(seeds, "squashed-clear-codes",
      Archive({Member(9, "CLEAR.TXT", "ababc", NineBitCodes({'a', 'b', 257, 256, 'c', 256}))}));
  // A code above the next free one decodes as the one just made would.
  Add(seeds, "squashed-code-ahead",
      Archive({Member(9, "AHEAD.TXT", "aaa", NineBitCodes({'a', 300}))}));
  Add(seeds, "dynamic8-run",
      Archive({Member(8, "RUN.TXT", "aaaaa", Bytes(1, '\x0C') + NineBitCodes({'a', 0x90, 5}))}));
  Add(seeds, "dynamic8-widths",
      Archive({Member(9, "EMPTY9", "", ""), Member(8, "ONLY12", "", "\x0C"), Member(8, "WIDE", "", "\x0D")}));
  Add(seeds, "dynamic8-no-data", Archive({Member(8, "NODATA", "", "")}));
  // A first code of 256 or more goes through the RLE-90 expander as it is.
  Add(seeds, "dynamic8-first-code-above-255",
      Archive({Member(8, "FIRST8", ",a", Bytes(1, '\x0C') + NineBitCodes({300, 'a'}))}));
  Add(seeds, "dynamic-random",
      Archive({Member(9, "R9", "", RandomBytes(400, 13)), Member(8, "R8", "", Bytes(1, '\x0C') + RandomBytes(400, 14))}));
}

// Members of every method in one archive, twice over: each decoder starts
// over from what the one before left in the shared state.
void AddMixedSeeds(Seeds& seeds) {
  Bytes text = TextWithRuns(400, 30);
  std::vector<ArcMember> members;
  for (int round = 0; round < 2; ++round) {
    members.push_back(Stored("M2.TXT", text));
    members.push_back(Member(3, "M3.TXT", text, PackRle90(text)));
    members.push_back(Member(4, "M4.TXT", text, Squeeze(text)));
    for (uint8_t method : {5, 6, 7}) {
      Bytes name = "M";
      name.append(1, static_cast<char>('0' + method)).append(".TXT");
      members.push_back(CrunchedMember(method, name, text));
    }
    members.push_back(Member(8, "M8.TXT", text, PackCrunchedDynamic(text)));
    members.push_back(Member(9, "M9.TXT", text, PackSquashed(text)));
  }
  Add(seeds, "mixed-every-method", ArchiveBytes(members));
}

// Each member's output comes close to the harness's file size limit: text, a
// long stretch of "ab" that the table codes in ever longer strings, then the
// text again, whose strings stand far back in the window. The LZW decoders'
// window slides only past 1 MiB of a member's output, which no member can
// write under that limit: the differential test of the LZW decoders compares
// slides, damaged members among them.
void AddWindowSlideSeeds(Seeds& seeds) {
  Bytes text = TextBytes(2000, 31);
  Bytes data = text;
  for (int i = 0; i < 115000; ++i) data += "ab";
  data += text;
  Add(seeds, "window-slides",
      Archive({CrunchedMember(5, "SLIDE5.TXT", data), CrunchedMember(7, "SLIDE7.TXT", data),
               Member(8, "SLIDE8.TXT", data, PackCrunchedDynamic(data)),
               Member(9, "SLIDE9.TXT", data, PackSquashed(data))}));
}

// Members whose names or existing namesakes lead the program into its
// overwrite question, a failing create, a planted link, or the archive itself.
void AddSceneSeeds(Seeds& seeds) {
  Add(seeds, "scene-existing-file", Archive({Stored(fuzz_scene::ExistingFile, "new contents")}));
  Add(seeds, "scene-repeated-name",
      Archive({Stored("SAME.TXT", "1"), Stored("SAME.TXT", "2"), Stored("SAME.TXT", "3"),
               Stored("SAME.TXT", "4"), Stored("SAME.TXT", "5")}));
  Add(seeds, "scene-directory-in-the-way",
      Archive({Stored("FIRST.TXT", "x"), Stored(fuzz_scene::ExistingDirectory, "y")}));
  Add(seeds, "scene-planted-link", Archive({Stored(fuzz_scene::PlantedLink, "through the link?")}));
  // Overwriting the archive while it is read: the rest of it lies beyond the
  // first buffer, in the part that the overwrite cuts off.
  Add(seeds, "scene-overwrites-archive",
      Archive({Stored(fuzz_scene::ArchiveFile, "tiny"), Stored("BIG.DAT", RandomBytes(60000, 15)),
               Stored("LAST.TXT", "last")}));
}

// Damage to the walk and the headers, whatever the method.
void AddDamagedSeeds(Seeds& seeds) {
  Bytes whole = Archive({Stored("ONE.TXT", TextBytes(100, 16)), Member(3, "TWO.TXT", "BBBB", "B\x90\x04")});
  Add(seeds, "damaged-empty-file", "");
  Add(seeds, "damaged-marker-only", "\x1A");
  Add(seeds, "damaged-cut-in-header", whole.substr(0, 20));
  Add(seeds, "damaged-cut-in-data", whole.substr(0, 29 + 50));
  Add(seeds, "damaged-cut-in-second-header", whole.substr(0, 29 + 100 + 10));
  Add(seeds, "damaged-short-header-cut", HeaderBytes(Member(1, "OLD", "abc", "abc")).substr(0, 18));
  Add(seeds, "damaged-no-end-marker", ArchiveBytes({Stored("A.TXT", "a")}, Ending::None));
  Add(seeds, "damaged-trailing-bytes", ArchiveBytes({Stored("A.TXT", "a")}, Ending::Marker, "\x1A\x02garbage"));
  Add(seeds, "damaged-bad-marker", "PK\x03\x04 not an archive");
  Add(seeds, "damaged-bad-second-marker", ArchiveBytes({Stored("A.TXT", "a")}, Ending::None, "\x1B\x02"));
  Add(seeds, "damaged-end-marker-first", ArchiveBytes({}, Ending::Marker, whole));

  ArcMember huge = Stored("HUGE.DAT", "only a little data");
  huge.packedSize = 0xFFFFFFFF;
  ArcMember hugeRle = Member(3, "HUGE.RLE", "", "x\x90\xFF");
  hugeRle.packedSize = 0x7FFFFFFF;
  hugeRle.unpackedSize = 0xFFFFFFFF;
  Add(seeds, "damaged-huge-sizes", Archive({hugeRle, huge}));
  ArcMember hugeSkip = Stored("SKIP.DAT", "x");
  hugeSkip.method = 10;
  hugeSkip.packedSize = 0xFFFFFFF0;
  Add(seeds, "damaged-huge-skip", Archive({hugeSkip, Stored("AFTER.TXT", "after")}));

  ArcMember m10 = Stored("M10", "ten"), m127 = Stored("M127", "x"), m255 = Stored("M255", "y");
  m10.method = 10;
  m127.method = 127;
  m255.method = 255;
  Add(seeds, "damaged-methods-above-nine", Archive({m10, Stored("OK.TXT", "ok"), m127, m255}));

  // A squeezed member that reaches its end code long before its packed size,
  // which runs past the end of the file: nothing can follow it.
  Bytes early = TextBytes(2000, 31);
  ArcMember runsPast = Member(4, "EARLY.TXT", early, Squeeze(early));
  runsPast.packedSize = 0xFFFFFFFFu;
  Add(seeds, "damaged-squeezed-runs-past-end", Archive({runsPast, Stored("LOST.TXT", "lost")}));
  // The same member with its packed size right: the bytes after its end
  // code are skipped, and the next member follows.
  ArcMember trailing = Member(4, "EARLY.TXT", early, Squeeze(early) + TextBytes(3000, 32));
  Add(seeds, "squeezed-trailing-bytes", Archive({trailing, Stored("NEXT.TXT", "next")}));
  // Crunched members that repeat one code, so every addition lands on one
  // collision chain.
  std::vector<ArcMember> oneChain;
  for (int i = 0; i < 4; ++i) {
    oneChain.push_back(Member(5, "CHAIN" + std::string(1, static_cast<char>('0' + i)), Bytes(4000, '\x01'),
                              Bytes(6000, '\0')));
  }
  Add(seeds, "crunched-one-chain", ArchiveBytes(oneChain));
}

// Names that try to leave the current directory, name nothing, or carry
// bytes meant for the terminal.
void AddNameSeeds(Seeds& seeds) {
  std::vector<ArcMember> paths;
  for (const char* name : {"..\\X1", "../X2", "/X3", "\\X4", "C:X5", "A/B\\C:X6", "..", ".", "", "\\",
                           "C:", "../", "............", "ABCDEFGHIJKLM"}) {
    paths.push_back(Stored(name, name));
  }
  Add(seeds, "names-with-paths", ArchiveBytes(paths));
  Add(seeds, "names-with-control-bytes",
      Archive({Stored("\x1B[2J\x1B[H", "clear"), Stored("\x1B]0;T\x07", "title"), Stored("\x7F\x01\x1F\x0D", "c"),
               Stored("\xFF\x80\xE9.TXT", "high")}));
}

}  // namespace

std::vector<CorpusSeed> CorpusSeeds() {
  Seeds seeds;
  AddStoredSeeds(seeds);
  AddRleSeeds(seeds);
  AddSqueezedSeeds(seeds);
  AddCrunchedSeeds(seeds);
  AddDynamicLzwSeeds(seeds);
  AddMixedSeeds(seeds);
  AddWindowSlideSeeds(seeds);
  AddSceneSeeds(seeds);
  AddDamagedSeeds(seeds);
  AddNameSeeds(seeds);
  return seeds;
}
