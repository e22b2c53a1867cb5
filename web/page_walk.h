// The page's walk over an archive held whole in memory: every member
// decoded and checked against its CRC, as `kelpo -t` does, with the bytes of
// each handed on. Built for the page (kelpo.wasm) and natively, for the
// time the page's test compares the browser with; it uses only the public
// header of the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kelpo/kelpo.h"

namespace page {

using kelpo::Verdict;

struct MemberReport {
  kelpo::MemberHeader header;
  Verdict verdict = Verdict::Ok;
  // Why a member that is not sound is not, in plain words; empty when it is.
  std::string reason;
  // The decoded bytes, as far as the member decoded; null when it was not
  // decoded at all (a method above 9).
  const std::string* bytes = nullptr;
  // Where the member's header and packed data end in the file, at most at
  // the file's end.
  uint64_t end = 0;
};

class WalkListener {
 public:
  virtual ~WalkListener() = default;
  virtual void Member(const MemberReport& member) = 0;
  // A stretch that salvage passed over; `stub` when it stands before the
  // first member found (a self-extracting program, not damage).
  virtual void PassedOver(uint64_t offset, uint64_t length, bool stub) = 0;
  // Something the walk could not do, in plain words.
  virtual void Problem(const std::string& text) = 0;
  // How many of the file's bytes the walk has dealt with so far.
  virtual void Progress(uint64_t position) = 0;
};

struct WalkEnd {
  // How the archive ended: "marker", "end-of-file" or "damaged".
  std::string end;
  // Why it ended early, in plain words; empty when it did not.
  std::string error;
};

// Walks `archive`, following the chain of member headers, or with `salvage`
// finding members after damage and behind a stub, as `kelpo -t -s` does.
WalkEnd Walk(std::string_view archive, bool salvage, WalkListener& listener);

}  // namespace page
