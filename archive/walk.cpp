// The library's own walk over an archive: the chain of headers or the
// salvage walk, each member's verdict, whether the walk goes on, and how the
// archive ended, decided here for every caller.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "archive/header_bytes.h"
#include "kelpo/kelpo.h"

namespace kelpo {

namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

// The packed bytes a salvage walk may decode in all: members found inside
// other members' data overlap, and decoding each of them whole could make
// the walk quadratic.
uint64_t DecodeBudget(uint64_t extent) { return 4 * extent + MiB; }

std::string Number(uint64_t n) { return std::to_string(n); }

// Whether the walk can go on to the next header after a member gave
// `outcome`: as WalkGoesOn, but a member cut off by the end of the file lets
// the next header report the archive's end.
bool GoesOnAfterMember(Outcome outcome) { return outcome == Outcome::MemberEndsEarly || WalkGoesOn(outcome); }

// Fills in the fields a Status's detail stands for.
void TakeDetail(MemberResult& r, const Status& status) {
  switch (status.outcome) {
    case Outcome::ReadFailed:
    case Outcome::SeekFailed:
    case Outcome::WriteFailed:
      r.error = status.detail;
      break;
    case Outcome::BadCodeWidth:
      r.codeWidth = status.detail;
      break;
    case Outcome::LongerThanHeader:
    case Outcome::ShorterThanHeader:
      r.crcFailed = status.detail != 0;
      break;
    default:
      break;
  }
}

std::string ReasonOf(const MemberResult& r) {
  switch (r.outcome) {
    case Outcome::Ok:
      return {};
    case Outcome::CrcMismatch:
      return "its bytes do not match the CRC stored with them";
    case Outcome::MemberEndsEarly:
      return "the file ends inside its data";
    case Outcome::BadCodeWidth:
      if (r.codeWidth < 0) return "packed with no code width; method 8 uses 12";
      return "packed with " + Number(static_cast<uint64_t>(r.codeWidth)) + "-bit codes; method 8 uses 12";
    case Outcome::UnknownMethod:
      return "method " + Number(r.header.method) + " is one this version cannot unpack";
    default:
      return Describe(r.outcome);
  }
}

}  // namespace

class WalkState {
 public:
  explicit WalkState(WalkOptions options) : options_(options) {
    own_.emplace(ReaderOptions{options.threads});
    reader_ = &*own_;
  }
  WalkState(ArchiveReader& reader, WalkOptions options) : options_(options), reader_(&reader) {}

  bool Allocated() const { return reader_->Allocated(); }

  ArchiveEnd Run(ByteSource& source, WalkListener& listener) {
    listener_ = &listener;
    ArchiveEnd end;
    if (!Allocated()) {
      end.how = ArchiveEnd::How::Damaged;
      end.outcome = Outcome::OutOfOrder;
      end.reason = "not enough memory to begin";
      listener.ArchiveEnds(end);
      return end;
    }
    uint64_t size = UINT64_MAX;
    if (!source.KnownSize(size)) size = UINT64_MAX;
    carryFrom_ = UINT64_MAX;
    carryKnownAt_ = 0;
    listener.ArchiveBegins(size);
    if (options_.salvage) {
      Salvaging(source, end);
    } else {
      Chain(source, end);
    }
    listener.ArchiveEnds(end);
    return end;
  }

 private:
  // Decodes the member whose header was just read into `sink` and judges
  // it. `salvaging`: the walk placed the member itself, and a squeezed
  // member may rightly claim more than the file holds. `carry`: whether its
  // first bytes repeat the last literal of a member the walk does not know.
  MemberResult DecodeMember(const MemberHeader& h, Sink& sink, uint64_t extent, bool salvaging, CarryDepends carry);
  void Chain(ByteSource& source, ArchiveEnd& end);
  void Salvaging(ByteSource& source, ArchiveEnd& end);
  // The member's answer acted upon; false when the walk ends with it.
  bool Handle(const MemberFound& found, uint64_t extent, ArchiveEnd& end, Salvage* salvage);
  // The member `h` was skipped or decoded: the carry now comes from it when
  // its data goes through RLE-90.
  void PassedThrough(const MemberHeader& h) {
    if (header_bytes::UsesRle(h.method) && h.packedSize > 0) carryFrom_ = h.offset;
  }
  // Fills in where the carry into the member comes from.
  void Place(MemberFound& found) const {
    found.carryFrom = carryFrom_;
    found.carryKnownAt = carryKnownAt_;
  }

