// libkelpo: reads ARC archives and decodes their members.
//
// An ArchiveReader walks an archive from a ByteSource, one member header
// after another. For each member the caller either skips it or decodes it
// into a Sink, which receives the member's bytes in whole blocks; the reader
// keeps the CRC of what it decoded and checks it against the header's.
// Nothing in the library prints, asks or ends the process: every failure
// comes back as a Status.
//
//   kelpo::MemorySource source(archiveBytes);
//   kelpo::ArchiveReader reader;
//   if (!reader.Allocated()) ...;                     // no memory
//   kelpo::Status s = reader.Open(source);
//   kelpo::MemberHeader header;
//   while ((s = reader.NextHeader(header)).ok()) {
//     kelpo::MemorySink sink;
//     kelpo::Status d = reader.Decode(sink);          // Ok or CrcMismatch, or why not
//     kelpo::Status f = reader.FinishMember();        // the last bytes, and on to the next
//     if (!kelpo::WalkGoesOn(d.outcome) || !kelpo::WalkGoesOn(f.outcome)) break;
//   }
//   // s.outcome is EndOfArchive at a sound end
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelpo/version.h"

// What the library exports: the shared library (libkelpo.so) shows only
// what is marked so, and hides every internal symbol.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define KELPO_API __attribute__((visibility("default")))
#else
#define KELPO_API
#endif

namespace kelpo {

struct DecoderState;
class SalvageState;
class WalkState;

// The version of the library the program runs with, as "4.0";
// KELPO_VERSION_STRING is that of the headers it was built with.
KELPO_API const char* Version();

enum class Outcome : uint8_t {
  Ok,
  // The end marker, or the end of the file where a header would start.
  EndOfArchive,
  // The file ends inside a member's packed data, where no header can follow.
  MemberEndsEarly,
  // Where a header should start, the byte there is not the marker 0x1A.
  MissingMarker,
  // The file ends after a header's marker but before all of its fields.
  TruncatedHeader,
  // The member decoded, but not to the CRC its header gives.
  CrcMismatch,
  // A squeezed member's decode tree cannot be walked safely.
  InvalidTree,
  // A method-8 member packed with a code width other than 12; Status::detail
  // holds the width byte, or -1 when the member has none.
  BadCodeWidth,
  // A string of damaged LZW data would exceed the decode stack.
  StackOverflow,
  // A method this library cannot unpack (above 9); Status::detail holds it.
  UnknownMethod,
  // A failed read, seek or write; Status::detail holds the errno value. A
  // source whose Read claims more bytes than it was asked for is a
  // ReadFailed with EOVERFLOW, and one that returns a value that is no errno
  // (below 1 or above 4095) a ReadFailed with EIO.
  ReadFailed,
  SeekFailed,
  WriteFailed,
  // The member decodes to more bytes than its header's original size: the
  // sink gets no byte past that size, and decoding stops there (within a
  // block of it). Status::detail is 1 when the bytes up to the size fail
  // the CRC check, 0 when they pass it.
  LongerThanHeader,
  // The member's data ends before it has made its header's original size;
  // Status::detail as for LongerThanHeader. A member cut off by the end of
  // the file ends so too.
  ShorterThanHeader,
  // The call does not fit where the walk stands: before Open, after a read
  // or seek failed, a second Decode of one member, a member's call where
  // there is no member, or any call of a reader that could not allocate.
  // Nothing was read, written or lost.
  OutOfOrder,
};

struct Status {
  Outcome outcome = Outcome::Ok;
  // See the outcomes that use it; 0 otherwise.
  int detail = 0;

