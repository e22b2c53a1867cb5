// The library's own walk over an archive: the chain of headers or the
// salvage walk, each member's verdict, whether the walk goes on, and how the
// archive ended, decided here for every caller.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // The walk ends with the member at `h`, whose `status` leaves nothing to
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
};

MemberResult WalkState::DecodeMember(const MemberHeader& h, Sink& sink, uint64_t extent, bool judgeCutShort,
                                     CarryDepends carry) {
  MemberResult r;
  r.header = h;
  r.end = std::min<uint64_t>(h.offset + h.Size() + h.packedSize, extent);
  if (h.method > 9) {
    r.verdict = Verdict::Unsupported;
    r.outcome = Outcome::UnknownMethod;
    r.reason = ReasonOf(r);
    Status skipped = reader_->SkipMember();
    r.finishOutcome = skipped.outcome;
    r.finishError = skipped.ok() ? 0 : skipped.detail;
    r.walkGoesOn = skipped.ok() || GoesOnAfterMember(skipped.outcome);
    r.cutShort = reader_->MemberCutShort();
    return r;
  }
  const Status decoded = reader_->Decode(sink);
  r.outcome = decoded.outcome;
  TakeDetail(r, decoded);
  r.walkGoesOn = GoesOnAfterMember(decoded.outcome);
  if (options_.stopAtFailure && !ToItsEnd(decoded.outcome) && decoded.outcome != Outcome::LongerThanHeader) {
    // Given up on here: the part block the decoder stopped in never reaches
    // the sink, and the rest of the member is not read.
    reader_->DropHeldBytes();
    r.crc = reader_->MemberCrc();
    r.cutShort = reader_->MemberCutShort();
    r.verdict = Verdict::Damaged;
    r.reason = ReasonOf(r);
    r.walkGoesOn = false;
    return r;
  }
  // The bytes still held go to the sink now: when the verdict is told, the
  // sink has every byte it will get.
  const Status finished = reader_->FinishMember();
  r.crc = reader_->MemberCrc();
  r.cutShort = reader_->MemberCutShort();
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
    CarryDepends carry = CarryDepends::No;
    if (salvage != nullptr) {
      spent_ += std::min<uint64_t>(h.packedSize, extent - std::min(extent, h.offset));
      if (found.searched) {
        switch (salvage->CarryOf(h.offset)) {
          case Salvage::Carry::Independent:
            break;
          case Salvage::Carry::Depends:
            carry = CarryDepends::Yes;
            break;
          case Salvage::Carry::Unknown:
            carry = CarryDepends::Unknown;
            break;
        }
      }
    }
    MemberResult r = DecodeMember(h, *answer.sink, extent, judgeCutShort, carry);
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
    if (step.searched) reader_->ResetCarry();
    end.damageMet = end.damageMet || step.markerDamaged || step.overlap > 0;
    const uint64_t extent = salvage.Extent();
    MemberFound met;
    met.header = header;
    met.searched = step.searched;
    met.markerDamaged = step.markerDamaged;
    met.overlap = step.overlap;
    met.index = end.members++;
    met.unsupported = header.method > 9;
    met.buffered = reader_->MemberBuffered();
    // Members found inside other members' data overlap, and decoding each
    // of them whole could make the walk quadratic.
    met.overBudget =
        spent_ + std::min<uint64_t>(header.packedSize, extent - std::min(extent, header.offset)) > DecodeBudget(extent);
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

// The member, found and decoded whole into memory, and how far Read has
// handed it out.
struct MemberReader::Held {
  explicit Held(WalkOptions options) : walk(options) {}
  Walk walk;
  MemorySink sink;
  MemberResult result;
  size_t position = 0;
};

namespace {

// Skips every member until the one named, decodes that one and stops.
class FindMember : public WalkListener {
 public:
  FindMember(std::string_view name, Sink& sink, MemberResult& result) : name_(name), sink_(sink), result_(result) {}
  MemberAnswer MemberMet(const MemberFound& member) override {
    if (found) return MemberAnswer::Stop();
    if (member.header.Name() != name_) return MemberAnswer::Skip();
    found = true;
    return MemberAnswer::DecodeInto(sink_);
  }
  void MemberEnds(const MemberResult& result) override {
    if (found) result_ = result;
  }
  bool found = false;

 private:
  std::string_view name_;
  Sink& sink_;
  MemberResult& result_;
};

}  // namespace

MemberReader::MemberReader(WalkOptions options) : held_(new Held(options)) {}

MemberReader::~MemberReader() { delete held_; }

Status MemberReader::Open(ByteSource& source, std::string_view name, MemberHeader& header) {
  header = MemberHeader{};
  held_->sink.bytes.clear();
  held_->position = 0;
  held_->result = MemberResult{};
  if (!held_->walk.Allocated()) return {Outcome::OutOfOrder};
  FindMember find(name, held_->sink, held_->result);
  ArchiveEnd end = held_->walk.Run(source, find);
  if (find.found) {
    header = held_->result.header;
    return {};
  }
  if (end.how == ArchiveEnd::How::Marker || end.how == ArchiveEnd::How::EndOfFile ||
      end.how == ArchiveEnd::How::Stopped) {
    return {Outcome::EndOfArchive};
  }
  return {end.outcome, end.error};
}

size_t MemberReader::Read(uint8_t* buffer, size_t count) {
  const std::string& bytes = held_->sink.bytes;
  const size_t n = std::min(count, bytes.size() - held_->position);
  if (n > 0) std::memcpy(buffer, bytes.data() + held_->position, n);
  held_->position += n;
  return n;
}

const MemberResult& MemberReader::Result() const { return held_->result; }

}  // namespace kelpo
