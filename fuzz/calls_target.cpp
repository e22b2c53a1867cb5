// In-process fuzz target: random sequences of the reader's calls (Open,
// NextHeader, Decode, Pull, FinishMember, SkipMember, MoveTo) over a random
// archive, from sources and into sinks that fail, throw or lie. A model of
// the walk, kept beside the reader, says which calls fit where the walk
// stands; the target checks that every call that does not fit gives
// OutOfOrder and changes nothing, that every other call gives an outcome it
// may give, that an ended archive stays ended, and that no decoded byte is
// lost: once a member is finished, by whichever call, the sink of its
// Decode holds bytes whose CRC is the one the reader made.
//
// The input is the archive, then a script of calls, then one byte giving
// the script's length. When that byte is 0 or longer than the input allows
// (every archive of the corpus ends on the end marker's 0), the whole input
// is the archive and the script is drawn from a generator seeded by it.
//
// Among the calls, a member is pulled (ArchiveReader::Pull) in place of a
// Decode, and at most three times an input the library's own walk (chain or
// salvage) runs over the archive with the listener's answers taken from the
// script, or a member of it is read alone: found by name or index, or from
// the place a walk met it, pulled in pieces of drawn sizes or decoded into a
// sink, and from an honest source held to the CRC and verdict that a whole
// walk gives it.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz/target_checks.h"
#include "kelpo/kelpo.h"

namespace {

using kelpo::Outcome;
using kelpo::Status;
using kelpo_target::Name;

// Where a Decode leaves the sink: whole output blocks only.
constexpr uint64_t OutputBlock = 256 * 1024;
// What every sink of one input may take together: enough for a member to
// hand on a whole block and hold a part of the next, and small enough that
// the decoders' output does not take most of each run.
constexpr uint64_t OutputCap = OutputBlock + OutputBlock / 4;
constexpr size_t GeneratedCalls = 24;
// A script runs at most this many calls: every order of the reader's calls
// shows within a few dozen, and each Decode starts a decoder afresh.
constexpr size_t MostCalls = 48;

// A small generator, so that a run can be repeated from its input.
class Draw {
 public:
  explicit Draw(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15u + 1) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>(state_ >> 33);
  }
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }

 private:
  uint64_t state_;
};

// What the caller's own code throws; the reader must let it through.
struct CallerThrew {};

// The archive's bytes, handed out honestly or not. A read may be short, may
// fail from an offset on with an errno value, or may throw; a seek may fail,
// may say it moved and go elsewhere; the size may be unknown or a lie.
class ChaosSource : public kelpo::ByteSource {
 public:
  struct Ways {
    bool pipe = false;           // no seek (ESPIPE), no size, short reads
    uint64_t failsAt = UINT64_MAX;
    int readError = EIO;         // what a failed read gives
    bool throwsAtFailure = false;
    bool seekLands = true;       // false: a seek says 0 and lands `seekSlip` further on
    uint64_t seekSlip = 0;
    int seekError = 0;
    bool sizeLies = false;
    uint64_t claimedSize = 0;
  };
  ChaosSource(std::string_view bytes, Ways ways, uint64_t seed) : bytes_(bytes), ways_(ways), draw_(seed) {}

  int Read(uint8_t* destination, size_t count, size_t& got) override {
    if (position_ >= ways_.failsAt) {
      if (ways_.throwsAtFailure) throw CallerThrew{};
      return ways_.readError;
    }
    uint64_t n = std::min<uint64_t>({count, bytes_.size() - position_, ways_.failsAt - position_});
    if (ways_.pipe && n > 0) {
      uint32_t r = draw_.Next();
      n = std::min<uint64_t>(n, (r & 7) != 0 ? 1 + (r >> 3) % 16 : 1 + (r >> 3) % 8192);
    }
    std::memcpy(destination, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    got = static_cast<size_t>(n);
    return 0;
  }
  int Seek(uint64_t offset) override {
    if (ways_.pipe) return ESPIPE;
    if (ways_.seekError != 0) return ways_.seekError;
    uint64_t lands = ways_.seekLands ? offset : offset + ways_.seekSlip;
    position_ = std::min<uint64_t>(lands, bytes_.size());
    return 0;
  }
  bool KnownSize(uint64_t& size) override {
    if (ways_.pipe) return false;
    size = ways_.sizeLies ? ways_.claimedSize : bytes_.size();
    return true;
  }
  bool honest() const {
    return !ways_.pipe && ways_.failsAt == UINT64_MAX && ways_.seekLands && ways_.seekError == 0 && !ways_.sizeLies;
  }

 private:
  std::string_view bytes_;
  Ways ways_;
  Draw draw_;
  uint64_t position_ = 0;
};

// Keeps the CRC and count of what it took. It may refuse from its k-th
// write on with any value a careless sink might return (an errno value, or
// one that is none), throw there, or take the bytes and still say it failed.
class ChaosSink : public kelpo::Sink {
 public:
  enum class Kind { Honest, Fails, Throws, TakesAndFails };
  ChaosSink(Kind kind, uint32_t failsAt, int error, uint64_t& shared)
      : kind_(kind), failsAt_(failsAt), error_(error), shared_(shared) {}
  int Write(const uint8_t* bytes, size_t count) override {
    ++writes_;
    if (shared_ + count > OutputCap) {
      refused_ = true;
      return ENOSPC;
    }
    if (kind_ != Kind::Honest && writes_ >= failsAt_) {
      refused_ = true;
      if (kind_ == Kind::Throws) {
        threw_ = true;
        throw CallerThrew{};
      }
      if (kind_ == Kind::Fails) return error_;
      Take(bytes, count);
      return error_;
    }
    Take(bytes, count);
    return 0;
  }
  bool refused() const { return refused_; }
  bool threw() const { return threw_; }
  uint64_t taken() const { return taken_; }
  uint16_t crc() const { return crc_; }