  bool ok() const { return outcome == Outcome::Ok; }
};

// A plain-words description of the outcome, for messages.
KELPO_API const char* Describe(Outcome outcome);

// The name of a member's method, one name per method so that no two are
// alike: 1 "stored1" (stored, with the old short header), 2 "stored", 3
// "packed", 4 "squeezed", 5 to 8 "crunched5" to "crunched8", 9 "squashed",
// 10 "crushed" and 11 "distilled" (which this version cannot unpack), and
// every other method by its number ("0", "12", ...).
KELPO_API std::string MethodName(uint8_t method);

// A member's verdict once it was tested or extracted: sound, a failed CRC
// check, damage of any other kind, or a method this version cannot unpack.
// VerdictWord gives the word reports use for it ("ok", "crc", "damaged",
// "unsupported"), the same in every program built on the library.
enum class Verdict { Ok, Crc, Damaged, Unsupported };
KELPO_API const char* VerdictWord(Verdict verdict);

// Whether the walk over the archive can go on after a call gave `outcome`:
// true when only one member is affected (Ok, a failed CRC, damaged packed
// data, a method above 9, a sink that refused bytes), so that the next
// NextHeader reads the header after it; false when the archive ends there
// (its end, a broken header chain, a failed read or seek, a call out of
// order).
KELPO_API bool WalkGoesOn(Outcome outcome);

// One member's header as stored. A method-1 member has the short header
// without unpackedSize; it is presented with method 1 and unpackedSize a
// copy of packedSize.
struct KELPO_API MemberHeader {
  uint8_t method = 0;
  // The name field as stored, NUL-terminated when well formed.
  uint8_t name[13] = {};
  uint32_t packedSize = 0;
  uint16_t date = 0;  // MS-DOS format: bits 15-9 year - 1980, 8-5 month, 4-0 day
  uint16_t time = 0;  // bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
  uint16_t crc = 0;   // CRC-16/ARC of the member's decoded bytes
  uint32_t unpackedSize = 0;
  // File offset of the header's marker byte.
  uint64_t offset = 0;

  // The name's bytes up to its NUL, or all 13 when it has none.
  std::string_view Name() const;

  // The bytes the header takes in the archive, from its marker on: 29, or 25
  // for method 1, and 2 for the end marker (method 0).
  static constexpr uint32_t SizeOf(uint8_t method) { return method == 0 ? 2 : method == 1 ? 25 : 29; }
  uint32_t Size() const { return SizeOf(method); }
};

// Where the archive's bytes come from.
class KELPO_API ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes into `destination`, `got` how many (never
  // more than `count`; 0 at the end). Returns 0, or an errno value when the
  // read failed (`got` is then not looked at).
  virtual int Read(uint8_t* destination, size_t count, size_t& got) = 0;
  // Moves to `offset`; returns 0 or an errno value. A source that cannot seek
  // returns ESPIPE, and the reader then skips by reading.
  virtual int Seek(uint64_t offset) = 0;
  // The source's total size when it is known to be fixed (a regular file,
  // memory), else false.
  virtual bool KnownSize(uint64_t& size) = 0;
};

class KELPO_API MemorySource : public ByteSource {
 public:
  // The bytes must outlive the source.
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  int Read(uint8_t* destination, size_t count, size_t& got) override;
  int Seek(uint64_t offset) override;
  bool KnownSize(uint64_t& size) override;

 private:
  std::string_view bytes_;
  // An invariant is that position_ <= bytes_.size().
  size_t position_ = 0;
};

// A file opened for reading, closed by Close or the destructor.
class KELPO_API FileSource : public ByteSource {
 public:
  FileSource() = default;
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  // Returns 0 or an errno value; a directory is EISDIR. The descriptor it
  // opens is its own, closed by Close or the destructor.
  int Open(const std::string& path);
  // Reads an already open descriptor and takes it over: Close and the
  // destructor close it.
  void Adopt(int descriptor);
  // Reads an already open descriptor that stays the caller's, such as
  // standard input: Close does not close it.
  void Borrow(int descriptor);
  // The open descriptor, or -1.
  int descriptor() const { return descriptor_; }
  // Returns 0 or an errno value.
  int Close();
  int Read(uint8_t* destination, size_t count, size_t& got) override;
  int Seek(uint64_t offset) override;
  bool KnownSize(uint64_t& size) override;

 private:
  int descriptor_ = -1;
  bool owned_ = false;
};

// Where a member's decoded bytes go, in whole blocks.
class KELPO_API Sink {
 public:
  Sink() = default;
  // A sink destroyed while a reader still holds decoded bytes for it (a
  // Decode not yet finished) lets the reader know: those bytes are dropped,
  // never written to where the sink was.
  virtual ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  // Stores all `count` bytes; returns 0 or an errno value (ENOSPC when only
  // part of them could be stored).
  virtual int Write(const uint8_t* bytes, size_t count) = 0;

