#include "support/library_walk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kelpo {

void PrintTo(Outcome outcome, std::ostream* os) { *os << Describe(outcome); }

void PrintTo(const Status& status, std::ostream* os) {
  *os << Describe(status.outcome);
  if (status.detail != 0) *os << " (detail " << status.detail << ")";
}

}  // namespace kelpo

int UnevenPipeSource::Read(uint8_t* destination, size_t count, size_t& got) {
  // Read sizes that straddle every kind of edge: single bytes, odd sizes, a
  // whole buffer.
  static constexpr size_t Sizes[] = {1, 7, 2, 4093, 13, 53248, 3, 511};
  got = std::min({count, Sizes[reads_++ % std::size(Sizes)], bytes_.size() - position_});
  std::memcpy(destination, bytes_.data() + position_, got);
  position_ += got;
  return 0;
}

int UnevenPipeSource::Seek(uint64_t) { return ESPIPE; }

bool UnevenPipeSource::KnownSize(uint64_t&) { return false; }

ArchiveWalk WalkArchive(kelpo::ArchiveReader& reader, kelpo::ByteSource& source, WalkMode mode) {
  ArchiveWalk walk;
  walk.opened = reader.Open(source);
  if (!walk.opened.ok()) return walk;
  // Every header takes at least two bytes of the file, so a walk that goes
  // on longer than this is stuck.
  for (int guard = 0; guard < 1 << 20; ++guard) {
    WalkedMember m;
    m.header = reader.NextHeader(m.fields);
    bool member = m.header.ok() || (m.header.outcome == kelpo::Outcome::TruncatedHeader && m.fields.method != 0);
    if (!member) {
      walk.end = m.header;
      return walk;
    }
    if (mode == WalkMode::Skip) {
      m.finished = reader.SkipMember();
    } else {
      kelpo::MemorySink sink;
      m.decoded = reader.Decode(sink);
      // Copied before FinishMember, which may still add to the sink, so a test can tell the two
      // stages apart.
      m.afterDecode = sink.bytes;
      m.finished = reader.FinishMember();
      m.bytes = sink.bytes;
      m.memberCrc = reader.MemberCrc();
    }
    walk.members.push_back(std::move(m));
  }
  walk.stuck = true;
  return walk;
}

ArchiveWalk WalkArchive(const Bytes& archive, WalkMode mode) {
  kelpo::MemorySource source(archive);
  kelpo::ArchiveReader reader;
  if (!reader.Allocated()) return ArchiveWalk{{kelpo::Outcome::ReadFailed, ENOMEM}, {}, {}};
  return WalkArchive(reader, source, mode);
}

namespace {

class Listener : public kelpo::WalkListener {
 public:
  explicit Listener(ListenedWalk& walk) : walk_(walk) {}
  kelpo::MemberAnswer MemberMet(const kelpo::MemberFound& m) override {
    walk_.events.push_back("met " + std::string(m.header.Name()));
    sink_.bytes.clear();
    return kelpo::MemberAnswer::DecodeInto(sink_);
  }
  void MemberEnds(const kelpo::MemberResult& r) override {
    walk_.events.push_back("ends " + std::string(r.header.Name()));
    walk_.members.push_back(r);
    walk_.bytes.push_back(sink_.bytes);
  }
  void PassedOver(const kelpo::Stretch& s) override {
    walk_.events.push_back("passed " + std::to_string(s.offset) + " " + std::to_string(s.length));
    walk_.stretches.push_back(s);
  }
  void ArchiveEnds(const kelpo::ArchiveEnd&) override { walk_.events.push_back("end"); }

 private:
  ListenedWalk& walk_;
  kelpo::MemorySink sink_;
};

}  // namespace

ListenedWalk ListenToWalk(const Bytes& archive, kelpo::WalkOptions options) {
  ListenedWalk walk;
  kelpo::Walk library(options);
  Listener listener(walk);
  walk.end = library.Run(archive, listener);
  return walk;
}

std::string TestNameOf(const std::string& description) {
  std::string name;
  bool wordStart = true;
  for (unsigned char c : description) {
    // For example, "it's a CRC-16 file" gives ItsACRC16File: the apostrophe is dropped without
    // starting a word, while spaces and the hyphen start one.
    if (std::isalnum(c)) {
      name += wordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
      wordStart = false;
    } else if (c != '\'') {
      wordStart = true;
    }
  }
  return name;
}