 private:
  void Take(const uint8_t* bytes, size_t count) {
    crc_ = kelpo_target::Crc16(bytes, count, crc_);
    taken_ += count;
    shared_ += count;
  }
  Kind kind_;
  uint32_t failsAt_;
  int error_;
  uint64_t& shared_;
  uint32_t writes_ = 0;
  bool refused_ = false;
  bool threw_ = false;
  uint64_t taken_ = 0;
  uint16_t crc_ = 0;
};

// Where the walk stands, as the reader's header describes it.
enum class Step { NotOpen, Start, Header, Decoded, Finished, Ended };

bool IsEnding(Outcome o) {
  return o == Outcome::EndOfArchive || o == Outcome::MemberEndsEarly || o == Outcome::MissingMarker ||
         o == Outcome::TruncatedHeader;
}

bool IsInputFailure(Outcome o) { return o == Outcome::ReadFailed || o == Outcome::SeekFailed; }

class Walk {
 public:
  Walk(std::string_view archive, std::string_view script, uint64_t seed)
      : archive_(archive), script_(script), draw_(seed) {}

  void Run();

 private:
  // The script's next byte, or one drawn when the script is used up.
  uint8_t Byte() {
    if (at_ < script_.size()) return static_cast<uint8_t>(script_[at_++]);
    return static_cast<uint8_t>(draw_.Next());
  }
  ChaosSource::Ways DrawWays(uint8_t b);
  void DoOpen();
  void DoMoveTo(uint8_t b);
  // The library's own walk over the archive, from a source of its own, with
  // the listener's answers drawn from the script; and the pulling reader.
  void DoLibraryWalk(uint8_t b);
  void DoPull(uint8_t b);
  // ArchiveReader::Pull in place of Decode.
  void DoPullCall(uint8_t b);
  void CheckDecoded(const Status& s, bool refused);
  void DoNextHeader();
  void DoDecode(uint8_t b);
  void DoFinish(bool skip);
  void Queries();
  // The member the walk stood at is finished; `result` is what the call
  // that finished it gave. Its sink must hold every byte decoded.
  void Finished(const Status& result, const char* by);
  kelpo::ArchiveReader& Reader() { return opened_ ? *reader_ : NeverOpened(); }
  static kelpo::ArchiveReader& NeverOpened() {
    static kelpo::ArchiveReader reader;
    return reader;
  }
  bool Threw() const { return sourceThrew_ || (sink_ != nullptr && sink_->threw()); }