 private:
  friend class ArchiveReader;
  friend struct DecoderState;
  // The reader that holds bytes for this sink, or null.
  DecoderState* heldBy_ = nullptr;
};

// Writes to an open file descriptor, given as FileSource's are: Adopt takes
// it over (Close and the destructor close it), Borrow leaves it the caller's.
class KELPO_API FileSink : public Sink {
 public:
  FileSink() = default;
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  void Adopt(int descriptor);
  void Borrow(int descriptor);
  int Write(const uint8_t* bytes, size_t count) override;
  // Returns 0 or an errno value.
  int Close();
  // The open descriptor, or -1 once closed.
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
  bool owned_ = false;
};

class KELPO_API MemorySink : public Sink {
 public:
  int Write(const uint8_t* bytes, size_t count) override;
  std::string bytes;
};

// Keeps nothing: the reader's CRC is all that is left of the member.
class KELPO_API CrcOnlySink : public Sink {
 public:
  int Write(const uint8_t*, size_t) override { return 0; }
};

// What the caller decides for a reader.
struct ReaderOptions {
  // Whether a long stored member may be handed to its sink from a thread of
  // the reader's own while the next blocks are read: the caller's sinks
  // must then take writes from any thread (one at a time, and none after
  // Decode returns). That pays only when a core is idle for the thread,
  // which the caller judges.
  bool threads = false;
};

// Walks one archive after another; all its buffers and decoder tables are
// allocated once, by the constructor.
//
// The calls follow the walk, and none can lose data: for each member,
// NextHeader, then Decode and FinishMember, or SkipMember. NextHeader (or
// MoveTo) where the member before is not finished finishes it first: the
// rest of its packed data is skipped and the bytes a Decode still holds are
// handed to its sink, which must stay alive until then. Should that fail,
// the call returns the failure, the member counts as finished, and the next
// call goes on. Open starts a new walk and drops whatever the one before had
// not finished, since its source and sink may be gone. FinishMember and
// SkipMember again on a finished member do nothing. A call that does not fit
// where the walk stands returns OutOfOrder and changes nothing.
class KELPO_API ArchiveReader {
 public:
  explicit ArchiveReader(ReaderOptions options = {});
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // False when the buffers could not be had; every call then returns
  // OutOfOrder, and the queries below false or 0.
  bool Allocated() const;

  // Starts reading `source` from its current position, which counts as
  // offset 0; reads the first block. The source must outlive the walk.
  Status Open(ByteSource& source);

  // Goes on reading the same source at `offset`, which must be able to seek:
  // the next NextHeader reads the header there. The decoders' state carries
  // on as from member to member. After a failed read or seek this is the way
  // to read on.
  Status MoveTo(uint64_t offset);

  // Starts the next member's RLE-90 expansion from `lastLiteral`, which a
  // run before the member's first literal repeats, in place of the last
  // literal of the member before: 0 is where an archive starts (Open). For a
  // member whose predecessor is unknown, such as one found by a search.
  // MoveTo keeps the carry.
  void ResetCarry(uint8_t lastLiteral = 0);

  // Starts a walk of `source` at a member that an earlier walk of it met,
  // as NextHeader would have left it there: `member` is the header that
  // walk gave (its marker is not read again), and Decode, Pull, SkipMember
  // or FinishMember follow. The RLE-90 carry into it is the last literal of
  // the member whose header stands at `carryFrom` (MemberFound::carryFrom;
  // UINT64_MAX for the carry of an archive's start); `carryKnown` is false
  // when that member holds no literal at all, so that the carry comes from
  // further back, which only a walk from MemberFound::carryKnownAt tells.
  // The source must seek; a failed seek is a SeekFailed, and an offset past
  // the end of a source of known size one with EINVAL.
  Status OpenMember(ByteSource& source, const MemberHeader& member, uint64_t carryFrom, bool& carryKnown);

  // Reads the next member's header. Ok with the header filled in;
  // EndOfArchive; MemberEndsEarly when the member before ran past the end of
  // the file; MissingMarker; TruncatedHeader, with every field that the file
  // did not hold read as 0; ReadFailed. Once it has given anything but Ok or
  // ReadFailed, the archive has ended there, and it gives the same again.
  Status NextHeader(MemberHeader& header);

  // Skips the current member's packed data, or what a decode left of it,
  // handing on the bytes the decode still holds, as FinishMember does.
  Status SkipMember();

  // Decodes the current member into `sink`. Ok or CrcMismatch when the data
  // was decoded to its end and made exactly the header's original size
  // (unpackedSize); LongerThanHeader or ShorterThanHeader when it made more
  // or fewer bytes; otherwise what stopped it. No member yields more bytes
  // than its header's original size. The last decoded bytes
  // (less than a block) stay with the reader until FinishMember, so a caller
  // that gives up on a failure leaves the sink with whole blocks only. A
  // long stored member may be handed to a FileSink from a thread of the
  // reader's own while the next blocks are read (ReaderOptions::threads);
  // every block is written before Decode returns, whether by a Status or by
  // an exception that the caller's source threw, which Decode passes on.
  // Once per member, after NextHeader gave Ok.
  Status Decode(Sink& sink);

