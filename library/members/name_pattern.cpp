// Patterns over member names.
#include <algorithm>
#include <cstddef>

#include "kelpo/members.h"

namespace kelpo {

namespace {

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameByte(char patternByte, char nameByte) { return FoldCase(patternByte) == FoldCase(nameByte); }

// The bytes of the UTF-8 character that begins at name[n]: one for ASCII
// and for any byte that begins no sequence.
size_t CharacterLength(std::string_view name, size_t n) {
  const auto lead = static_cast<unsigned char>(name[n]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return n + length <= name.size() ? length : 1;
}

bool Matches(std::string_view pattern, std::string_view name, bool utf8) {
  // Only the last "*" seen is ever retried, each time taking one more byte of
  // the name: whatever an earlier "*" could have taken beyond that, the last
  // one can take as well, so going back further never finds a match that this
  // misses. That keeps the work to one pass over the name per "*" at most.
  constexpr size_t None = std::string_view::npos;
  size_t p = 0, n = 0;
  size_t starAt = None;  // the pattern index just after the last "*"
  size_t starTook = 0;   // where in the name the bytes that "*" takes end
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = ++p;
      starTook = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += utf8 ? CharacterLength(name, n) : 1;
    } else if (p < pattern.size() && SameByte(pattern[p], name[n])) {
      ++p;
      ++n;
    } else if (starAt != None) {
      p = starAt;
      starTook += utf8 ? CharacterLength(name, starTook) : 1;
      n = starTook;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) { return Matches(pattern, name, false); }

bool MatchesShownName(std::string_view pattern, std::string_view utf8Name) { return Matches(pattern, utf8Name, true); }

bool HasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool MemberNameMatches(std::string_view pattern, std::string_view memberName) {
  if (MatchesPattern(pattern, memberName)) return true;
  // A name of ASCII alone is shown as it is: nothing more to match.
  const bool plain =
      std::all_of(memberName.begin(), memberName.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !plain && MatchesShownName(pattern, Cp437ToUtf8(memberName));
}

}  // namespace kelpo
