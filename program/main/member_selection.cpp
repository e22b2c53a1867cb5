#include "program/main/member_selection.h"

#include "kelpo/members.h"

MemberSelection::MemberSelection(const ModernRun& run) : excluding_(run.exclude) {
  choosing_ = run.members;
  choosing_.insert(choosing_.end(), run.include.begin(), run.include.end());
  used_.assign(choosing_.size(), false);
}

bool MemberSelection::Selects(std::string_view name) {
  if (choosing_.empty() && excluding_.empty()) return true;
  bool chosen = choosing_.empty();
  // Every pattern is tried, not only up to the first that matches, so that
  // each one that finds a member counts as used.
  for (size_t i = 0; i < choosing_.size(); ++i) {
    if (kelpo::MemberNameMatches(choosing_[i], name)) {
      used_[i] = true;
      chosen = true;
    }
  }
  if (!chosen) return false;
  for (const std::string& pattern : excluding_) {
    if (kelpo::MemberNameMatches(pattern, name)) return false;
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