  // Decodes the current member by pulling, in place of Decode: up to
  // `count` of its next bytes into `buffer`, `got` how many. Ok while bytes
  // come; once all are out, `got` is 0 and the Status what Decode would
  // have given (and gives again at each later call). The decoder runs only
  // within Pull, and pauses once it has a block for it: the reader holds no
  // more than a few blocks of the member at any time, however long it is.
  // The first Pull after NextHeader gave Ok starts it; FinishMember then
  // finishes the member (SkipMember, NextHeader or MoveTo drop what was not
  // pulled). OutOfOrder where no member waits, after a Decode, or for a
  // `count` of 0, which pulls nothing. An exception the source throws ends
  // the decode; the bytes decoded before it can still be pulled, and then
  // OutOfOrder.
  Status Pull(uint8_t* buffer, size_t count, size_t& got);

  // After Decode: skips what the decoder left of the member's packed data,
  // then hands the decoded bytes still held to the sink given to Decode
  // (unless a write to it failed). After a Decode whose read failed, only
  // the bytes are handed on. Without a Decode, the same as SkipMember.
  Status FinishMember();

  // CRC-16 of what the last Decode produced, up to the header's size.
  uint16_t MemberCrc() const;

  // True when the current member's packed data is all in memory already, so
  // that decoding or skipping it reads nothing more from the source and so
  // cannot fail to read.
  bool MemberBuffered() const;

  // True once a read has found the end of the source.
  bool SourceEnded() const;
  // After FinishMember or SkipMember: true when the member's packed data ran
  // past the end of the source.
  bool MemberCutShort() const;
  // After NextHeader gave EndOfArchive: true when it met the end marker,
  // false when the file simply ended where a header would start.
  bool EndMarkerSeen() const;

 private:
  // The walk's way to give up on a member that failed: the bytes a Decode
  // still holds are never handed to its sink, as though the sink were gone.
  friend class WalkState;
  void DropHeldBytes();

  DecoderState* state_ = nullptr;
  ReaderOptions options_;
};

// Finds the members of a damaged archive, or of one behind a self-extracting
// program. It reads the source through a window of bounded size, seeking
// where the source can (a file, memory) and reading forwards through one
// that cannot (a pipe), and maps nothing; a file that ends before the size
// it had when salvage began is a failed read.
//
// A place holds a plausible header only if everything about it fits: the
// marker, a method of 1 to 9, a name of 1 to 12 bytes none of which is a
// control, a packed size that stays inside the file (a squeezed member may
// claim more when it decodes whole by itself), and for stored members a
// packed size equal to the original. A place found by searching must also
// prove itself: its member decodes to the header's size and CRC, or right
// after its packed data stands another plausible header, the end marker or
// the end of the file. The decodes of all proofs together stay within a few
// times the file's size, so no input makes the search quadratic.
//
// Next walks the file step by step: each member in the order the walk meets
// it, each stretch passed over, then the end. A caller decodes each member
// with an ArchiveReader opened on Source(), moved to the member's offset,
// and tells MemberDone how it came out.
//
// Over a pipe the window is all there is: a step back further than half the
// window (a search inside the data of a long member whose chain leads
// nowhere, a proof by decoding a long member) finds its bytes gone, and
// they are passed over unsearched.
class KELPO_API Salvage {
 public:
  static constexpr size_t DefaultWindow = size_t{16} << 20;
  // The smallest window: a header, and a block of the search.
  static constexpr size_t SmallestWindow = 4096;

  // Reads `source` from its current position, which counts as offset 0,
  // through a window of `window` bytes (at least SmallestWindow). The source
  // must outlive the salvage and is read by nothing else meanwhile.
  explicit Salvage(ByteSource& source, size_t window = DefaultWindow);
  // The same over bytes in memory, which must outlive the salvage.
  explicit Salvage(std::string_view bytes, size_t window = DefaultWindow);
  ~Salvage();
  Salvage(const Salvage&) = delete;
  Salvage& operator=(const Salvage&) = delete;

