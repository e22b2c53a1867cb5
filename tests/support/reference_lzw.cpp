#include "support/reference_lzw.h"

#include <algorithm>
#include <vector>

#include "support/crunch_encoder.h"

namespace {

using kelpo::Outcome;

// ---- Methods 8 and 9 ----

constexpr int ClearCode = 256;
// Every entry that this member has not made: its prefix is itself, so a
// string that reaches it never ends.
constexpr int UnmadeCode = 1 << 13;
// The longest string a code may stand for; one byte more overflows.
constexpr size_t DynamicStackLimit = 8192;

// Codes of 9 bits and up, least significant bit first, in groups of `width`
// bytes (eight codes). A new group starts when the current one has no whole
// code left, when the width grows, and after a clear code: what the current
// group still holds is then passed over.
class GroupReader {
 public:
  GroupReader(const Bytes& packed, size_t start, int maxWidth)
      : packed_(packed), next_(start), maxWidth_(maxWidth) {}

  // The next code, read as the table with its next entry at nextFree has it,
  // or -1 once no whole code is left.
  int Next(int nextFree) {
    bool grow = nextFree > ceiling_;
    if (!inGroup_ || clearPending_ || grow || offset_ + width_ > 8 * groupBytes_) {
      if (grow) {
        ++width_;
        ceiling_ = width_ == maxWidth_ ? 1 << maxWidth_ : (1 << width_) - 1;
      }
      if (clearPending_) {
        width_ = 9;
        ceiling_ = 511;
        clearPending_ = false;
      }
      group_ = next_;
      groupBytes_ = std::min(static_cast<size_t>(width_), packed_.size() - next_);
      next_ += groupBytes_;
      offset_ = 0;
      inGroup_ = true;
    }
    if (offset_ + width_ > 8 * groupBytes_) return -1;
    // The three bytes that hold the code, as one little-endian number.
    uint32_t bits = 0;
    for (size_t k = 0; k < 3 && offset_ / 8 + k < groupBytes_; ++k) {
      bits |= static_cast<uint32_t>(static_cast<unsigned char>(packed_[group_ + offset_ / 8 + k])) << (8 * k);
    }
    int code = static_cast<int>((bits >> (offset_ % 8)) & ((1u << width_) - 1));
    offset_ += static_cast<size_t>(width_);
    return code;
  }

  void Clear() { clearPending_ = true; }

 private:
  const Bytes& packed_;
  size_t next_;
  int maxWidth_;
  int width_ = 9;
  int ceiling_ = 511;
  bool inGroup_ = false;
  bool clearPending_ = false;
  size_t group_ = 0;
  size_t groupBytes_ = 0;
  size_t offset_ = 0;
};

// ---- Methods 5, 6 and 7 ----

constexpr int Slots = 4096;
constexpr uint16_t RootPredecessor = 0xFFFF;
constexpr int CrunchAdditions = Slots - 256;
// The stack's size: the push that fills it overflows.
constexpr size_t CrunchStackSize = 4096;

struct HashedTable {
  explicit HashedTable(CrunchKind kind) : kind(kind) {}

  // A string goes to its hash slot, or when that is taken, 101 slots past
  // the end of the chain that runs through the hash slot and on to the first
  // free slot, which then ends that chain.
  void Add(uint16_t pred, uint8_t foll) {
    int slot = EncoderHash(pred, foll, kind);
    if (used[slot]) {
      // Chains only grow at their end, so the end once found from a slot is
      // still on the way to the end now.
      int end = endFrom[slot];
      while (next[end] != 0) end = next[end];
      endFrom[slot] = end;
      slot = (end + 101) % Slots;
      while (used[slot]) slot = (slot + 1) % Slots;
      next[end] = static_cast<uint16_t>(slot);
    }
    used[slot] = true;
    endFrom[slot] = slot;
    predecessor[slot] = pred;
    follower[slot] = foll;
    next[slot] = 0;
  }

  CrunchKind kind;
  // A free slot reads predecessor 0 and follower 0.
  std::vector<bool> used = std::vector<bool>(Slots, false);
  std::vector<uint16_t> predecessor = std::vector<uint16_t>(Slots, 0);
  std::vector<uint8_t> follower = std::vector<uint8_t>(Slots, 0);
  std::vector<uint16_t> next = std::vector<uint16_t>(Slots, 0);
  std::vector<int> endFrom = std::vector<int>(Slots, 0);
};

}  // namespace

void ReferenceDecoder::PutRle(Bytes& out, int value) {
  if (afterMarker_) {
    afterMarker_ = false;
    if (value == 0) {
      out += '\x90';
    } else {
      out.append(static_cast<size_t>(value - 1), static_cast<char>(lastLiteral_));
    }
  } else if (value == 0x90) {
    afterMarker_ = true;
  } else {
    lastLiteral_ = static_cast<uint8_t>(value);
    out += static_cast<char>(value);
  }
}

ReferenceResult ReferenceDecoder::Decode(uint8_t method, const Bytes& packed) {
  ReferenceResult r;
  afterMarker_ = false;
  const bool rle = method == 6 || method == 7 || method == 8;
  auto emit = [&](int value) {
    if (rle) {
      PutRle(r.out, value);
    } else {
      r.out += static_cast<char>(value);
    }
  };
  // Strings come off the stack last byte first.
  auto emitStack = [&](const std::vector<uint8_t>& stack) {
    for (size_t i = stack.size(); i-- > 0;) emit(stack[i]);
  };

  if (method == 8 || method == 9) {
    size_t start = 0;
    if (method == 8) {
      if (packed.empty()) return {"", {Outcome::BadCodeWidth, -1}};
      int width = static_cast<unsigned char>(packed[0]);
      if (width != 12) return {"", {Outcome::BadCodeWidth, width}};
      start = 1;
    }
    const int maxWidth = method == 8 ? 12 : 13;
    const int limit = 1 << maxWidth;
    std::vector<int> prefix(UnmadeCode + 1, UnmadeCode);
    std::vector<uint8_t> suffix(UnmadeCode + 1, 0);
    int nextFree = 257;
    int madeBelow = 257;
    auto asPrior = [&](int code) { return code < madeBelow ? code : UnmadeCode; };
    GroupReader reader(packed, start, maxWidth);

    int first = reader.Next(nextFree);
    if (first < 0) return r;
    // Written as it is, whatever its value.
    emit(first);
    int prior = asPrior(first);
    int lead = first;
    std::vector<uint8_t> stack;
    for (;;) {
      int code = reader.Next(nextFree);
      if (code < 0) break;
      if (code == ClearCode) {
        reader.Clear();
        nextFree = ClearCode;
        // The code after a clear is never a clear.
        code = reader.Next(nextFree);
        if (code < 0) break;
      }
      stack.clear();
      int walk = code;
      if (code >= nextFree) {
        // Not in the table: the prior code's string and its first byte.
        stack.push_back(static_cast<uint8_t>(lead));
        walk = prior;
      }
      while (walk >= ClearCode) {
        if (stack.size() + 1 >= DynamicStackLimit) {
          r.status = {Outcome::StackOverflow, 0};
          return r;
        }
        stack.push_back(suffix[static_cast<size_t>(walk)]);
        walk = prefix[static_cast<size_t>(walk)];
      }
      stack.push_back(static_cast<uint8_t>(walk));
      lead = walk;
      emitStack(stack);
      if (nextFree < limit) {
        prefix[static_cast<size_t>(nextFree)] = prior;
        suffix[static_cast<size_t>(nextFree)] = static_cast<uint8_t>(lead);
        ++nextFree;
        madeBelow = std::max(madeBelow, nextFree);
      }
      prior = asPrior(code);
    }
    return r;
  }

  HashedTable table(method == 7 ? CrunchKind::NewHash : CrunchKind::OldHash);
  for (int b = 0; b < 256; ++b) table.Add(RootPredecessor, static_cast<uint8_t>(b));
  // Two codes in three bytes, most significant bits first; only whole codes.
  size_t codes = packed.size() * 8 / 12;
  auto codeAt = [&](size_t i) {
    size_t at = i / 2 * 3;
    int high = static_cast<unsigned char>(packed[at]);
    int middle = static_cast<unsigned char>(packed[at + 1]);
    if (i % 2 == 0) return (high << 4) | (middle >> 4);
    return ((middle & 0x0F) << 8) | static_cast<unsigned char>(packed[at + 2]);
  };
  if (codes == 0) return r;
  int old = codeAt(0);
  uint8_t finalByte = table.follower[static_cast<size_t>(old)];
  emit(finalByte);
  int left = CrunchAdditions;
  std::vector<uint8_t> stack;
  for (size_t i = 1; i < codes; ++i) {
    int code = codeAt(i);
    stack.clear();
    bool overflow = false;
    auto push = [&](uint8_t b) {
      stack.push_back(b);
      if (stack.size() == CrunchStackSize) overflow = true;
    };
    int walk = code;
    if (!table.used[static_cast<size_t>(code)]) {
      // Any free slot stands for the prior string and its first byte.
      push(finalByte);
      walk = old;
    }
    while (!overflow && table.predecessor[static_cast<size_t>(walk)] != RootPredecessor) {
      push(table.follower[static_cast<size_t>(walk)]);
      walk = table.predecessor[static_cast<size_t>(walk)];
    }
    if (!overflow) {
      finalByte = table.follower[static_cast<size_t>(walk)];
      push(finalByte);
    }
    if (overflow) {
      r.status = {Outcome::StackOverflow, 0};
      return r;
    }
    emitStack(stack);
    if (left > 0) {
      --left;
      table.Add(static_cast<uint16_t>(old), finalByte);
    }
    old = code;
  }
  return r;
}