  WalkOptions options_;
  std::optional<ArchiveReader> own_;
  ArchiveReader* reader_;
  WalkListener* listener_ = nullptr;
  // Salvage: the member last handled came out sound, which tells salvage
  // whether to trust its packed size; and the packed bytes decoded so far.
  bool lastSound_ = false;
  uint64_t spent_ = 0;
  // See MemberFound::carryFrom and carryKnownAt.
  uint64_t carryFrom_ = UINT64_MAX;
  uint64_t carryKnownAt_ = 0;

 public:
  MemberResult DecodeAlone(ByteSource& source, const MemberFound& member, Sink& sink);
};

namespace {

// A member's verdict once Decode (or the pulls) gave `decoded` and
// FinishMember gave `finished`, the reader then past it. `salvaging`: the
// walk placed the member itself, and a squeezed member may rightly claim
// more than the file holds. `carry`: whether its first bytes repeat the
// last literal of a member the walk does not know.
MemberResult Judge(ArchiveReader& reader, const MemberHeader& h, const Status& decoded, const Status& finished,
                   uint64_t extent, bool salvaging, CarryDepends carry) {
  MemberResult r;
  r.header = h;
  r.end = std::min<uint64_t>(h.offset + h.Size() + h.packedSize, extent);
  r.crc = reader.MemberCrc();
  r.cutShort = reader.MemberCutShort();
  r.outcome = decoded.outcome;
  TakeDetail(r, decoded);
  r.walkGoesOn = GoesOnAfterMember(decoded.outcome);
  // A member whose data the end of the file cut off is damaged, whatever
  // its CRC says.
  const bool toItsEnd = decoded.ok() || decoded.outcome == Outcome::CrcMismatch ||
                        decoded.outcome == Outcome::ShorterThanHeader;
  if (!salvaging && r.cutShort && toItsEnd) r.outcome = Outcome::MemberEndsEarly;
  r.verdict = r.outcome == Outcome::Ok            ? Verdict::Ok
              : r.outcome == Outcome::CrcMismatch ? Verdict::Crc
                                                  : Verdict::Damaged;
  r.reason = ReasonOf(r);
  // A member whose first bytes repeat the last literal of a member the walk
  // does not know is a guess, whatever its CRC says.
  if (carry != CarryDepends::No && (r.outcome == Outcome::Ok || r.outcome == Outcome::CrcMismatch)) {
    r.carry = carry;
    r.verdict = Verdict::Damaged;
    r.reason = carry == CarryDepends::Yes
                   ? "it depends on the member before it"
                   : "it may depend on the member before it; salvage has decoded too much to tell";
  }
  // A write of the held bytes that failed after a sound decode; a failed
  // decode said what it had to already.
  if (!finished.ok() && decoded.outcome != Outcome::WriteFailed) {
    if (!GoesOnAfterMember(finished.outcome)) r.walkGoesOn = false;
    if (r.verdict == Verdict::Ok) {
      r.verdict = Verdict::Damaged;
      r.outcome = finished.outcome;
      TakeDetail(r, finished);
      r.reason = Describe(finished.outcome);
    }
  }
  return r;
}

// The verdict of a member whose method this version cannot unpack, which
// is skipped.
MemberResult Unsupported(ArchiveReader& reader, const MemberHeader& h, uint64_t extent) {
  MemberResult r;
  r.header = h;
  r.end = std::min<uint64_t>(h.offset + h.Size() + h.packedSize, extent);
  r.verdict = Verdict::Unsupported;
  r.outcome = Outcome::UnknownMethod;
  r.reason = ReasonOf(r);
  Status skipped = reader.SkipMember();
  r.walkGoesOn = skipped.ok() || GoesOnAfterMember(skipped.outcome);
  r.cutShort = reader.MemberCutShort();
  return r;
}

// Puts `reader` at `member`, as an earlier walk of `source` met it, with
// the carry into it that walk gives it: from the member the carry comes
// from, or, when that one holds no literal, by a walk of the chain from
// where the carry was last known, which passes the carry on as a whole walk
// does.
Status PlaceAt(ArchiveReader& reader, ByteSource& source, const MemberFound& member) {
  bool carryKnown = true;
  Status placed = reader.OpenMember(source, member.header, member.carryFrom, carryKnown);
  if (!placed.ok() || carryKnown) return placed;
  placed = reader.OpenMember(source, MemberHeader{}, UINT64_MAX, carryKnown);
  if (placed.ok()) placed = reader.MoveTo(member.carryKnownAt);
  MemberHeader header;
  while (placed.ok() && (placed = reader.NextHeader(header)).ok()) {
    if (header.offset >= member.header.offset) break;
    placed = reader.SkipMember();
  }
  if (placed.ok() && header.offset == member.header.offset) {
    // The walk met the member's header as it stands in the file; the
    // earlier walk's header is the one judged (a damaged marker reads so).
    return placed;
  }
  // The chain does not lead to it (salvage placed it past damage): the
  // member before it is the best the file tells.
  return reader.OpenMember(source, member.header, member.carryFrom, carryKnown);
}

// The verdict of a member that could not be read again.
MemberResult Unplaced(const MemberFound& member, const Status& status, uint64_t extent) {
  const MemberHeader& h = member.header;
  MemberResult r;
  r.header = h;
  r.end = std::min<uint64_t>(h.offset + h.Size() + h.packedSize, extent);
  r.verdict = Verdict::Damaged;
  r.outcome = status.outcome;
  TakeDetail(r, status);
  r.reason = Describe(status.outcome);
  r.walkGoesOn = false;
  return r;
}

}  // namespace

