// The library's own walk over an archive: the chain of headers or the
// salvage walk, each member's verdict, whether the walk goes on, and how the
// archive ended, decided here for every caller.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/archive/header_bytes.h"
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

// A header such as archivers write: a method this version knows and a name
// of no control bytes; not bytes that merely parse as one, such as a run of
// 0x1A.
bool LooksLikeAMember(const MemberHeader& header) {
  const std::string_view name = header.Name();
  return header.method >= 1 && header.method <= 9 && !name.empty() &&
         std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Decoded to the end of its data, whatever the CRC or the header's size
// says: what the end of the file may yet have cut off.
bool ToItsEnd(Outcome outcome) {
  return outcome == Outcome::Ok || outcome == Outcome::CrcMismatch || outcome == Outcome::ShorterThanHeader;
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
  void Stop() { stopAsked_ = true; }

  ArchiveEnd Run(ByteSource& source, WalkListener& listener) {
    listener_ = &listener;
    stopAsked_ = false;
    ArchiveEnd end;
    if (!Allocated()) {
      end.how = ArchiveEnd::How::Damaged;
      end.outcome = Outcome::OutOfOrder;
      end.reason = "not enough memory to begin";
      end.at = ArchiveEnd::At::Start;
      listener.ArchiveEnds(end);
      return end;
    }
    uint64_t size = UINT64_MAX;
    if (!source.KnownSize(size)) size = UINT64_MAX;
    carryFrom_ = UINT64_MAX;
    carryKnownAt_ = 0;
    listener.ArchiveBegins(size);
    if (stopAsked_) {
      StoppedAt(end, MemberHeader{}, ArchiveEnd::At::Start);
    } else if (options_.salvage) {
      Salvaging(source, end);
    } else {
      Chain(source, end);
    }
    listener.ArchiveEnds(end);
    return end;
  }

 private:
  // Decodes the member whose header was just read into `sink` and judges
  // it. `judgeCutShort`: a member whose data the end of the file cuts off is
  // damaged (not where the walk placed the member itself: a squeezed member
  // may rightly claim more than the file holds). `carry`: whether its first
  // bytes repeat the last literal of a member the walk does not know.
  MemberResult DecodeMember(const MemberHeader& h, Sink& sink, uint64_t extent, bool judgeCutShort,
                            CarryDepends carry);
  void Chain(ByteSource& source, ArchiveEnd& end);
  // Follows the chain of headers from where the reader stands.
  void ChainFrom(uint64_t size, bool judgeCutShort, ArchiveEnd& end);
  void Salvaging(ByteSource& source, ArchiveEnd& end);
  // The member's answer acted upon; false when the walk ends with it.
  bool Handle(const MemberFound& found, uint64_t extent, bool judgeCutShort, ArchiveEnd& end, Salvage* salvage);
  // The walk ends as the listener asked, at `header`.
  static void StoppedAt(ArchiveEnd& end, const MemberHeader& header, ArchiveEnd::At at) {
    end.how = ArchiveEnd::How::Stopped;
    end.outcome = Outcome::Ok;
    end.offset = header.offset;
    end.header = header;
    end.at = at;
  }
  // The walk ends with the member at `h`, whose `outcome` leaves nothing to
  // walk on from.
  static void DamagedAt(ArchiveEnd& end, const MemberHeader& h, Outcome outcome, int error, std::string reason) {
    end.how = ArchiveEnd::How::Damaged;
    end.outcome = outcome;
    end.error = error;
    end.reason = std::move(reason);
    end.offset = h.offset;
    end.header = h;
    end.at = ArchiveEnd::At::Member;
    end.damageMet = true;
  }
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
  // Set by Stop during a listener's call of this Run.
  bool stopAsked_ = false;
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
// FinishMember gave `finished`, the reader then past it. `judgeCutShort`: a
// member whose data the end of the file cut off is damaged (not where the
// walk placed the member itself: a squeezed member may rightly claim more
// than the file holds). `carry`: whether its first bytes repeat the last
// literal of a member the walk does not know.
MemberResult Judge(ArchiveReader& reader, const MemberHeader& h, const Status& decoded, const Status& finished,
                   uint64_t extent, bool judgeCutShort, CarryDepends carry) {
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
  if (judgeCutShort && r.cutShort && ToItsEnd(decoded.outcome)) r.outcome = Outcome::MemberEndsEarly;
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
  // A write of the held bytes, or a skip of the rest, that failed; after a
  // failed write the decode said what it had to already.
  if (!finished.ok() && decoded.outcome != Outcome::WriteFailed) {
    r.finishOutcome = finished.outcome;
    r.finishError = finished.detail;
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
  r.finishOutcome = skipped.outcome;
  r.finishError = skipped.ok() ? 0 : skipped.detail;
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

MemberResult WalkState::DecodeMember(const MemberHeader& h, Sink& sink, uint64_t extent, bool judgeCutShort,
                                     CarryDepends carry) {
  if (h.method > 9) return Unsupported(*reader_, h, extent);
  const Status decoded = reader_->Decode(sink);
  if (options_.stopAtFailure && !ToItsEnd(decoded.outcome) && decoded.outcome != Outcome::LongerThanHeader) {
    // Given up on here: the part block the decoder stopped in never reaches
    // the sink, and the rest of the member is not read.
    reader_->DropHeldBytes();
    MemberResult r;
    r.header = h;
    r.end = std::min<uint64_t>(h.offset + h.Size() + h.packedSize, extent);
    r.crc = reader_->MemberCrc();
    r.cutShort = reader_->MemberCutShort();
    r.outcome = decoded.outcome;
    TakeDetail(r, decoded);
    r.verdict = Verdict::Damaged;
    r.reason = ReasonOf(r);
    r.walkGoesOn = false;
    return r;
  }
  // The bytes still held go to the sink now: when the verdict is told, the
  // sink has every byte it will get.
  const Status finished = reader_->FinishMember();
  return Judge(*reader_, h, decoded, finished, extent, judgeCutShort, carry);
}

bool WalkState::Handle(const MemberFound& found, uint64_t extent, bool judgeCutShort, ArchiveEnd& end,
                       Salvage* salvage) {
  const MemberHeader& h = found.header;
  lastSound_ = false;
  MemberAnswer answer = listener_->MemberMet(found);
  if (answer.action == MemberAnswer::Action::Stop || (answer.action == MemberAnswer::Action::Decode && !answer.sink)) {
    StoppedAt(end, h, ArchiveEnd::At::Header);
    return false;
  }
  if (answer.action == MemberAnswer::Action::Skip) {
    Status skipped = reader_->SkipMember();
    PassedThrough(h);
    if (!skipped.ok() && !GoesOnAfterMember(skipped.outcome)) {
      DamagedAt(end, h, skipped.outcome, skipped.detail, Describe(skipped.outcome));
      return false;
    }
  } else if (found.overBudget) {
    MemberResult r;
    r.header = h;
    r.verdict = Verdict::Damaged;
    r.overBudget = true;
    r.reason = "not decoded: it overlaps members already decoded further than salvage allows";
    r.end = std::min<uint64_t>(h.offset + h.Size() + h.packedSize, extent);
    end.damageMet = true;
    listener_->MemberEnds(r);
  } else {
    if (salvage != nullptr) spent_ += std::min<uint64_t>(h.packedSize, extent - std::min(extent, h.offset));
    MemberResult r = DecodeMember(h, *answer.sink, extent, judgeCutShort, found.carry);
    PassedThrough(h);
    lastSound_ = r.verdict == Verdict::Ok;
    listener_->MemberEnds(r);
    if (!r.walkGoesOn) {
      DamagedAt(end, h, r.outcome, r.error, r.reason);
      return false;
    }
  }
  if (stopAsked_) {
    StoppedAt(end, h, ArchiveEnd::At::Member);
    return false;
  }
  return true;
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
    end.at = ArchiveEnd::At::Start;
    return;
  }
  ChainFrom(size, options_.cutShortIsDamage, end);
}

void WalkState::ChainFrom(uint64_t size, bool judgeCutShort, ArchiveEnd& end) {
  MemberHeader header;
  for (;;) {
    Status status = reader_->NextHeader(header);
    if (status.ok()) {
      MemberFound found;
      found.header = header;
      found.index = end.members++;
      found.unsupported = header.method > 9;
      found.buffered = reader_->MemberBuffered();
      found.cutShortIsDamage = judgeCutShort;
      Place(found);
      if (!Handle(found, size, judgeCutShort, end, nullptr)) return;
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
  bool passedOver = false;
  uint64_t lastStretchEnd = UINT64_MAX;
  // What stands before the first member (a self-extracting program's stub)
  // is told once a member is found behind it, or at the end when none is:
  // where the file starts with a member header after all, the chain walk
  // below tells it better, and it is no stretch.
  std::vector<Stretch> beforeFirst;
  auto tellBeforeFirst = [&] {
    for (const Stretch& s : beforeFirst) listener_->PassedOver(s);
    beforeFirst.clear();
  };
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
      passedOver = true;
      const Stretch stretch{step.offset, step.length, step.beforeFirst};
      if (step.beforeFirst && !found) {
        beforeFirst.push_back(stretch);
        continue;
      }
      listener_->PassedOver(stretch);
      if (stopAsked_) {
        StoppedAt(end, MemberHeader{}, ArchiveEnd::At::Header);
        end.offset = step.offset + step.length;
        stopped = true;
        break;
      }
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
    tellBeforeFirst();
    if (stopAsked_) {
      StoppedAt(end, header, ArchiveEnd::At::Header);
      stopped = true;
      break;
    }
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
    met.unsupported = header.method > 9;
    met.buffered = reader_->MemberBuffered();
    Place(met);
    // Members found inside other members' data overlap, and decoding each
    // of them whole could make the walk quadratic.
    const uint64_t extent = salvage.Extent();
    met.overBudget =
        spent_ + std::min<uint64_t>(header.packedSize, extent - std::min(extent, header.offset)) > DecodeBudget(extent);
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
    met.cutShortIsDamage = false;
    if (!Handle(met, extent, false, end, &salvage)) {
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
      tellBeforeFirst();
      end.how = ArchiveEnd::How::Damaged;
      end.outcome = salvage.Failure().outcome;
      end.error = salvage.Failure().detail;
      end.reason = Describe(salvage.Failure().outcome);
      end.damageMet = true;
    }
    return;
  }
  if (stopped) {
    tellBeforeFirst();
    return;
  }
  end.outcome = Outcome::EndOfArchive;
  if (!found) {
    // The end marker alone: a sound archive that holds no member.
    if (end.how == ArchiveEnd::How::Marker && !passedOver) return;
    // Salvage finds no member whose data the file does not hold whole. A
    // file that starts with a member header is an archive all the same, cut
    // short or damaged: walked as a chain, it keeps what it has of that
    // member, and its verdict.
    MemberHeader first;
    if (reader_->MoveTo(0).ok() && reader_->NextHeader(first).ok() && LooksLikeAMember(first) &&
        reader_->MoveTo(0).ok()) {
      reader_->ResetCarry();
      carryFrom_ = UINT64_MAX;
      carryKnownAt_ = 0;
      end = ArchiveEnd{};
      ChainFrom(salvage.Size(), true, end);
      end.chainWalked = true;
      return;
    }
    tellBeforeFirst();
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
  return DecodeMember(h, sink, extent, member.cutShortIsDamage, member.carry);
}

Walk::Walk(WalkOptions options) : state_(new WalkState(options)) {}

Walk::Walk(ArchiveReader& reader, WalkOptions options) : state_(new WalkState(reader, options)) {}

Walk::~Walk() { delete state_; }

bool Walk::Allocated() const { return state_->Allocated(); }

ArchiveEnd Walk::Run(ByteSource& source, WalkListener& listener) { return state_->Run(source, listener); }

void Walk::Stop() { state_->Stop(); }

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
  h.result = Judge(h.reader, h.member.header, pulled, finished, h.extent, h.member.cutShortIsDamage,
                   h.member.carry);
  return 0;
}

const MemberResult& MemberReader::Result() const { return held_->result; }

bool MemberReader::Done() const { return !held_->pulling; }

}  // namespace kelpo
