// The input of the member target (member_target.cpp): one byte that chooses
// the method, then the member's packed data. Shared by the target, by the
// tool that turns archives into seeds of that form, and by the replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelpo/kelpo.h"

namespace kelpo_target {

// Bytes 1 to 9 choose those methods; every other byte chooses one too, so
// that no input is wasted.
inline uint8_t MethodOfInput(uint8_t first) { return static_cast<uint8_t>(1 + (first + 8) % 9); }

// An archive of `copies` members of `method`, each holding `packed` as its
// packed data, `crc` as its CRC and `size` as its original size (method 1's
// header has none: its size is the packed size), then the end marker.
inline std::string ArchiveOfMember(uint8_t method, std::string_view packed, uint16_t crc, int copies,
                                   uint32_t size) {
  auto put16 = [](std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::string& s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v & 0xFFFF));
    put16(s, static_cast<uint16_t>(v >> 16));
  };
  std::string header;
  header += '\x1A';
  header += static_cast<char>(method);
  header.append("MEMBER.DAT\0\0\0", 13);
  put32(header, static_cast<uint32_t>(packed.size()));
  put16(header, 0x5A21);  // 1 January 2025
  put16(header, 0x6000);  // 12:00
  put16(header, crc);
  // Method 1 has the short header, without the unpacked size.
  if (method != 1) put32(header, size);
  std::string archive;
  for (int i = 0; i < copies; ++i) {
    archive += header;
    archive += packed;
  }
  archive += "\x1A";
  archive += '\0';
  return archive;
}

// Each member of methods 1 to 9 of `archive` as a member-target input, as
// far as the walk gets; the packed data of a member cut short is what the
// archive holds of it.
inline std::vector<std::string> MemberInputsOf(std::string_view archive) {
  std::vector<std::string> inputs;
  kelpo::ArchiveReader reader;
  if (!reader.Allocated()) return inputs;
  kelpo::MemorySource source(archive);
  if (!reader.Open(source).ok()) return inputs;
  kelpo::MemberHeader h;
  while (reader.NextHeader(h).ok()) {
    if (h.method >= 1 && h.method <= 9) {
      size_t at = static_cast<size_t>(h.offset + h.Size());
      std::string input(1, static_cast<char>(h.method));
      input += archive.substr(at, h.packedSize);
      inputs.push_back(std::move(input));
    }
    if (!reader.SkipMember().ok()) break;
  }
  return inputs;
}

}  // namespace kelpo_target