MemberResult WalkState::DecodeMember(const MemberHeader& h, Sink& sink, uint64_t extent, bool salvaging,
                                     CarryDepends carry) {
  if (h.method > 9) return Unsupported(*reader_, h, extent);
  const Status decoded = reader_->Decode(sink);
  // The bytes still held go to the sink now: when the verdict is told, the
  // sink has every byte it will get.
  const Status finished = reader_->FinishMember();
  return Judge(*reader_, h, decoded, finished, extent, salvaging, carry);
}

bool WalkState::Handle(const MemberFound& found, uint64_t extent, ArchiveEnd& end, Salvage* salvage) {
  const MemberHeader& h = found.header;
  lastSound_ = false;
  MemberAnswer answer = listener_->MemberMet(found);
  if (answer.action == MemberAnswer::Action::Stop || (answer.action == MemberAnswer::Action::Decode && !answer.sink)) {
    end.how = ArchiveEnd::How::Stopped;
    end.outcome = Outcome::Ok;
    end.offset = h.offset;
    return false;
  }
  if (answer.action == MemberAnswer::Action::Skip) {
    Status skipped = reader_->SkipMember();
    PassedThrough(h);
    if (skipped.ok() || GoesOnAfterMember(skipped.outcome)) return true;
    end.how = ArchiveEnd::How::Damaged;
    end.outcome = skipped.outcome;
    end.error = skipped.detail;
    end.reason = Describe(skipped.outcome);
    end.offset = h.offset;
    end.damageMet = true;
    return false;
  }
  if (salvage != nullptr) {
    const uint64_t claimed = std::min<uint64_t>(h.packedSize, extent - std::min(extent, h.offset));
    if (spent_ + claimed > DecodeBudget(extent)) {
      MemberResult r;
      r.header = h;
      r.verdict = Verdict::Damaged;
      r.overBudget = true;
      r.reason = "not decoded: it overlaps members already decoded further than salvage allows";
      r.end = std::min<uint64_t>(h.offset + h.Size() + h.packedSize, extent);
      end.damageMet = true;
      listener_->MemberEnds(r);
      return true;
    }
    spent_ += claimed;
  }
  MemberResult r = DecodeMember(h, *answer.sink, extent, salvage != nullptr, found.carry);
  PassedThrough(h);
  lastSound_ = r.verdict == Verdict::Ok;
  listener_->MemberEnds(r);
  if (r.walkGoesOn) return true;
  end.how = ArchiveEnd::How::Damaged;
  end.outcome = r.outcome;
  end.error = r.error;
  end.reason = r.reason;
  end.offset = h.offset;
  end.damageMet = true;
  return false;
}

