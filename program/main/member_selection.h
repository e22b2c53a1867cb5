// Which members a run selects: its MEMBER operands and -i patterns choose,
// its -x patterns leave out, and leaving out wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "program/main/command_line.h"

class MemberSelection {
 public:
  // The patterns of `run`: its MEMBER operands, then its -i patterns, and
  // its -x patterns.
  explicit MemberSelection(const ModernRun& run);

  // True when `name` is selected: it matches a MEMBER or -i pattern, or
  // there is none of either, and it matches no -x pattern. Every MEMBER and
  // -i pattern that matches is marked as used, even when an -x pattern then
  // leaves the member out: the user's pattern did find it.
  bool Selects(std::string_view name);

  // The MEMBER and -i patterns that have matched no name so far, in the
  // order given (MEMBER operands first); what the run reports at its end.
  std::vector<std::string> Unused() const;

  // Counts as used every pattern that `other`, a copy of this selection
  // that chose among other archives, has used.
  void TakeUsed(const MemberSelection& other) {
    for (size_t i = 0; i < used_.size() && i < other.used_.size(); ++i) used_[i] = used_[i] || other.used_[i];
  }

  // True when any pattern was given: a run that then selects nothing says
  // so rather than report on no member.
  bool Chooses() const { return !choosing_.empty() || !excluding_.empty(); }

 private:
  // The MEMBER operands, then the -i patterns.
  std::vector<std::string> choosing_;
  // used_[i] is true once choosing_[i] has matched a name.
  std::vector<bool> used_;
  std::vector<std::string> excluding_;
};