  std::string_view archive_;
  std::string_view script_;
  size_t at_ = 0;
  Draw draw_;
  kelpo::ArchiveReader* reader_ = nullptr;
  bool opened_ = false;
  std::vector<std::unique_ptr<ChaosSource>> sources_;
  std::vector<std::unique_ptr<ChaosSink>> sinks_;
  uint64_t shared_ = 0;
  // The model.
  Step step_ = Step::NotOpen;
  bool broken_ = false;
  Status ending_;
  uint64_t endingOffset_ = 0;
  kelpo::MemberHeader header_;
  // With Step::Decoded: the Decode's sink, what it held then and the CRC
  // the reader made of the member.
  ChaosSink* sink_ = nullptr;
  uint16_t decodedCrc_ = 0;
  bool sourceThrew_ = false;
  std::vector<uint64_t> offsets_;
  // Set while the member of Step::Decoded is pulled rather than decoded.
  bool pulling_ = false;
  bool pullEnded_ = false;
  uint16_t pulledCrc_ = 0;
  uint64_t pulled_ = 0;
  // The library's walks and member reads left to this input: each reads the
  // whole archive, so a few show every path without spending the run.
  int wholeReads_ = 3;
};

void Walk::Finished(const Status& result, const char* by) {
  ChaosSink* sink = sink_;
  sink_ = nullptr;
  if (sink == nullptr || sink->refused()) return;
  KELPO_TARGET_CHECK(result.outcome != Outcome::WriteFailed, "%s gave a failed write that no sink refused", by);
  KELPO_TARGET_CHECK(sink->crc() == decodedCrc_,
                     "%s finished a member whose sink holds %llu bytes of CRC %04x, the reader's CRC %04x", by,
                     static_cast<unsigned long long>(sink->taken()), sink->crc(), decodedCrc_);
}

ChaosSource::Ways Walk::DrawWays(uint8_t b) {
  ChaosSource::Ways ways;
  switch (b & 7) {
    case 0:
    case 1:
      break;  // honest
    case 2:
      ways.pipe = true;
      break;
    case 3:
    case 4: {
      ways.failsAt = archive_.empty() ? 0 : draw_.Below(static_cast<uint32_t>(archive_.size() + 1));
      static const int errors[] = {EIO, EINTR, ENOMEM, 1, 4095, 70000};
      ways.readError = errors[(b >> 3) % std::size(errors)];
      ways.throwsAtFailure = (b & 0x80) != 0;
      ways.pipe = (b & 0x40) != 0;
      break;
    }
    case 5:
      ways.seekLands = false;
      ways.seekSlip = 1 + draw_.Below(64);
      break;
    case 6:
      ways.seekError = (b & 8) != 0 ? EIO : ESPIPE;
      break;
    case 7:
      ways.sizeLies = true;
      ways.claimedSize = (b & 8) != 0 ? archive_.size() / 2 : archive_.size() + 1 + draw_.Below(1u << 20);
      break;
  }
  return ways;
}

void Walk::DoOpen() {
  const uint8_t b = Byte();
  const ChaosSource::Ways ways = DrawWays(b);
  sources_.push_back(std::make_unique<ChaosSource>(archive_, ways, draw_.Next()));
  // Calls before the first Open went to a reader never opened; from here on
  // they go to the one reader of the process, which each input opens anew.
  if (!opened_) {
    reader_ = &kelpo_target::PrimedReader();
    opened_ = true;
  }
  // Open drops the member a Decode had not finished: its sink gets nothing
  // more, and owes nothing.
  sink_ = nullptr;
  sourceThrew_ = false;
  Status s;
  bool threw = false;
  try {
    s = reader_->Open(*sources_.back());
  } catch (const CallerThrew&) {
    threw = true;
  }
  step_ = Step::Start;
  broken_ = threw || !s.ok();
  KELPO_TARGET_CHECK(threw || s.ok() || s.outcome == Outcome::ReadFailed, "Open: %s", Name(s.outcome));
}

void Walk::DoMoveTo(uint8_t b) {
  uint64_t offset;
  if (!offsets_.empty() && (b & 1) != 0) {
    offset = offsets_[(b >> 1) % offsets_.size()];
  } else {
    offset = static_cast<uint64_t>(b >> 1) * (archive_.size() + 64) / 127;
  }
  const Step before = step_;
  const bool sinkWasFailed = sink_ != nullptr && sink_->refused();
  Status s;
  bool threw = false;
  try {
    s = Reader().MoveTo(offset);
  } catch (const CallerThrew&) {
    threw = true;
  }
  if (before == Step::NotOpen) {
    KELPO_TARGET_CHECK(!threw && s.outcome == Outcome::OutOfOrder, "MoveTo before Open: %s", Name(s.outcome));
    return;
  }
  if (threw) {
    // From the sink, handed the held bytes, or from the source.
    const bool sinkThrew = sink_ != nullptr && sink_->threw();
    sink_ = nullptr;
    step_ = sinkThrew ? Step::Finished : Step::Start;
    broken_ = true;
    return;
  }
  if (before == Step::Decoded) {
    if (s.outcome == Outcome::WriteFailed) {
      KELPO_TARGET_CHECK(!sinkWasFailed, "MoveTo handed bytes to a sink that had failed");
      Finished(s, "MoveTo");
      step_ = Step::Finished;
      return;
    }
    Finished(s, "MoveTo");
  }
  KELPO_TARGET_CHECK(s.ok() || IsInputFailure(s.outcome), "MoveTo: %s", Name(s.outcome));
  step_ = Step::Start;
  broken_ = !s.ok();
}

void Walk::DoNextHeader() {
  const Step before = step_;
  const bool wasBroken = broken_;
  const bool sinkWasFailed = sink_ != nullptr && sink_->refused();
  kelpo::MemberHeader h;
  Status s;
  bool threw = false;
  try {
    s = Reader().NextHeader(h);
  } catch (const CallerThrew&) {
    threw = true;
  }
  const Outcome o = s.outcome;
  if (before == Step::NotOpen) {
    KELPO_TARGET_CHECK(!threw && o == Outcome::OutOfOrder, "NextHeader before Open: %s", Name(o));
    return;
  }
  if (before == Step::Ended) {
    KELPO_TARGET_CHECK(!threw && o == ending_.outcome && s.detail == ending_.detail && h.offset == endingOffset_,
                       "NextHeader after the end gave %s at %llu, not %s at %llu again", Name(o),
                       static_cast<unsigned long long>(h.offset), Name(ending_.outcome),
                       static_cast<unsigned long long>(endingOffset_));
    return;
  }
  const bool member = before == Step::Header || before == Step::Decoded;
  if (threw) {
    if (member) step_ = Step::Finished;
    sink_ = nullptr;
    broken_ = true;
    return;
  }
  if (o == Outcome::WriteFailed) {
    KELPO_TARGET_CHECK(before == Step::Decoded && !sinkWasFailed, "NextHeader: a failed write with no member held");
    Finished(s, "NextHeader");
    step_ = Step::Finished;
    return;
  }
  if (before == Step::Decoded) Finished(s, "NextHeader");
  if (member) step_ = Step::Finished;
  if (o == Outcome::OutOfOrder) {
    KELPO_TARGET_CHECK(wasBroken, "NextHeader out of order, with the input sound");
    return;
  }
  KELPO_TARGET_CHECK(!wasBroken, "NextHeader after a failed read gave %s", Name(o));
  if (IsInputFailure(o)) {
    broken_ = true;
    return;
  }
  if (o == Outcome::Ok || (o == Outcome::TruncatedHeader && h.method != 0)) {
    KELPO_TARGET_CHECK(h.method != 0, "a member of method 0");
    step_ = Step::Header;
    header_ = h;
    if (offsets_.size() < 64) offsets_.push_back(h.offset);
    return;
  }
  KELPO_TARGET_CHECK(IsEnding(o), "NextHeader: %s", Name(o));
  step_ = Step::Ended;
  ending_ = s;
  endingOffset_ = h.offset;
}

void Walk::DoDecode(uint8_t b) {
  static const int errors[] = {ENOSPC, EIO, EFBIG, -1, 0x7FFFFFFF};
  const ChaosSink::Kind kind = static_cast<ChaosSink::Kind>((b >> 3) & 3);
  const uint32_t failsAt = 1 + ((b >> 5) & 3);
  sinks_.push_back(std::make_unique<ChaosSink>(kind, failsAt, errors[(b >> 5) % std::size(errors)], shared_));
  ChaosSink& sink = *sinks_.back();
  const bool fits = step_ == Step::Header && !broken_;
  Status s;
  bool threw = false;
  try {
    s = Reader().Decode(sink);
  } catch (const CallerThrew&) {
    threw = true;
  }
  if (!fits) {
    KELPO_TARGET_CHECK(!threw && s.outcome == Outcome::OutOfOrder && sink.taken() == 0,
                       "Decode where the walk stands at step %d: %s", static_cast<int>(step_), Name(s.outcome));
    return;
  }
  step_ = Step::Decoded;
  pulling_ = false;
  sink_ = &sink;
  decodedCrc_ = Reader().MemberCrc();
  if (threw) {
    broken_ = true;
    return;
  }
  CheckDecoded(s, sink.refused());
  if (!sink.refused()) {
    KELPO_TARGET_CHECK(sink.taken() % OutputBlock == 0, "after Decode the sink holds %llu bytes, not whole blocks",
                       static_cast<unsigned long long>(sink.taken()));
  }
}

// What a Decode (or the pulls of a member, at their end) gave, against the
// header and the reader's CRC; `refused`: the sink refused a write.
void Walk::CheckDecoded(const Status& s, bool refused) {
  const Outcome o = s.outcome;
  switch (o) {
    case Outcome::Ok:
    case Outcome::CrcMismatch:
      KELPO_TARGET_CHECK((o == Outcome::Ok) == (decodedCrc_ == header_.crc), "%s with CRC %04x, header %04x",
                         Name(o), decodedCrc_, header_.crc);
      break;
    case Outcome::LongerThanHeader:
    case Outcome::ShorterThanHeader:
      // Status::detail tells whether the bytes up to the header's size fail
      // the CRC.
      KELPO_TARGET_CHECK((s.detail == 0) == (decodedCrc_ == header_.crc), "%s (%d) with CRC %04x, header %04x",
                         Name(o), s.detail, decodedCrc_, header_.crc);
      break;
    case Outcome::InvalidTree:
      KELPO_TARGET_CHECK(header_.method == 4, "an invalid tree in method %d", header_.method);
      break;
    case Outcome::BadCodeWidth:
      KELPO_TARGET_CHECK(header_.method == 8, "a code width in method %d", header_.method);
      break;
    case Outcome::StackOverflow:
      KELPO_TARGET_CHECK(header_.method >= 5, "a stack overflow in method %d", header_.method);
      break;
    case Outcome::UnknownMethod:
      KELPO_TARGET_CHECK(header_.method > 9 && s.detail == header_.method, "method %d unknown (%d)", header_.method,
                         s.detail);
      break;
    case Outcome::ReadFailed:
    // Going back for the carry of members skipped before it.
    case Outcome::SeekFailed:
      broken_ = true;
      break;
    case Outcome::WriteFailed:
      KELPO_TARGET_CHECK(refused, "a failed write that the sink never refused");
      break;
    default:
      KELPO_TARGET_CHECK(false, "Decode: %s", Name(o));
  }
}

void Walk::DoFinish(bool skip) {
  const Step before = step_;
  const bool wasBroken = broken_;
  const char* name = skip ? "SkipMember" : "FinishMember";
  Status s;
  bool threw = false;
  try {
    s = skip ? Reader().SkipMember() : Reader().FinishMember();
  } catch (const CallerThrew&) {
    threw = true;
  }
  const Outcome o = s.outcome;
  switch (before) {
    case Step::NotOpen:
    case Step::Start:
    case Step::Ended:
      KELPO_TARGET_CHECK(!threw && o == Outcome::OutOfOrder, "%s with no member: %s", name, Name(o));
      return;
    case Step::Finished:
      KELPO_TARGET_CHECK(!threw && s.ok(), "%s of a finished member: %s", name, Name(o));
      return;
    case Step::Header:
      if (wasBroken) {
        KELPO_TARGET_CHECK(!threw && o == Outcome::OutOfOrder, "%s after a failed read: %s", name, Name(o));
        return;
      }
      break;
    case Step::Decoded:
      break;
  }
  step_ = Step::Finished;
  if (threw) {
    sink_ = nullptr;
    broken_ = true;
    return;
  }
  KELPO_TARGET_CHECK(s.ok() || IsInputFailure(o) || (o == Outcome::WriteFailed && before == Step::Decoded),
                     "%s: %s", name, Name(o));
  KELPO_TARGET_CHECK(!wasBroken || !IsInputFailure(o), "%s read after a failed read", name);
  if (IsInputFailure(o)) broken_ = true;
  if (before == Step::Decoded) Finished(s, name);
}

void Walk::Queries() {
  kelpo::ArchiveReader& r = Reader();
  (void)r.MemberCrc();
  (void)r.MemberBuffered();
  (void)r.SourceEnded();
  (void)r.MemberCutShort();
  (void)r.EndMarkerSeen();
}

void Walk::Run() {
  // A few calls before the first Open, then Open, then the script.
  const uint8_t first = Byte();
  for (int i = 0; i < (first & 3); ++i) {
    const uint8_t b = Byte();
    switch (b % 5) {
      case 0:
        DoNextHeader();
        break;
      case 1:
        DoDecode(b);
        break;
      case 2:
        DoFinish(false);
        break;
      case 3:
        DoFinish(true);
        break;
      case 4:
        DoMoveTo(b);
        break;
    }
    KELPO_TARGET_CHECK(step_ == Step::NotOpen, "a call before Open changed the walk");
  }
  DoOpen();
  const size_t calls = script_.empty() ? GeneratedCalls : std::min(script_.size(), MostCalls);
  for (size_t i = 0; i < calls; ++i) {
    const uint8_t b = Byte();
    switch (b & 15) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        DoNextHeader();
        break;
      case 5:
      case 6:
      case 7:
      case 8:
        DoDecode(b);
        break;
      case 9:
      case 10:
        DoFinish(false);
        break;
      case 11:
        DoFinish(true);
        break;
      case 12:
      case 13:
        DoMoveTo(b >> 4 | (b & 1) << 7);
        break;
      case 14:
        if ((b >> 4) < 8) Queries();
        if ((b >> 4) >= 8) DoPullCall(b);
        break;
      case 15:
        if ((b >> 4) == 0) DoOpen();
        if ((b >> 4) >= 1 && (b >> 4) <= 9) DoLibraryWalk(b);
        if ((b >> 4) >= 10) DoPull(b);
        break;
    }
  }
  // The member the script leaves decoded is finished by the next header.
  if (step_ == Step::Decoded) DoNextHeader();
}

