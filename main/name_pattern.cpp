#include "main/name_pattern.h"

#include <cstddef>

namespace {

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameByte(char patternByte, char nameByte) { return FoldCase(patternByte) == FoldCase(nameByte); }

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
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
    } else if (p < pattern.size() && (pattern[p] == '?' || SameByte(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starAt != None) {
      p = starAt;
      n = ++starTook;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool HasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }
