// Whether a file's first bytes are an archive's: what a tree walk asks of
// every file it meets, whatever its name.
#include <cstdint>

#include "kelpo/kelpo.h"

namespace kelpo {

namespace {

constexpr uint8_t Marker = 0x1A;
constexpr size_t NameField = 13;
// A method-1 member has the short header, without the original size.
constexpr size_t ShortHeader = 25;
constexpr size_t LongHeader = 29;

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool StartsLikeArchive(std::string_view start, uint64_t fileSize) {
  if (start.size() > fileSize) start = start.substr(0, fileSize);
  if (start.size() < 2) return false;
  const uint8_t* h = reinterpret_cast<const uint8_t*>(start.data());
  if (h[0] != Marker) return false;
  const uint8_t method = h[1];
  if (method == 0) return true;  // the end marker: an archive without members
  if (method > 9) return false;
  const size_t header = method == 1 ? ShortHeader : LongHeader;
  if (start.size() < header) return false;
  size_t n = 0;
  while (n < NameField && h[2 + n] != 0) {
    if (h[2 + n] < 0x20 || h[2 + n] == 0x7F) return false;
    ++n;
  }
  if (n == 0 || n == NameField) return false;
  return header + static_cast<uint64_t>(Get32(h + 15)) <= fileSize;
}

}  // namespace kelpo
