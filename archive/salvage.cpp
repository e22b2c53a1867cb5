#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kelpo/kelpo.h"

namespace kelpo {

namespace {

constexpr uint8_t Marker = 0x1A;
constexpr uint8_t Squeezed = 4;
constexpr size_t NameField = 13;
// Proofs may decode this many times the file's size in packed bytes, and a
// little more, so a small file can still prove a few members.
constexpr uint64_t BudgetPerByte = 4;
constexpr uint64_t BudgetFloor = 1 << 20;
// What a proof costs beyond its bytes: starting a member's decoder (the
// crunched table alone has 4096 slots to fill).
constexpr uint64_t ProofCost = 4096;

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

size_t HeaderSize(uint8_t method) { return method == 1 ? 25 : 29; }

// Counts what a proof decodes (the reader keeps its CRC), and stops the
// decode once it is more than the header claims or the budget allows:
// a few packed bytes can stand for a great many decoded ones.
class CountingSink : public Sink {
 public:
  explicit CountingSink(uint64_t limit) : limit_(limit) {}
  int Write(const uint8_t*, size_t count) override {
    bytes += count;
    return bytes > limit_ ? EFBIG : 0;
  }
  uint64_t bytes = 0;

 private:
  uint64_t limit_;
};

}  // namespace

Salvage::Salvage(std::string_view archive)
    : bytes_(archive), budget_(BudgetFloor + BudgetPerByte * archive.size()) {}

Salvage::~Salvage() = default;

uint64_t Salvage::End(uint64_t offset) const {
  const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes_.data()) + offset;
  return offset + HeaderSize(h[1]) + Get32(h + 15);
}

bool Salvage::Fits(uint64_t offset, bool searching) const {
  const uint64_t size = bytes_.size();
  if (offset + 2 > size) return false;
  const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes_.data()) + offset;
  if (h[0] != Marker) return false;
  uint8_t method = h[1];
  // Methods above 9 are taken only where the chain puts them: found by a
  // search, one would be a guess that nothing can check.
  if (method == 0 || (searching && method > 9)) return false;
  if (offset + HeaderSize(method) > size) return false;
  size_t n = 0;
  while (n < NameField && h[2 + n] != 0) {
    uint8_t c = h[2 + n];
    if (c < 0x20 || c == 0x7F) return false;
    ++n;
  }
  if (n == 0 || n == NameField) return false;
  uint32_t packed = Get32(h + 15);
  if (method == 2 && packed != Get32(h + 25)) return false;
  // A squeezed member ends by itself at its end code, so it may claim more
  // than the file holds; its proof must then be a whole decode.
  if (End(offset) > size && method != Squeezed) return false;
  return true;
}

Salvage::Place Salvage::At(uint64_t offset) {
  if (offset == bytes_.size()) return Place::EndOfFile;
  if (offset + 2 <= bytes_.size() && bytes_[offset] == static_cast<char>(Marker) && bytes_[offset + 1] == 0) {
    return Place::EndMarker;
  }
  if (!Fits(offset, false)) return Place::Nothing;
  // A squeezed member that claims more than the file holds is sound only
  // when it decodes whole; a place the search has just proven is not proven
  // again, which the budget might no longer allow.
  if (End(offset) > bytes_.size() && offset != lastProven_ && !Proven(offset)) return Place::Nothing;
  return Place::Header;
}

bool Salvage::Proven(uint64_t offset) {
  const uint64_t size = bytes_.size();
  uint64_t next = End(offset);
  if (next <= size) {
    if (next == size) return true;
    if (next + 2 <= size && bytes_[next] == static_cast<char>(Marker) && bytes_[next + 1] == 0) return true;
    if (Fits(next, false)) return true;
  }
  // The decode, last and within the budget.
  const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes_.data()) + offset;
  uint64_t packed = std::min<uint64_t>(Get32(h + 15), size - offset);
  if (!prover_.Allocated() || packed + ProofCost > budget_) return false;
  budget_ -= packed + ProofCost;
  MemorySource source(bytes_.substr(offset, HeaderSize(h[1]) + packed));
  MemberHeader header;
  if (!prover_.Open(source).ok()) return false;
  Status found = prover_.NextHeader(header);
  if (!found.ok()) return false;
  CountingSink sink(std::min<uint64_t>(header.unpackedSize, budget_));
  Status decoded = prover_.Decode(sink);
  if (decoded.ok()) prover_.FinishMember();
  budget_ -= std::min(budget_, sink.bytes);
  return decoded.ok() && sink.bytes == header.unpackedSize;
}

uint64_t Salvage::Search(uint64_t from) {
  const uint64_t size = bytes_.size();
  const char* base = bytes_.data();
  while (from < size) {
    const void* hit = std::memchr(base + from, Marker, size - from);
    if (hit == nullptr) break;
    uint64_t at = static_cast<uint64_t>(static_cast<const char*>(hit) - base);
    if (Fits(at, true) && Proven(at)) {
      lastProven_ = at;
      return at;
    }
    from = at + 1;
  }
  return size;
}

}  // namespace kelpo