  enum class Place { Header, EndMarker, EndOfFile, Nothing };
  // What stands at `offset` where the chain of packed sizes puts it: a
  // header that fits (any method but 0 then), the end marker, the end of the
  // file, or nothing that can be trusted.
  Place At(uint64_t offset);
  // The first place at or after `from` that holds a proven header, or the
  // size of the file when there is none. The end marker is never searched
  // for: the two bytes 0x1A 0x00 are common in any binary.
  uint64_t Search(uint64_t from);
  // Where the member whose header stands at `offset` ends: its header and
  // packed size, as the bytes there give them (bytes past the end of the
  // file read as 0).
  uint64_t End(uint64_t offset);
  // The first place in [from, found) that holds a header fitting in every
  // field but its marker whose packed data ends exactly at `found`: a member
  // whose marker was damaged. `found` when there is none. Source() and At
  // read the marker of the place returned as 0x1A from then on.
  uint64_t DamagedMarker(uint64_t from, uint64_t found);

  // Whether the member at `offset` begins, before any literal, with an
  // RLE-90 run, which repeats the last literal of the member before it:
  // after a stretch passed over that byte is unknown. Methods without
  // RLE-90 never depend on it; Unknown when the proofs' budget is spent.
  enum class Carry { Independent, Depends, Unknown };
  Carry CarryOf(uint64_t offset);

  // One step of the walk.
  struct Step {
    enum class Kind : uint8_t { Member, PassedOver, End };
    Kind kind = Kind::End;
    // The member's header, or the start of the stretch.
    uint64_t offset = 0;
    // The stretch's length; never 0.
    uint64_t length = 0;
    // A stretch before the first member: a stub, not damage.
    bool beforeFirst = false;
    // A member that a search found, not the chain of packed sizes: the
    // member before it is unknown, so it starts from the RLE-90 carry of an
    // archive's start (ArchiveReader::ResetCarry).
    bool searched = false;
    // A member whose marker byte is not 0x1A (Source() reads it as 0x1A).
    bool markerDamaged = false;
    // How many bytes of the member before it this member's header starts
    // inside: the chain broke, and the search found it within that data.
    uint64_t overlap = 0;
    // At the end: the walk ended at an end marker, with nothing found after
    // it, rather than at the end of the file.
    bool endMarker = false;
  };
  // The next step. A stretch passed over is only ever bytes that no member
  // returned covers with its header and packed data. After an end marker
  // the walk ends, unless a stretch has been passed over and bytes follow:
  // then members after it are searched for, and bytes that hold none are not
  // passed over. A read that fails ends the walk (see Failure).
  Step Next();
  // After a Member step: whether the member decoded sound. The packed size
  // of a sound member is trusted, and when its chain leads nowhere the
  // search starts where its data ends; otherwise right after its header.
  // OutOfOrder, changing nothing, when no Member step waits for it (a
  // second MemberDone, or one before any). A Next after a Member step
  // without MemberDone takes the member as unsound.
  Status MemberDone(bool sound);

  // The source as the walk reads it, for an ArchiveReader: offsets as
  // Salvage's, seekable, with damaged markers read as 0x1A. Valid as long as
  // the salvage.
  ByteSource& Source();

  // The file's size once known (at once for a file or memory, for a pipe
  // once a read has met its end), else UINT64_MAX.
  uint64_t Size() const;
  // The bytes the file is known to hold: its size once known, else how far
  // it has been read.
  uint64_t Extent() const;
  // Ok, or why a read of the source failed; from then on every answer is as
  // though the file ended where the bytes could no longer be had.
  Status Failure() const;
  // Bytes held for the window: never more than the window given.
  size_t WindowHeld() const;
  // Bytes read from the source so far, all together.
  uint64_t SourceRead() const;