// Answers each member from the script, and checks what the walk says of
// it: a member's sink holds, when its verdict comes, every byte of the CRC
// the walk gives, and is written to no more after it.
class ScriptedListener : public kelpo::WalkListener {
 public:
  ScriptedListener(std::function<uint8_t()> byte, uint64_t& shared) : byte_(std::move(byte)), shared_(shared) {}
  kelpo::MemberAnswer MemberMet(const kelpo::MemberFound& m) override {
    KELPO_TARGET_CHECK(!ended_, "a member met after the archive ended");
    KELPO_TARGET_CHECK(!open_, "a member met before the one before it was judged");
    KELPO_TARGET_CHECK(m.index == met_++, "member %u met as %u", met_ - 1, m.index);
    const uint8_t b = byte_();
    if ((b & 7) <= 1) return kelpo::MemberAnswer::Skip();
    if ((b & 7) == 2 && (b & 0x18) == 0) return kelpo::MemberAnswer::Stop();
    static const int errors[] = {ENOSPC, EIO, EFBIG, -1};
    const ChaosSink::Kind kind = (b & 7) >= 6 ? static_cast<ChaosSink::Kind>((b >> 3) & 3) : ChaosSink::Kind::Honest;
    sinks_.push_back(std::make_unique<ChaosSink>(kind, 1 + ((b >> 5) & 3), errors[(b >> 5) % 4], shared_));
    open_ = true;
    return kelpo::MemberAnswer::DecodeInto(*sinks_.back());
  }
  void MemberEnds(const kelpo::MemberResult& r) override {
    KELPO_TARGET_CHECK(open_, "a verdict on a member not decoded");
    open_ = false;
    ChaosSink& sink = *sinks_.back();
    taken_.push_back(sink.taken());
    KELPO_TARGET_CHECK((r.verdict == kelpo::Verdict::Ok) == (r.outcome == Outcome::Ok && r.reason.empty()),
                       "verdict %s for %s", kelpo::VerdictWord(r.verdict), Name(r.outcome));
    if (r.verdict == kelpo::Verdict::Ok) KELPO_TARGET_CHECK(r.crc == r.header.crc, "sound with CRC %04x", r.crc);
    if (!sink.refused() && r.verdict != kelpo::Verdict::Unsupported && !r.overBudget) {
      KELPO_TARGET_CHECK(sink.crc() == r.crc, "at its verdict the sink holds %llu bytes of CRC %04x, the walk's %04x",
                         static_cast<unsigned long long>(sink.taken()), sink.crc(), r.crc);
    }
  }
  void ArchiveEnds(const kelpo::ArchiveEnd& e) override {
    KELPO_TARGET_CHECK(!ended_, "the archive ended twice");
    ended_ = true;
    KELPO_TARGET_CHECK(e.members == met_, "%u members at the end, %u met", e.members, met_);
  }
  // After the walk: no sink judged was written to after.
  void CheckSinksLeftAlone() const {
    for (size_t i = 0; i < taken_.size(); ++i) {
      KELPO_TARGET_CHECK(sinks_[i]->taken() == taken_[i], "sink %zu written to after its verdict", i);
    }
  }

