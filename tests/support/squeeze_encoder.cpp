#include "support/squeeze_encoder.h"

#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace {

constexpr int EndSymbol = 256;
constexpr int SymbolCount = 257;

// Nodes of the code tree while it is built: ids below SymbolCount are the
// leaves, the others internal nodes whose children are ids.
struct BuildNode {
  int child[2];
};

}  // namespace

Bytes Squeeze(const Bytes& data) {
  Bytes runs = PackRle90(data);
  std::vector<uint64_t> weight(SymbolCount, 0);
  for (unsigned char c : runs) ++weight[c];
  weight[EndSymbol] = 1;

  // Huffman: repeatedly join the two lightest; ties go to the lower id, so
  // the same data always gives the same bytes.
  using Entry = std::pair<uint64_t, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> lightest;
  for (int s = 0; s < SymbolCount; ++s) {
    if (weight[s] > 0) lightest.push({weight[s], s});
  }
  std::vector<BuildNode> internal;  // internal node k has id SymbolCount + k
  if (lightest.size() == 1) {
    int leaf = lightest.top().second;
    internal.push_back({{leaf, leaf}});
  }
  while (lightest.size() > 1) {
    Entry a = lightest.top();
    lightest.pop();
    Entry b = lightest.top();
    lightest.pop();
    internal.push_back({{a.second, b.second}});
    lightest.push({a.first + b.first, SymbolCount + static_cast<int>(internal.size()) - 1});
  }
  int root = SymbolCount + static_cast<int>(internal.size()) - 1;

  // Number the internal nodes breadth first from the root, which becomes
  // node 0, and give every symbol its path from the root.
  std::vector<int> order = {root};
  std::vector<int> index(SymbolCount + internal.size(), -1);
  std::vector<std::vector<bool>> path(SymbolCount + internal.size());
  std::vector<std::vector<bool>> code(SymbolCount);
  index[root] = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const BuildNode& n = internal[order[i] - SymbolCount];
    for (int bit = 0; bit < 2; ++bit) {
      int c = n.child[bit];
      std::vector<bool> p = path[order[i]];
      p.push_back(bit == 1);
      if (c < SymbolCount) {
        if (code[c].empty()) code[c] = p;  // the lone leaf keeps its 0 branch
      } else {
        index[c] = static_cast<int>(order.size());
        order.push_back(c);
        path[c] = p;
      }
    }
  }

  Bytes out = Le16(static_cast<uint16_t>(order.size()));
  for (int id : order) {
    for (int c : internal[id - SymbolCount].child) {
      int branch = c < SymbolCount ? -(c + 1) : index[c];
      out += Le16(static_cast<uint16_t>(branch));
    }
  }
  unsigned current = 0;
  int used = 0;
  auto put = [&](const std::vector<bool>& bits) {
    for (bool b : bits) {
      current |= (b ? 1u : 0u) << used;
      if (++used == 8) {
        out += static_cast<char>(current);
        current = 0;
        used = 0;
      }
    }
  };
  for (unsigned char c : runs) put(code[c]);
  put(code[EndSymbol]);
  if (used > 0) out += static_cast<char>(current);
  return out;
}
