// Fixtures shared by the tests of the modern run: damaged members of each
// kind, and the means to read a run's output line by line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/arc_writer.h"
#include "support/case_name.h"
#include "support/lzw_encoder.h"
#include "support/run_kelpo.h"

namespace modern {

// The lines of a run's output, without their line ends; a last line without
// one counts too.
inline std::vector<std::string> SplitLines(const Bytes& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == Bytes::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = line.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

inline bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

inline bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// Every problem is one line of its own, "kelpo: " first.
inline void ExpectProblemLines(const Bytes& err) {
  for (const std::string& line : SplitLines(err)) EXPECT_TRUE(StartsWith(line, "kelpo: ")) << line;
  EXPECT_TRUE(err.empty() || err.back() == '\n') << err;
}

// The kinds of damage a member can carry, each found only once it is decoded.
enum class Damage { Crc, InvalidTree, BadCodeWidth, StackOverflow };

// What decoding a damaged member gives back before the damage is found.
struct DamagedMember {
  ArcMember member;
  Bytes decoded;  // the bytes out before the damage shows, or their start
  bool exact;     // whether `decoded` is all of them
  int status;     // the exit status it alone causes
};

inline DamagedMember Damaged(Damage kind, const Bytes& name) {
  switch (kind) {
    case Damage::Crc: {
      ArcMember m = Stored(name, "bad data");
      m.crc = static_cast<uint16_t>(m.crc ^ 0x5555);
      return {m, "bad data", true, 2};
    }
    case Damage::InvalidTree:
      // 257 nodes: one more than a tree of 256 symbols and the end can need.
      return {Member(4, name, "", Le16(257) + Bytes(4 * 257, '\xFF') + Bytes(1, '\0')), "", true, 1};
    case Damage::BadCodeWidth:
      return {Member(8, name, "abc", "\x0D" + PackDynamicCodes({'a', 'b', 'c'}, 12)), "", true, 1};
    case Damage::StackOverflow: {
      // "HI", a clear, then two entries made anew with each other as prefix:
      // 257 then names a string without end. How much of the loop comes out
      // before the stack fills is the decoder's business.
      std::vector<int> codes = {'H', 'I', LzwClearCode, 'A', 'B', 257, LzwClearCode, 258, 257, 'A', 257, 'C'};
      ArcMember m = Member(9, name, "", PackDynamicCodes(codes, 13));
      // A size that holds all of it: no byte of it is past the header's size.
      m.unpackedSize = 1 << 20;
      return {m, "HIAB", false, 1};
    }
  }
  return {};
}

// A member of a method above 9: its bytes are stored, but no version that
// knows only methods 1 to 9 may claim to unpack them.
inline ArcMember Unsupported(const Bytes& name, uint8_t method = 10) {
  ArcMember m = Stored(name, "from the future");
  m.method = method;
  return m;
}

inline uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
inline uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// The offset of each member's header in ArchiveBytes(members).
inline std::vector<size_t> HeaderOffsets(const std::vector<ArcMember>& members) {
  std::vector<size_t> offsets;
  size_t at = 0;
  for (const ArcMember& m : members) {
    offsets.push_back(at);
    at += HeaderBytes(m).size() + m.packed.size();
  }
  return offsets;
}

}  // namespace modern
