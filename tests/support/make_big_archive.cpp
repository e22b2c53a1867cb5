// Writes a large archive without holding it in memory, for measuring the
// program's peak memory as archives grow:
//   build/tests/make_big_archive OUTPUT.ARC stored TOTAL MEMBER
//     members of MEMBER bytes of random data, stored, TOTAL bytes of data in all
//   build/tests/make_big_archive OUTPUT.ARC packed TOTAL
//     one method-3 member of TOTAL packed bytes, rounded down to whole blocks
//     of about 1 MB (one block at least)
// Sizes are in bytes; a suffix K, M or G multiplies by 1024, 1024^2, 1024^3.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/arc_writer.h"

namespace {

uint64_t ParseSize(const char* text) {
  char* end = nullptr;
  uint64_t n = std::strtoull(text, &end, 10);
  switch (*end) {
    case 'K': return n << 10;
    case 'M': return n << 20;
    case 'G': return n << 30;
    default: return n;
  }
}

void Put(std::FILE* out, const Bytes& data) {
  if (std::fwrite(data.data(), 1, data.size(), out) != data.size()) {
    std::perror("write");
    std::exit(1);
  }
}

void WriteStored(std::FILE* out, uint64_t total, uint64_t memberSize) {
  Bytes data = RandomBytes(memberSize, 1);
  uint16_t crc = Crc16(data);
  for (uint64_t i = 0; i * memberSize < total; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%07u.DAT", static_cast<unsigned>(i));
    ArcMember m = Stored(name, "");
    m.packedSize = m.unpackedSize = static_cast<uint32_t>(memberSize);
    m.crc = crc;
    Put(out, HeaderBytes(m));
    Put(out, data);
  }
}

// Text with runs of blanks and of one letter, packed block by block: the
// packed form of each block stands alone, so the blocks simply follow each
// other.
void WritePacked(std::FILE* out, uint64_t total) {
  Bytes block;
  for (uint32_t seed = 1; block.size() < (1u << 20); ++seed) {
    block += TextBytes(2000, seed) + Bytes(seed % 200 + 2, ' ') + Bytes(seed % 97 + 2, 'x');
  }
  Bytes packed = PackRle90(block);
  uint64_t blocks = total / packed.size() > 0 ? total / packed.size() : 1;
  uint16_t crc = 0;
  for (uint64_t i = 0; i < blocks; ++i) crc = Crc16(block, crc);
  ArcMember m = Member(3, "PACKED.TXT", "", "");
  m.packedSize = static_cast<uint32_t>(blocks * packed.size());
  m.unpackedSize = static_cast<uint32_t>(blocks * block.size());
  m.crc = crc;
  Put(out, HeaderBytes(m));
  for (uint64_t i = 0; i < blocks; ++i) Put(out, packed);
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind = argc > 2 ? argv[2] : "";
  if (!((kind == "stored" && argc == 5) || (kind == "packed" && argc == 4))) {
    std::fprintf(stderr, "usage: make_big_archive OUTPUT.ARC stored TOTAL MEMBER\n"
                         "       make_big_archive OUTPUT.ARC packed TOTAL\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  if (kind == "stored") {
    WriteStored(out, ParseSize(argv[3]), ParseSize(argv[4]));
  } else {
    WritePacked(out, ParseSize(argv[3]));
  }
  Put(out, Bytes("\x1A\x00", 2));
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