 private:
  std::function<uint8_t()> byte_;
  uint64_t& shared_;
  std::vector<std::unique_ptr<ChaosSink>> sinks_;
  std::vector<uint64_t> taken_;
  uint32_t met_ = 0;
  bool open_ = false;
  bool ended_ = false;
};

void Walk::DoLibraryWalk(uint8_t b) {
  if (wholeReads_ == 0) return;
  --wholeReads_;
  // A reader of the walks' own, so that the model's reader stands where it
  // stood.
  static kelpo::ArchiveReader reader;
  static kelpo::Walk chain(reader, {});
  static kelpo::Walk salvage(reader, {true, kelpo::Salvage::SmallestWindow, false});
  ChaosSource source(archive_, DrawWays(Byte()), draw_.Next());
  // A cap of the walk's own: what its sinks take leaves the model's sinks
  // as they were.
  uint64_t taken = 0;
  ScriptedListener listener([this] { return Byte(); }, taken);
  bool threw = false;
  try {
    ((b & 0x80) != 0 ? salvage : chain).Run(source, listener);
  } catch (const CallerThrew&) {
    threw = true;
  }
  if (!threw) listener.CheckSinksLeftAlone();
}

void Walk::DoPullCall(uint8_t b) {
  uint8_t buffer[4096];
  const size_t piece = 1 + (b >> 4) * 273u % sizeof buffer;
  const bool starts = step_ == Step::Header && !broken_;
  if (!starts && !(step_ == Step::Decoded && pulling_)) {
    size_t got = 1;
    Status s;
    bool threw = false;
    try {
      s = Reader().Pull(buffer, piece, got);
    } catch (const CallerThrew&) {
      threw = true;
    }
    KELPO_TARGET_CHECK(!threw && s.outcome == Outcome::OutOfOrder && got == 0,
                       "Pull where the walk stands at step %d: %s", static_cast<int>(step_), Name(s.outcome));
    return;
  }
  if (starts) {
    step_ = Step::Decoded;
    pulling_ = true;
    pullEnded_ = false;
    sink_ = nullptr;
    pulledCrc_ = 0;
    pulled_ = 0;
  }
  for (int i = 0; i <= (b & 7) && !pullEnded_; ++i) {
    size_t got = 0;
    Status s;
    try {
      s = Reader().Pull(buffer, piece, got);
    } catch (const CallerThrew&) {
      broken_ = true;
      return;
    }
    if (got > 0) {
      KELPO_TARGET_CHECK(s.ok() && got <= piece, "Pull gave %zu bytes with %s", got, Name(s.outcome));
      pulledCrc_ = kelpo_target::Crc16(buffer, got, pulledCrc_);
      pulled_ += got;
      KELPO_TARGET_CHECK(pulled_ <= header_.unpackedSize || header_.method == 1, "pulled %llu bytes of %u",
                         static_cast<unsigned long long>(pulled_), header_.unpackedSize);
      continue;
    }
    // All of it is out.
    pullEnded_ = true;
    if (broken_) return;
    decodedCrc_ = Reader().MemberCrc();
    CheckDecoded(s, false);
    if (!IsInputFailure(s.outcome)) {
      KELPO_TARGET_CHECK(pulledCrc_ == decodedCrc_, "pulled %llu bytes of CRC %04x, the reader's CRC %04x",
                         static_cast<unsigned long long>(pulled_), pulledCrc_, decodedCrc_);
    }
  }
}

