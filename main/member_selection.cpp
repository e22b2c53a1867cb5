#include "main/member_selection.h"

#include <algorithm>

#include "main/console_text.h"
#include "main/name_pattern.h"

MemberSelection::MemberSelection(const ModernRun& run) : excluding_(run.exclude) {
  choosing_ = run.members;
  choosing_.insert(choosing_.end(), run.include.begin(), run.include.end());
  used_.assign(choosing_.size(), false);
}

namespace {

// A pattern matches a name by its own bytes, or as it is shown: each byte
// read as code page 437, in UTF-8 (as the listing and JSON give it, and as
// its file is named).
bool MatchesName(const std::string& pattern, std::string_view name, const std::string& shown) {
  return MatchesPattern(pattern, name) || (!shown.empty() && MatchesShownName(pattern, shown));
}

}  // namespace

bool MemberSelection::Selects(std::string_view name) {
  if (choosing_.empty() && excluding_.empty()) return true;
  // A name of ASCII alone is shown as it is: nothing more to match.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string shown = plain ? std::string() : Cp437ToUtf8(name);
  bool chosen = choosing_.empty();
  // Every pattern is tried, not only up to the first that matches, so that
  // each one that finds a member counts as used.
  for (size_t i = 0; i < choosing_.size(); ++i) {
    if (MatchesName(choosing_[i], name, shown)) {
      used_[i] = true;
      chosen = true;
    }
  }
  if (!chosen) return false;
  for (const std::string& pattern : excluding_) {
    if (MatchesName(pattern, name, shown)) return false;
  }
  return true;
}

std::vector<std::string> MemberSelection::Unused() const {
  std::vector<std::string> unused;
  for (size_t i = 0; i < choosing_.size(); ++i) {
    if (!used_[i]) unused.push_back(choosing_[i]);
  }
  return unused;
}
