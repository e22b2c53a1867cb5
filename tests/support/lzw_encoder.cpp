#include "support/lzw_encoder.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

constexpr int FirstFreeCode = 257;
constexpr int StartWidth = 9;

// The encoder's string table: the code of string + byte, found by the code
// of string * 256 + byte, or -1. A clear empties only what was made.
struct EncoderTable {
  std::vector<int16_t> child;
  std::vector<size_t> made;
  int nextCode = FirstFreeCode;

  explicit EncoderTable(int limit) : child(static_cast<size_t>(limit) * 256, -1) {}

  void Clear() {
    for (size_t key : made) child[key] = -1;
    made.clear();
    nextCode = FirstFreeCode;
  }
};

}  // namespace

std::vector<int> LzwCodes(const Bytes& data, int maxWidth, const LzwOptions& options) {
  std::vector<int> codes;
  if (data.empty()) return codes;
  const int limit = 1 << maxWidth;
  EncoderTable table(limit);
  size_t sinceClear = 0;

  // Emits a code; a clear follows when the options ask for one. The encoder
  // makes its entry for a code as it emits it, one code ahead of the decoder,
  // which makes the same entry when it reads the next code.
  auto emit = [&](int code, bool tableFull) {
    codes.push_back(code);
    ++sinceClear;
    if ((options.clearEvery != 0 && sinceClear == options.clearEvery) ||
        (options.clearWhenFull && tableFull)) {
      codes.push_back(LzwClearCode);
      table.Clear();
      sinceClear = 0;
    }
  };

  int string = static_cast<unsigned char>(data[0]);
  for (size_t i = 1; i < data.size(); ++i) {
    int byte = static_cast<unsigned char>(data[i]);
    size_t key = static_cast<size_t>(string) * 256 + static_cast<size_t>(byte);
    if (table.child[key] >= 0) {
      string = table.child[key];
      continue;
    }
    bool full = table.nextCode >= limit;
    if (!full) {
      table.child[key] = static_cast<int16_t>(table.nextCode++);
      table.made.push_back(key);
    }
    emit(string, full);
    string = byte;
  }
  emit(string, table.nextCode >= limit);
  return codes;
}

Bytes PackDynamicCodes(const std::vector<int>& codes, int maxWidth) {
  const int limit = 1 << maxWidth;
  // The decoder's view: the entry its next code makes, and its width.
  int nextFree = FirstFreeCode;
  int width = StartWidth;
  int ceiling = (1 << width) - 1;
  bool first = true;
  bool clearPending = false;
  bool afterClear = false;  // the code after a clear is never read as a clear

  Bytes out;
  Bytes group;
  int bitOffset = 0;
  auto flushGroup = [&](bool wholeGroup) {
    if (bitOffset == 0) return;
    size_t used = static_cast<size_t>((bitOffset + 7) / 8);
    out.append(group, 0, wholeGroup ? group.size() : used);
    bitOffset = 0;
  };

  group.assign(static_cast<size_t>(width), '\0');
  for (int code : codes) {
    bool grow = nextFree > ceiling;
    if (clearPending || grow) {
      flushGroup(true);
      if (grow) {
        ++width;
        ceiling = width == maxWidth ? limit : (1 << width) - 1;
      }
      if (clearPending) {
        width = StartWidth;
        ceiling = (1 << width) - 1;
        clearPending = false;
      }
    } else if (bitOffset == width * 8) {
      flushGroup(true);
    }
    if (bitOffset == 0) group.assign(static_cast<size_t>(width), '\0');
    if (code < 0 || code >= (1 << width)) {
      throw std::invalid_argument("code " + std::to_string(code) + " does not fit in " +
                                  std::to_string(width) + " bits");
    }
    for (int b = 0; b < width; ++b) {
      if ((code >> b) & 1) {
        int bit = bitOffset + b;
        group[static_cast<size_t>(bit / 8)] = static_cast<char>(group[static_cast<size_t>(bit / 8)] | (1 << (bit % 8)));
      }
    }
    bitOffset += width;

    if (first) {
      first = false;  // the first code makes no entry and is never a clear
    } else if (code == LzwClearCode && !afterClear) {
      clearPending = true;
      afterClear = true;
      nextFree = LzwClearCode;
      continue;
    } else if (nextFree < limit) {
      ++nextFree;
    }
    afterClear = false;
  }
  flushGroup(false);
  return out;
}

Bytes PackCrunchedDynamic(const Bytes& raw, const LzwOptions& options) {
  Bytes packed(1, '\x0C');
  packed += PackDynamicCodes(LzwCodes(PackRle90(raw), 12, options), 12);
  return packed;
}

Bytes PackSquashed(const Bytes& raw, const LzwOptions& options) {
  return PackDynamicCodes(LzwCodes(raw, 13, options), 13);
}
