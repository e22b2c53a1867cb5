// Test support: drives libkelpo in-process. Walks an archive the way the
// library's header shows, keeping every status and every byte the sinks got,
// so that a test can compare the whole walk with what it should have been.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kelpo/kelpo.h"
#include "support/arc_writer.h"

namespace kelpo {

// GoogleTest messages then name the outcome instead of printing a raw byte.
void PrintTo(Outcome outcome, std::ostream* os);
void PrintTo(const Status& status, std::ostream* os);
inline bool operator==(const Status& a, const Status& b) { return a.outcome == b.outcome && a.detail == b.detail; }

}  // namespace kelpo

// Hands out its bytes in reads of uneven size, some of one byte and some of
// a whole buffer, and cannot seek, as a pipe: the reader must then skip by
// reading, and no decoder may count on a read filling its buffer.
class UnevenPipeSource : public kelpo::ByteSource {
 public:
  explicit UnevenPipeSource(const Bytes& bytes) : bytes_(bytes) {}
  int Read(uint8_t* destination, size_t count, size_t& got) override;
  int Seek(uint64_t offset) override;
  bool KnownSize(uint64_t& size) override;

 private:
  const Bytes& bytes_;
  size_t position_ = 0;
  size_t reads_ = 0;
};

enum class WalkMode { Decode, Skip };

struct WalkedMember {
  kelpo::Status header;  // Ok, or TruncatedHeader with a method byte
  kelpo::MemberHeader fields;
  // The rest is left as it is in a walk that skips.
  kelpo::Status decoded;
  Bytes afterDecode;  // what the sink held when Decode returned
  Bytes bytes;        // what it held after FinishMember
  uint16_t memberCrc = 0;
  kelpo::Status finished;
};

struct ArchiveWalk {
  kelpo::Status opened;
  std::vector<WalkedMember> members;
  // The NextHeader status that ended the walk: EndOfArchive, MemberEndsEarly,
  // TruncatedHeader without a method byte, MissingMarker or ReadFailed.
  kelpo::Status end;
  // Set when the walk went on far longer than any archive can.
  bool stuck = false;
};

// Walks every member as the program does: a header cut short after its
// method byte is still a member, and each member is decoded and finished (or
// skipped) whatever Decode returned.
ArchiveWalk WalkArchive(kelpo::ArchiveReader& reader, kelpo::ByteSource& source,
                        WalkMode mode = WalkMode::Decode);
// The same from a MemorySource over `archive`, with a reader of its own.
ArchiveWalk WalkArchive(const Bytes& archive, WalkMode mode = WalkMode::Decode);

// What the library's own walk (kelpo::Walk) told of an archive whose every
// member it decoded into memory: each event in order, as words, each
// member's verdict and bytes, each stretch passed over, and the end.
struct ListenedWalk {
  std::vector<std::string> events;  // "met NAME", "ends NAME", "passed OFFSET LENGTH", "end"
  std::vector<kelpo::MemberResult> members;
  std::vector<Bytes> bytes;  // of each member in `members`
  std::vector<kelpo::Stretch> stretches;
  kelpo::ArchiveEnd end;
};
ListenedWalk ListenToWalk(const Bytes& archive, kelpo::WalkOptions options = {});

// A test name made of a description: its words run together, each with a
// capital, and everything but letters and digits dropped; an apostrophe
// does not end a word.
std::string TestNameOf(const std::string& description);
