// The engine's tap on the members it decodes, which the nested walk is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kelpo/kelpo.h"

// Sees the bytes of the selected members as the engine decodes them, and is
// told of each once it is done: the run's way into archives inside archives
// (program/main/nested_walk.h), kept out of the engine's own loop.
class MemberTap {
 public:
  virtual ~MemberTap() = default;
  // Before a selected member is decoded: a sink that gets its bytes too, or
  // null. A listing, which decodes nothing, decodes a member into the sink
  // given for it alone and says nothing of how that went.
  virtual kelpo::Sink* Tap(const kelpo::MemberHeader& header) = 0;
  // Once the member decoded into Tap's sink has its verdict (when extracted,
  // once its file is closed: made as `fileName` in `directory`, shown as
  // `path`; else -1 and empty names).
  virtual void Tapped(const kelpo::MemberHeader& header, kelpo::Verdict verdict, int directory,
                      const std::string& fileName, const std::string& path) = 0;
};

// A member's bytes to its own sink and to the tap's, whose failures are the
// tap's own business: only the member's own sink can fail the member.
class TeeSink : public kelpo::Sink {
 public:
  TeeSink(kelpo::Sink& own, kelpo::Sink& tap) : own_(own), tap_(tap) {}
  int Write(const uint8_t* bytes, size_t count) override {
    tap_.Write(bytes, count);
    return own_.Write(bytes, count);
  }

 private:
  kelpo::Sink& own_;
  kelpo::Sink& tap_;
};