 private:
  // Everything else, behind the public face (library/archive/salvage_state.h).
  SalvageState* state_;
};

// ---------------------------------------------------------------------------
// The walk: the library's own loop over an archive.
//
// A Walk reads an archive from its start to its end, following the chain of
// member headers or, with WalkOptions::salvage, the salvage walk, and tells
// a WalkListener of each event in the order it happens:
//
//   ArchiveBegins                       once
//   MemberMet -> answer                 each member's header; the listener
//                                       answers Skip, DecodeInto(sink) or Stop
//   MemberEnds                          each member answered DecodeInto: its
//                                       verdict, outcome and reason
//   PassedOver                          salvage: a stretch that holds no member
//   ArchiveEnds                         once: how the archive ended, and why
//
// Everything a caller would otherwise decide again is decided here: the
// verdict of each member (a member whose data the end of the file cuts off
// is damaged whatever its CRC says; one whose first bytes repeat the last
// byte of a member the walk does not know is damaged too), whether the walk
// goes on after it, the RLE-90 carry from member to member (skipped members
// included), the salvage's decode budget, and how the archive ended. When
// MemberEnds is told, the sink has every byte it will get, and the walk
// keeps no reference to it.
//
//   struct Lister : kelpo::WalkListener {
//     kelpo::CrcOnlySink sink;
//     kelpo::MemberAnswer MemberMet(const kelpo::MemberFound&) override {
//       return kelpo::MemberAnswer::DecodeInto(sink);
//     }
//     void MemberEnds(const kelpo::MemberResult& m) override {
//       std::printf("%s %s\n", std::string(m.header.Name()).c_str(), kelpo::VerdictWord(m.verdict));
//     }
//   };
//   kelpo::Walk walk;
//   Lister lister;
//   kelpo::ArchiveEnd end = walk.Run(source, lister);

// What the walk is to do.
struct WalkOptions {
  // Find members past damage and behind a self-extracting program's stub
  // (Salvage), rather than follow the chain of headers only.
  bool salvage = false;
  // The salvage's window (Salvage::DefaultWindow when 0).
  size_t salvageWindow = 0;
  // As ReaderOptions::threads, for the walk's own reader.
  bool threads = false;
  // A member whose data the end of the file cuts off is damaged, whatever
  // its CRC says (MemberEndsEarly). False leaves such a member the verdict
  // its bytes give, and only the archive's end tells of the cut. A salvage
  // walk places every member itself and never judges so, but where it finds
  // none and walks the chain of headers instead, it always does.
  bool cutShortIsDamage = true;
  // End the walk at the first member whose data could not be decoded to its
  // end (damaged data, a failed read or write): that member is not
  // finished, so its sink keeps only the whole blocks handed on before the
  // failure, never the part block after which the decoder failed, and
  // nothing after it is read. For a caller that gives up at a failure.
  bool stopAtFailure = false;
};

// Salvage's word on whether a member's first bytes depend on the member
// before it (see Salvage::CarryOf).
enum class CarryDepends : uint8_t { No, Yes, Unknown };

// A member's header as the walk met it, and its place: enough to decode it
// again alone (Walk::Decode, MemberReader::Open), or walk on from it.
struct MemberFound {
  MemberHeader header;
  // Salvage: a search found it, not the chain of packed sizes.
  bool searched = false;
  // Salvage: its marker byte is damaged; it is read as 0x1A.
  bool markerDamaged = false;
  // Salvage: how many bytes of the member before it its header starts
  // inside (0 when it does not).
  uint64_t overlap = 0;
  // Its position among the members met, from 0.
  uint32_t index = 0;
  // Its method is one this version cannot unpack: answered DecodeInto, it
  // is passed over, its sink gets nothing, and its verdict is Unsupported.
  bool unsupported = false;
  // Its packed data is all in memory already: decoding it reads nothing
  // more from the source, so no read of it can fail or wait.
  bool buffered = false;
  // Salvage: decoding it would take the walk past its budget of a few times
  // the file's size: answered DecodeInto, it is not decoded, its sink gets
  // nothing, and its result says overBudget.
  bool overBudget = false;
  // Salvage, a member found by a search: whether its first bytes depend on
  // the member before it, which the walk does not know (No otherwise).
  CarryDepends carry = CarryDepends::No;
  // Where the RLE-90 carry into it comes from: the header's offset of the
  // newest member before it whose data goes through RLE-90, since the
  // carry was last known; UINT64_MAX when there is none (the carry is 0).
  uint64_t carryFrom = UINT64_MAX;
  // Where the carry was last known: the walk's start (0), or the newest
  // member before it (or itself) that a search found.
  uint64_t carryKnownAt = 0;
  // Whether the walk that met it takes a member whose data the end of the
  // file cuts off as damaged, whatever its CRC says: a walk of the chain of
  // headers does unless told otherwise, a salvage walk's search does not. A
  // member decoded alone from here is judged the same way.
  bool cutShortIsDamage = true;
};

// The listener's answer to a member.
struct MemberAnswer {
  enum class Action : uint8_t { Skip, Decode, Stop };
  Action action = Action::Skip;
  // Decode: where its bytes go, in whole blocks. It must stay alive until
  // MemberEnds is told; the walk keeps no reference to it after.
  Sink* sink = nullptr;

