// Whether a file's first bytes are an archive's: what a tree walk asks of
// every file it meets, whatever its name.
#include <cstdint>

#include "library/archive/header_bytes.h"
#include "kelpo/kelpo.h"

namespace kelpo {

bool StartsLikeArchive(std::string_view start, uint64_t fileSize) {
  if (start.size() > fileSize) start = start.substr(0, fileSize);
  if (start.size() < 2) return false;
  const uint8_t* h = reinterpret_cast<const uint8_t*>(start.data());
  if (h[0] != header_bytes::Marker) return false;
  const uint8_t method = h[1];
  if (method == 0) return true;  // the end marker: an archive without members
  if (method > 9) return false;
  const size_t header = MemberHeader::SizeOf(method);
  if (start.size() < header || !header_bytes::NameFits(h)) return false;
  return header + static_cast<uint64_t>(header_bytes::Get32(h + header_bytes::PackedSizeAt)) <= fileSize;
}

}  // namespace kelpo