void WalkState::Chain(ByteSource& source, ArchiveEnd& end) {
  uint64_t size = UINT64_MAX;
  if (!source.KnownSize(size)) size = UINT64_MAX;
  if (Status opened = reader_->Open(source); !opened.ok()) {
    end.how = ArchiveEnd::How::Damaged;
    end.outcome = opened.outcome;
    end.error = opened.detail;
    end.reason = Describe(opened.outcome);
    end.damageMet = true;
    return;
  }
  MemberHeader header;
  for (;;) {
    Status status = reader_->NextHeader(header);
    if (status.ok()) {
      MemberFound found;
      found.header = header;
      found.index = end.members++;
      Place(found);
      if (!Handle(found, size, end, nullptr)) return;
      continue;
    }
    end.outcome = status.outcome;
    end.offset = header.offset;
    end.header = header;
    const std::string where = Number(header.offset);
    const bool atStart = header.offset == 0 && end.members == 0;
    switch (status.outcome) {
      case Outcome::EndOfArchive:
        if (reader_->EndMarkerSeen()) {
          end.how = ArchiveEnd::How::Marker;
        } else if (atStart) {
          end.how = ArchiveEnd::How::NotAnArchive;
          end.reason = "not an ARC archive: it holds no member header";
        } else {
          end.how = ArchiveEnd::How::EndOfFile;
        }
        break;
      case Outcome::TruncatedHeader:
        // A lone marker is the end marker cut short.
        if (header.method == 0) {
          end.how = ArchiveEnd::How::EndOfFile;
        } else {
          end.how = ArchiveEnd::How::Damaged;
          end.reason = "the file ends inside the member header at offset " + where;
        }
        break;
      case Outcome::MemberEndsEarly:
        end.how = ArchiveEnd::How::Damaged;
        end.reason = "the file ends inside the data of the last member";
        break;
      case Outcome::MissingMarker:
        if (atStart) {
          end.how = ArchiveEnd::How::NotAnArchive;
          end.reason = "not an ARC archive: no member header at its start";
        } else {
          end.how = ArchiveEnd::How::Damaged;
          end.reason = "no member header at offset " + where + "; the rest of the file cannot be trusted";
        }
        break;
      default:
        end.how = ArchiveEnd::How::Damaged;
        end.error = status.detail;
        end.reason = Describe(status.outcome);
        break;
    }
    end.damageMet = end.how == ArchiveEnd::How::Damaged || end.how == ArchiveEnd::How::NotAnArchive;
    return;
  }
}