// Every member a walk of the archive meets, from an honest source: a chain
// walk skips each, a salvage walk decodes each (where it goes on depends on
// it); and, with `whole`, the CRC and verdict each gets when every member
// is decoded.
struct Met {
  std::vector<kelpo::MemberFound> found;
  std::vector<kelpo::MemberResult> whole;
};

Met MeetMembers(kelpo::Walk& walk, std::string_view archive, bool salvage, bool whole) {
  struct : kelpo::WalkListener {
    Met met;
    bool decode = false;
    kelpo::CrcOnlySink sink;
    kelpo::MemberAnswer MemberMet(const kelpo::MemberFound& m) override {
      met.found.push_back(m);
      met.whole.emplace_back();
      return decode ? kelpo::MemberAnswer::DecodeInto(sink) : kelpo::MemberAnswer::Skip();
    }
    void MemberEnds(const kelpo::MemberResult& r) override { met.whole.back() = r; }
  } lister;
  lister.decode = salvage || whole;
  walk.Run(archive, lister);
  return lister.met;
}

void Walk::DoPull(uint8_t b) {
  if (wholeReads_ == 0) return;
  --wholeReads_;
  static kelpo::MemberReader chainReader;
  static kelpo::MemberReader salvageReader({true, kelpo::Salvage::SmallestWindow, false});
  static kelpo::Walk chainWalk;
  static kelpo::Walk salvageWalk({true, kelpo::Salvage::SmallestWindow, false});
  const bool salvage = (b & 0x40) != 0;
  kelpo::MemberReader& pull = salvage ? salvageReader : chainReader;
  kelpo::Walk& walk = salvage ? salvageWalk : chainWalk;
  const ChaosSource::Ways ways = DrawWays(Byte());
  ChaosSource source(archive_, ways, draw_.Next());
  // By name or index (a walk to it), or from the place an earlier walk met
  // it: read alone by pulling, or decoded alone into a sink.
  const int how = (b >> 4) & 3;
  Met met;
  const kelpo::MemberFound* place = nullptr;
  if (how >= 2) {
    met = MeetMembers(walk, archive_, salvage, ways.pipe == false && source.honest());
    if (met.found.empty()) return;
    place = &met.found[Byte() % met.found.size()];
  }
  if (how == 3) {
    uint64_t taken = 0;
    ChaosSink sink(ChaosSink::Kind::Honest, 1, 0, taken);
    kelpo::MemberResult r;
    try {
      r = walk.Decode(source, *place, sink);
    } catch (const CallerThrew&) {
      return;
    }
    if (!sink.refused() && r.verdict != kelpo::Verdict::Unsupported) {
      KELPO_TARGET_CHECK(sink.crc() == r.crc, "decoded alone, the sink holds %llu bytes of CRC %04x, the walk's %04x",
                         static_cast<unsigned long long>(sink.taken()), sink.crc(), r.crc);
    }
    const kelpo::MemberResult& w = met.whole[place - met.found.data()];
    if (source.honest() && !sink.refused() && w.header.offset == place->header.offset && !w.overBudget &&
        w.carry != kelpo::CarryDepends::Unknown) {
      KELPO_TARGET_CHECK(r.crc == w.crc && r.verdict == w.verdict, "member %u decoded alone: CRC %04x %s, whole %04x %s",
                         place->index, r.crc, kelpo::VerdictWord(r.verdict), w.crc, kelpo::VerdictWord(w.verdict));
    }
    return;
  }
  // A name the archive has, when the model has met one.
  std::string name = step_ == Step::Header || step_ == Step::Decoded ? std::string(header_.Name()) : "A";
  const uint32_t index = Byte() % 8;
  kelpo::MemberHeader h;
  Status s;
  try {
    s = how == 0 ? pull.Open(source, name, h) : how == 1 ? pull.Open(source, index, h) : pull.Open(source, *place);
  } catch (const CallerThrew&) {
    return;
  }
  uint16_t crc = 0;
  uint64_t got = 0;
  uint8_t buffer[4096];
  try {
    // A read that stops short of the cap leaves the rest to the next Open.
    while (got < OutputCap) {
      const size_t n = pull.Read(buffer, 1 + Byte() % sizeof buffer);
      if (n == 0) break;
      crc = kelpo_target::Crc16(buffer, n, crc);
      got += n;
    }
  } catch (const CallerThrew&) {
    return;
  }
  if (!pull.Done()) return;
  const kelpo::MemberResult& r = pull.Result();
  if (how < 2 && !s.ok()) {
    KELPO_TARGET_CHECK(got == 0, "%llu bytes read of a member not found (%s)", static_cast<unsigned long long>(got),
                       Name(s.outcome));
    return;
  }
  if (how == 0) KELPO_TARGET_CHECK(h.Name() == name, "found %s for %s", std::string(h.Name()).c_str(), name.c_str());
  if (r.verdict != kelpo::Verdict::Unsupported) {
    KELPO_TARGET_CHECK(crc == r.crc, "pulled %llu bytes whose CRC %04x is not the walk's %04x",
                       static_cast<unsigned long long>(got), crc, r.crc);
  }
  KELPO_TARGET_CHECK(got <= r.header.unpackedSize || r.header.method == 1, "pulled %llu bytes of %u",
                     static_cast<unsigned long long>(got), r.header.unpackedSize);
  if (place != nullptr) {
    const kelpo::MemberResult& w = met.whole[place - met.found.data()];
    if (source.honest() && w.header.offset == place->header.offset && !w.overBudget &&
        w.carry != kelpo::CarryDepends::Unknown) {
      KELPO_TARGET_CHECK(r.crc == w.crc && r.verdict == w.verdict, "member %u pulled alone: CRC %04x %s, whole %04x %s",
                         place->index, r.crc, kelpo::VerdictWord(r.verdict), w.crc, kelpo::VerdictWord(w.verdict));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view archive = input;
  std::string_view script;
  if (size > 0) {
    const size_t length = data[size - 1];
    if (length > 0 && length + 1 <= size) {
      archive = input.substr(0, size - 1 - length);
      script = input.substr(size - 1 - length, length);
    }
  }
  uint64_t seed = size;
  for (size_t i = 0; i < size; i += 1 + size / 64) seed = seed * 131 + data[i];
  Walk(archive, script, seed).Run();
  return 0;
}