  static MemberAnswer Skip() { return {}; }
  static MemberAnswer DecodeInto(Sink& into) { return {Action::Decode, &into}; }
  static MemberAnswer Stop() { return {Action::Stop, nullptr}; }
};

// A member's verdict, as decided once for every caller.
struct MemberResult {
  MemberHeader header;
  Verdict verdict = Verdict::Ok;
  // The outcome that decided it: Ok, CrcMismatch, MemberEndsEarly for a
  // member cut off by the end of the file, UnknownMethod (its method in
  // `method`), WriteFailed when the sink refused bytes (`error`), or the
  // decoder's failure. OutOfOrder is never given here.
  Outcome outcome = Outcome::Ok;
  // Why a member that is not sound is not, in plain words; empty when it is.
  std::string reason;
  // The errno value of a failed read, seek or write; 0 otherwise.
  int error = 0;
  // BadCodeWidth: the width byte, or -1 when the member has none.
  int codeWidth = 0;
  // LongerThanHeader, ShorterThanHeader: whether the bytes up to the
  // header's size failed the CRC check.
  bool crcFailed = false;
  // The member's data ran past the end of the file.
  bool cutShort = false;
  // Salvage: it was not decoded, to keep the walk within its budget of a
  // few times the file's size; the sink got nothing.
  bool overBudget = false;
  // Salvage: its first bytes depend on a member the walk does not know.
  CarryDepends carry = CarryDepends::No;
  // CRC-16 of the bytes decoded, up to the header's size.
  uint16_t crc = 0;
  // Where its header and packed data end, at most at the file's end.
  uint64_t end = 0;
  // A failure after the member's data was decoded: handing on its last
  // bytes, or passing over the rest of its data (for a member not decoded,
  // its skip); Ok otherwise, and `finishError` its errno value. Where the
  // decode itself was sound, this failure is the member's outcome and
  // error too.
  Outcome finishOutcome = Outcome::Ok;
  int finishError = 0;
  // Whether the walk goes on past it.
  bool walkGoesOn = true;
};

// A stretch of bytes that salvage passed over.
struct Stretch {
  uint64_t offset = 0;
  uint64_t length = 0;
  // It stands before the first member: a stub, not damage.
  bool beforeFirst = false;
};

// How the archive ended.
struct ArchiveEnd {
  enum class How : uint8_t {
    Marker,        // at the end marker
    EndOfFile,     // the file ended where a header would start
    Damaged,       // damage ended the walk, or the file ends in a stretch passed over
    NotAnArchive,  // nothing in it is a member
    Stopped,       // the listener answered Stop, or called Walk::Stop
  };
  How how = How::EndOfFile;
  // What ended it: the reader's outcome (EndOfArchive, MissingMarker,
  // TruncatedHeader, MemberEndsEarly, ReadFailed, ...), Ok for a stop.
  Outcome outcome = Outcome::EndOfArchive;
  // The errno value of a failed read or seek; 0 otherwise.
  int error = 0;
  // Why it ended as it did, in plain words; empty at a sound end.
  std::string reason;
  // Where it ended: the offset of the header that was not one.
  uint64_t offset = 0;
  // The header where the chain ended (TruncatedHeader: what the file held).
  MemberHeader header;
  // Members met, and whether anything along the way was damage (a stretch
  // passed over after a member, a damaged marker, an overlap, a member not
  // decoded for the budget, a failed read).
  uint32_t members = 0;
  bool damageMet = false;
  // Where it ended: at a header (the chain's end, or where it broke, or
  // where the listener answered Stop), in a member (its decode, finish or
  // skip left nothing to walk on from, or Walk::Stop during or after it;
  // `header` is that member's), or at the start, before any header (the
  // source's first read failed).
  enum class At : uint8_t { Header, Member, Start };
  At at = At::Header;
  // Salvage found no member, but the file starts with a member's header (an
  // archive cut short or damaged at its first member): the chain of headers
  // was walked instead, from the start, and this is where it ended.
  bool chainWalked = false;
};

// The caller's side of a walk. Every call but MemberMet has a default that
// does nothing.
class KELPO_API WalkListener {
 public:
  virtual ~WalkListener() = default;
  // `size` is the file's size when known, else UINT64_MAX.
  virtual void ArchiveBegins(uint64_t size) { (void)size; }
  virtual MemberAnswer MemberMet(const MemberFound& member) = 0;
  virtual void MemberEnds(const MemberResult& result) { (void)result; }
  virtual void PassedOver(const Stretch& stretch) { (void)stretch; }
  virtual void ArchiveEnds(const ArchiveEnd& end) { (void)end; }
};

// Walks archives, one after another, with a reader of its own or one the
// caller lends. One Walk is used by one thread at a time.
class KELPO_API Walk {
 public:
  explicit Walk(WalkOptions options = {});
  // Walks with `reader`, which must outlive the walk.
  Walk(ArchiveReader& reader, WalkOptions options);
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // False when the buffers could not be had: Run then tells ArchiveEnds
  // only, as Damaged with the reason.
  bool Allocated() const;

