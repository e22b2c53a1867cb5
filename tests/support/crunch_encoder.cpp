#include "support/crunch_encoder.h"

#include <stdexcept>

namespace {

constexpr size_t Slots = 4096;
constexpr size_t MaxAdded = Slots - 256;
constexpr uint16_t RootPredecessor = 0xFFFF;

// Only the placement of strings: which slots are taken and how the collision
// chains run. Finding a string again is the encoder's own business.
struct SlotModel {
  explicit SlotModel(CrunchKind kind) : kind(kind), used(Slots, false), next(Slots, 0) {}

  uint16_t Place(uint16_t pred, uint8_t foll) {
    uint16_t slot = EncoderHash(pred, foll, kind);
    if (used[slot]) {
      // Linear probing starts 101 slots past the end of the chain that runs
      // through the hash slot, and the new slot joins that chain's end.
      uint16_t end = slot;
      while (next[end] != 0) end = next[end];
      slot = static_cast<uint16_t>((end + 101) % Slots);
      while (used[slot]) slot = static_cast<uint16_t>((slot + 1) % Slots);
      next[end] = slot;
    }
    used[slot] = true;
    return slot;
  }

  CrunchKind kind;
  std::vector<bool> used;
  std::vector<uint16_t> next;
};

std::array<uint16_t, 256> PlaceRoots(SlotModel& model) {
  std::array<uint16_t, 256> roots{};
  for (int b = 0; b < 256; ++b) roots[b] = model.Place(RootPredecessor, static_cast<uint8_t>(b));
  return roots;
}

}  // namespace

uint16_t EncoderHash(uint16_t pred, uint8_t foll, CrunchKind kind) {
  uint64_t sum = (pred + foll) & 0xFFFF;
  if (kind == CrunchKind::NewHash) return static_cast<uint16_t>((sum * 15073) % Slots);
  uint64_t u = sum | 0x800;
  return static_cast<uint16_t>((u * u / 64) % Slots);
}

std::array<uint16_t, 256> EncoderRootSlots(CrunchKind kind) {
  SlotModel model(kind);
  return PlaceRoots(model);
}

std::vector<uint16_t> EncoderPlace(CrunchKind kind,
                                   const std::vector<std::pair<uint16_t, uint8_t>>& strings) {
  SlotModel model(kind);
  PlaceRoots(model);
  std::vector<uint16_t> slots;
  for (const auto& [pred, foll] : strings) slots.push_back(model.Place(pred, foll));
  return slots;
}

Bytes PackCodes12(const std::vector<uint16_t>& codes) {
  Bytes out;
  for (size_t i = 0; i < codes.size(); i += 2) {
    uint16_t first = codes[i];
    out += static_cast<char>(first >> 4);
    if (i + 1 == codes.size()) {
      out += static_cast<char>((first & 0xF) << 4);
    } else {
      uint16_t second = codes[i + 1];
      out += static_cast<char>(((first & 0xF) << 4) | (second >> 8));
      out += static_cast<char>(second & 0xFF);
    }
  }
  return out;
}

std::vector<uint16_t> CrunchCodes(const Bytes& data, CrunchKind kind, CrunchTally* tally) {
  SlotModel model(kind);
  std::array<uint16_t, 256> roots = PlaceRoots(model);
  // The code of each string in the table, by its predecessor's code and its
  // last byte; -1 where there is none.
  std::vector<int16_t> extension(Slots * 256, -1);
  CrunchTally count;
  std::vector<uint16_t> codes;
  if (!data.empty()) {
    uint16_t current = roots[static_cast<uint8_t>(data[0])];
    for (size_t i = 1; i < data.size(); ++i) {
      uint8_t b = static_cast<uint8_t>(data[i]);
      int16_t longer = extension[current * 256 + b];
      if (longer >= 0) {
        current = static_cast<uint16_t>(longer);
        continue;
      }
      codes.push_back(current);
      // The string just ended plus the byte that begins the next one. The
      // decoder enters the same string one code later, when it has read the
      // next code and so knows that byte.
      if (count.added < MaxAdded) {
        extension[current * 256 + b] = static_cast<int16_t>(model.Place(current, b));
        ++count.added;
      }
      current = roots[b];
    }
    codes.push_back(current);
  }
  count.codes = codes.size();
  if (tally != nullptr) *tally = count;
  return codes;
}

Bytes Crunch(const Bytes& data, CrunchKind kind, CrunchTally* tally) {
  return PackCodes12(CrunchCodes(data, kind, tally));
}

ArcMember CrunchedMember(uint8_t method, const Bytes& name, const Bytes& original) {
  switch (method) {
    case 5:
      return Member(5, name, original, Crunch(original, CrunchKind::OldHash));
    case 6:
      return Member(6, name, original, Crunch(PackRle90(original), CrunchKind::OldHash));
    case 7:
      return Member(7, name, original, Crunch(PackRle90(original), CrunchKind::NewHash));
    default:
      throw std::invalid_argument("not a crunched method");
  }
}