void WalkState::Salvaging(ByteSource& source, ArchiveEnd& end) {
  using Step = Salvage::Step;
  Salvage salvage(source, options_.salvageWindow != 0 ? options_.salvageWindow : Salvage::DefaultWindow);
  // A failed first read is the salvage's too, and reported below.
  reader_->Open(salvage.Source());
  spent_ = 0;
  bool found = false;
  bool stopped = false;
  uint64_t lastStretchEnd = UINT64_MAX;
  end.how = ArchiveEnd::How::EndOfFile;
  for (;;) {
    Step step = salvage.Next();
    if (step.kind == Step::Kind::End) {
      if (step.endMarker) end.how = ArchiveEnd::How::Marker;
      break;
    }
    if (step.kind == Step::Kind::PassedOver) {
      end.damageMet = end.damageMet || !step.beforeFirst;
      lastStretchEnd = step.offset + step.length;
      listener_->PassedOver(Stretch{step.offset, step.length, step.beforeFirst});
      continue;
    }
    MemberHeader header;
    Status read = reader_->MoveTo(step.offset);
    if (read.ok()) read = reader_->NextHeader(header);
    if (!read.ok()) {
      // Salvage vouched for the header: only a failed read keeps it away.
      if (salvage.Failure().ok()) {
        end.how = ArchiveEnd::How::Damaged;
        end.outcome = read.outcome;
        end.error = read.detail;
        end.reason = Describe(read.outcome);
        end.offset = step.offset;
        end.damageMet = true;
        stopped = true;
      }
      break;
    }
    found = true;
    // A member found by a search follows no member the walk knows of.
    if (step.searched) {
      reader_->ResetCarry();
      carryFrom_ = UINT64_MAX;
      carryKnownAt_ = header.offset;
    }
    end.damageMet = end.damageMet || step.markerDamaged || step.overlap > 0;
    MemberFound met;
    met.header = header;
    met.searched = step.searched;
    met.markerDamaged = step.markerDamaged;
    met.overlap = step.overlap;
    met.index = end.members++;
    Place(met);
    if (step.searched) {
      switch (salvage.CarryOf(header.offset)) {
        case Salvage::Carry::Independent:
          break;
        case Salvage::Carry::Depends:
          met.carry = CarryDepends::Yes;
          break;
        case Salvage::Carry::Unknown:
          met.carry = CarryDepends::Unknown;
          break;
      }
    }
    if (!Handle(met, salvage.Extent(), end, &salvage)) {
      stopped = true;
      break;
    }
    // Where the walk goes on: the chain of a sound member's packed size, or
    // a search after its header when the chain leads nowhere.
    salvage.MemberDone(lastSound_);
  }
  if (!salvage.Failure().ok()) {
    // Every answer of salvage since has been as though the file ended there.
    const bool listenerStop = stopped && end.how == ArchiveEnd::How::Stopped;
    if (!listenerStop) {
      end.how = ArchiveEnd::How::Damaged;
      end.outcome = salvage.Failure().outcome;
      end.error = salvage.Failure().detail;
      end.reason = Describe(salvage.Failure().outcome);
      end.damageMet = true;
    }
    return;
  }
  if (stopped) return;
  end.outcome = Outcome::EndOfArchive;
  if (!found) {
    end.how = ArchiveEnd::How::NotAnArchive;
    end.reason = "not an ARC archive: salvage found no member in it";
    end.damageMet = true;
  } else if (end.how == ArchiveEnd::How::EndOfFile && lastStretchEnd == salvage.Size()) {
    end.how = ArchiveEnd::How::Damaged;
    end.reason = "the file ends in a stretch that holds no member";
    end.damageMet = true;
  }
}

MemberResult WalkState::DecodeAlone(ByteSource& source, const MemberFound& member, Sink& sink) {
  const MemberHeader& h = member.header;
  uint64_t extent = UINT64_MAX;
  if (!source.KnownSize(extent)) extent = UINT64_MAX;
  Status placed = PlaceAt(*reader_, source, member);
  if (!placed.ok()) return Unplaced(member, placed, extent);
  return DecodeMember(h, sink, extent, options_.salvage, member.carry);
}

Walk::Walk(WalkOptions options) : state_(new WalkState(options)) {}

Walk::Walk(ArchiveReader& reader, WalkOptions options) : state_(new WalkState(reader, options)) {}

Walk::~Walk() { delete state_; }

bool Walk::Allocated() const { return state_->Allocated(); }

ArchiveEnd Walk::Run(ByteSource& source, WalkListener& listener) { return state_->Run(source, listener); }

ArchiveEnd Walk::Run(std::string_view bytes, WalkListener& listener) {
  MemorySource source(bytes);
  return state_->Run(source, listener);
}

MemberResult Walk::Decode(ByteSource& source, const MemberFound& member, Sink& sink) {
  if (!state_->Allocated()) {
    MemberResult r;
    r.header = member.header;
    r.verdict = Verdict::Damaged;
    r.outcome = Outcome::OutOfOrder;
    r.reason = "not enough memory to begin";
    r.walkGoesOn = false;
    return r;
  }
  return state_->DecodeAlone(source, member, sink);
}

// The member being read: the reader that pulls it, and its verdict once
// all of it is out.
struct MemberReader::Held {
  explicit Held(WalkOptions o) : options(o), reader(ReaderOptions{}), walk(reader, o) {}
  WalkOptions options;
  ArchiveReader reader;
  // Finds members by name or index, with the reader above.
  Walk walk;
  MemberFound member;
  uint64_t extent = UINT64_MAX;
  MemberResult result;
  // Open gave Ok, and the member's bytes are still coming.
  bool pulling = false;
};