  // Walks `source` from its current position (offset 0) to the archive's
  // end, telling `listener` of each event; returns what ArchiveEnds was
  // told. An exception the listener, source or sink throws ends the walk
  // and goes on to the caller.
  ArchiveEnd Run(ByteSource& source, WalkListener& listener);
  // The same over bytes in memory.
  ArchiveEnd Run(std::string_view bytes, WalkListener& listener);

  // From inside a listener's call: the walk ends once the member it is at
  // is done with (or at once, from ArchiveBegins or PassedOver), reading
  // nothing more, and ArchiveEnds tells How::Stopped.
  void Stop();
  // Decodes into `sink`, alone, a member that an earlier walk of `source`,
  // with the same options, met (`member` as MemberMet was told it), and
  // gives its verdict as that walk would have: the bytes a whole walk gives
  // it, the carry into it included. Only the member the carry comes from
  // is decoded besides (MemberFound::carryFrom), and a walk of headers only
  // when that one holds no literal at all. A member decoded alone is never
  // over a salvage's budget, which guards a whole walk only. The source
  // must seek; a failed seek or read is the verdict's outcome.
  MemberResult Decode(ByteSource& source, const MemberFound& member, Sink& sink);

 private:
  WalkState* state_;
};

// Reads one member by pulling: Read until it gives 0. The member is found
// by a walk, or put where an earlier walk met it, so it comes out exactly
// as a whole walk gives it, carry and verdict alike; it is decoded by the
// same decoders, a few blocks at a time as Read asks for them
// (ArchiveReader::Pull), so memory stays bounded however long it is. One
// member at a time; another Open drops the one before.
class KELPO_API MemberReader {
 public:
  explicit MemberReader(WalkOptions options = {});
  ~MemberReader();
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  // Walks `source` (from its current position, offset 0) to the first
  // member whose name is `name` (as stored, byte for byte), or to the
  // member met as `index` (from 0), and stands at its data (a salvage walk
  // decodes the members before it, to meet those a whole walk meets). Ok with its
  // header; EndOfArchive when the archive holds no such member; the
  // archive's outcome when it ends before. A salvage walk (options.salvage)
  // then reads the member again from its place, so the source must seek.
  Status Open(ByteSource& source, std::string_view name, MemberHeader& header);
  Status Open(ByteSource& source, uint32_t index, MemberHeader& header);
  // Stands at the data of a member that an earlier walk of `source`, with
  // the same options, met: `member` as MemberMet was told it. Only the
  // member the carry into it comes from is decoded besides (see
  // MemberFound::carryFrom), and a walk of headers only when that one holds
  // no literal. The source must seek. Ok, or the failed seek or read; Result
  // then says the member is damaged.
  Status Open(ByteSource& source, const MemberFound& member);

  // Up to `count` of the member's bytes into `buffer`; how many, 0 once all
  // are out (and before a successful Open, or for a `count` of 0). A damaged member's bytes come
  // as far as they decoded. An exception the source throws goes on to the
  // caller, and the member then ends where it stopped.
  size_t Read(uint8_t* buffer, size_t count);
  // True once Read has given 0: Result is then the member's verdict, as the
  // walk decides it (a member decoded alone is never over a salvage's
  // budget, which guards a whole walk only).
  bool Done() const;
  const MemberResult& Result() const;

 private:
  struct Held;
  template <class Wanted>
  Status Find(ByteSource& source, Wanted wanted, MemberHeader& header);
  Status Begin(ByteSource& source, const MemberFound& member);
  Held* held_;
};

// The most bytes of a file's start that StartsLikeArchive looks at: a whole
// member header.
constexpr size_t ArchiveStartBytes = 29;

// True when a file whose first bytes are `start` (at least the first
// ArchiveStartBytes of it, or all of it when it is shorter) and whose whole
// size is `fileSize` begins as an ARC archive: with the end marker (an empty
// archive), or with a member header that fits: the marker 0x1A, a method of
// 1 to 9, a name of 1 to 12 bytes none of which is a control, and a packed
// size that ends inside the file. It says nothing of what follows that
// header; a self-extracting program's stub is not an archive's start.
KELPO_API bool StartsLikeArchive(std::string_view start, uint64_t fileSize);

}  // namespace kelpo
