/*
 * Decodes run-length and squeezed data into plain bytes. The squeezed form is read as a node
 * count, then the node pairs, then the codes, and its symbols go through the same run-length state
 * as method 3 values. The caller owns that state and neither decoder resets it, so StartMember
 * belongs between members.
 */
#include "support/reference_unpack.h"

#include <vector>

void ReferenceRle::Put(int value, Bytes& out) {
  if (afterMarker) {
    afterMarker = false;
    if (value == 0) {
      out += '\x90';  // an escaped marker, which a later run never repeats
    } else {
      // The count includes the literal already written: A, 0x90, 3 adds two more for AAA, and a
      // count of 1 adds none.
      out.append(static_cast<size_t>(value - 1), static_cast<char>(last));
    }
  } else if (value == 0x90) {
    afterMarker = true;
  } else {
    last = static_cast<uint8_t>(value & 0xFF);
    out += static_cast<char>(last);
  }
}

Bytes ReferenceUnpack(const Bytes& packed, ReferenceRle& rle) {
  Bytes out;
  for (unsigned char c : packed) rle.Put(c, out);
  return out;
}

ReferenceSqueezed ReferenceUnsqueeze(const Bytes& packed, ReferenceRle& rle) {
  ReferenceSqueezed result;
  size_t at = 0;
  // A signed 16-bit field, low byte first; false when the data ends first.
  auto field = [&](int& v) {
    if (packed.size() - at < 2) return false;
    // The cast to int16_t restores the sign that marks a leaf: bytes FF FE give 0xFEFF, which is
    // -257.
    v = static_cast<int16_t>(static_cast<uint8_t>(packed[at]) | static_cast<uint8_t>(packed[at + 1]) << 8);
    at += 2;
    return true;
  };
  int count = 0;
  if (!field(count) || count < 0 || count > 256) {
    result.invalidTree = true;
    return result;
  }
  // Without nodes, the root's two branches are both the end symbol's leaf.
  std::vector<std::pair<int, int>> tree(count == 0 ? 1 : count, {-257, -257});
  for (int i = 0; i < count; ++i) {
    if (!field(tree[i].first) || !field(tree[i].second)) {
      result.invalidTree = true;
      return result;
    }
  }
  // Only the upper bound matters, since negative branches are leaves and not indexes.
  for (const auto& [zero, one] : tree) {
    if (zero >= static_cast<int>(tree.size()) || one >= static_cast<int>(tree.size())) {
      result.invalidTree = true;
      return result;
    }
  }
  int node = 0;
  for (; at < packed.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      const auto& n = tree[node];
      node = (static_cast<uint8_t>(packed[at]) >> bit & 1) ? n.second : n.first;
      if (node >= 0) continue;
      // Leaf -1 is symbol 0 and leaf -257 is symbol 256, the end.
      int symbol = -(node + 1);
      if (symbol == 256) {
        result.endSymbol = true;
        return result;
      }
      result.valuesAbove256 += symbol > 256;
      rle.Put(symbol, result.bytes);
      node = 0;
    }
  }
  return result;
}