namespace {

// Stops at the first member that `wanted` picks, before anything is done
// with it, which leaves a chain walk's reader at its data. A salvage walk
// decodes the members before it, since where it goes on depends on whether
// each was sound: so it meets the members a whole walk meets.
template <class Wanted>
class FindMember : public WalkListener {
 public:
  FindMember(Wanted wanted, bool salvage) : wanted_(wanted), salvage_(salvage) {}
  MemberAnswer MemberMet(const MemberFound& member) override {
    if (wanted_(member)) {
      found = member;
      return MemberAnswer::Stop();
    }
    return salvage_ ? MemberAnswer::DecodeInto(nowhere_) : MemberAnswer::Skip();
  }
  std::optional<MemberFound> found;

 private:
  Wanted wanted_;
  bool salvage_;
  CrcOnlySink nowhere_;
};

}  // namespace

MemberReader::MemberReader(WalkOptions options) : held_(new Held(options)) {}

MemberReader::~MemberReader() { delete held_; }

template <class Wanted>
Status MemberReader::Find(ByteSource& source, Wanted wanted, MemberHeader& header) {
  header = MemberHeader{};
  Held& h = *held_;
  h.pulling = false;
  h.result = MemberResult{};
  if (!h.walk.Allocated()) return {Outcome::OutOfOrder};
  FindMember<Wanted> find(wanted, h.options.salvage);
  ArchiveEnd end = h.walk.Run(source, find);
  if (!find.found) {
    if (end.how == ArchiveEnd::How::Marker || end.how == ArchiveEnd::How::EndOfFile) return {Outcome::EndOfArchive};
    return {end.outcome, end.error};
  }
  header = find.found->header;
  // A chain walk stopped with its reader at the member's data; a salvage
  // walk's reader read through the salvage, which is gone.
  if (h.options.salvage) return Open(source, *find.found);
  return Begin(source, *find.found);
}

Status MemberReader::Open(ByteSource& source, std::string_view name, MemberHeader& header) {
  return Find(source, [name](const MemberFound& m) { return m.header.Name() == name; }, header);
}

Status MemberReader::Open(ByteSource& source, uint32_t index, MemberHeader& header) {
  return Find(source, [index](const MemberFound& m) { return m.index == index; }, header);
}

Status MemberReader::Open(ByteSource& source, const MemberFound& member) {
  Held& h = *held_;
  h.pulling = false;
  h.result = MemberResult{};
  if (!h.reader.Allocated()) return {Outcome::OutOfOrder};
  Status placed = PlaceAt(h.reader, source, member);
  if (!placed.ok()) {
    uint64_t extent = UINT64_MAX;
    if (!source.KnownSize(extent)) extent = UINT64_MAX;
    h.result = Unplaced(member, placed, extent);
    return placed;
  }
  return Begin(source, member);
}

Status MemberReader::Begin(ByteSource& source, const MemberFound& member) {
  Held& h = *held_;
  h.member = member;
  if (!source.KnownSize(h.extent)) h.extent = UINT64_MAX;
  if (member.header.method > 9) {
    // Nothing to pull: its verdict is had at once.
    h.result = Unsupported(h.reader, member.header, h.extent);
    return {};
  }
  h.pulling = true;
  return {};
}

size_t MemberReader::Read(uint8_t* buffer, size_t count) {
  Held& h = *held_;
  if (!h.pulling || count == 0) return 0;
  size_t got = 0;
  Status pulled = h.reader.Pull(buffer, count, got);
  if (got > 0) return got;
  // All of it is out: the member is finished and judged as the walk does.
  h.pulling = false;
  const Status finished = h.reader.FinishMember();
  h.result = Judge(h.reader, h.member.header, pulled, finished, h.extent, h.options.salvage, h.member.carry);
  return 0;
}

const MemberResult& MemberReader::Result() const { return held_->result; }

bool MemberReader::Done() const { return !held_->pulling; }

}  // namespace kelpo
