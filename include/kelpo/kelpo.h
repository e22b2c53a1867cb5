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
//     reader.FinishMember();                          // the last bytes, and on to the next
//   }
//   // s.outcome is EndOfArchive at a sound end
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelpo {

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
  // A failed read, seek or write; Status::detail holds the errno value.
  ReadFailed,
  SeekFailed,
  WriteFailed,
};

struct Status {
  Outcome outcome = Outcome::Ok;
  // See the outcomes that use it; 0 otherwise.
  int detail = 0;

  bool ok() const { return outcome == Outcome::Ok; }
};

// A plain-words description of the outcome, for messages.
const char* Describe(Outcome outcome);

// One member's header as stored. A method-1 member has the short header
// without unpackedSize; it is presented with method 1 and unpackedSize a
// copy of packedSize.
struct MemberHeader {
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
};

// Where the archive's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes; returns how many, 0 at the end, or -errno.
  virtual long Read(uint8_t* destination, size_t count) = 0;
  // Moves to `offset`; returns 0 or an errno value. A source that cannot seek
  // returns ESPIPE, and the reader then skips by reading.
  virtual int Seek(uint64_t offset) = 0;
  // The source's total size when it is known to be fixed (a regular file,
  // memory), else false.
  virtual bool KnownSize(uint64_t& size) = 0;
};

class MemorySource : public ByteSource {
 public:
  // The bytes must outlive the source.
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  long Read(uint8_t* destination, size_t count) override;
  int Seek(uint64_t offset) override;
  bool KnownSize(uint64_t& size) override;

 private:
  std::string_view bytes_;
  // An invariant is that position_ <= bytes_.size().
  size_t position_ = 0;
};

// A file opened for reading, closed by Close or the destructor.
class FileSource : public ByteSource {
 public:
  FileSource() = default;
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  // Returns 0 or an errno value; a directory is EISDIR.
  int Open(const std::string& path);
  // Reads an already open descriptor, such as standard input; Close does not
  // close it.
  void Adopt(int descriptor);
  // The open descriptor, or -1.
  int descriptor() const { return descriptor_; }
  // Returns 0 or an errno value.
  int Close();
  long Read(uint8_t* destination, size_t count) override;
  int Seek(uint64_t offset) override;
  bool KnownSize(uint64_t& size) override;

 private:
  int descriptor_ = -1;
  bool owned_ = false;
};

// Where a member's decoded bytes go, in whole blocks.
class Sink {
 public:
  virtual ~Sink() = default;
  // Stores all `count` bytes; returns 0 or an errno value (ENOSPC when only
  // part of them could be stored).
  virtual int Write(const uint8_t* bytes, size_t count) = 0;
};

// Writes to an open file descriptor, which it closes on Close or destruction.
class FileSink : public Sink {
 public:
  explicit FileSink(int descriptor) : descriptor_(descriptor) {}
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  int Write(const uint8_t* bytes, size_t count) override;
  // Returns 0 or an errno value.
  int Close();
  // The open descriptor, or -1 once closed.
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

class MemorySink : public Sink {
 public:
  int Write(const uint8_t* bytes, size_t count) override;
  std::string bytes;
};

// Keeps nothing: the reader's CRC is all that is left of the member.
class CrcOnlySink : public Sink {
 public:
  int Write(const uint8_t*, size_t) override { return 0; }
};

struct DecoderState;

// Walks one archive after another; all its buffers and decoder tables are
// allocated once, by the constructor.
class ArchiveReader {
 public:
  ArchiveReader();
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // False when the buffers could not be had; nothing else may then be called.
  bool Allocated() const;

  // Starts reading `source` from its current position, which counts as
  // offset 0; reads the first block. The source must outlive the walk.
  Status Open(ByteSource& source);

  // Goes on reading the same source at `offset`, which must be able to seek:
  // the next NextHeader reads the header there. The decoders' state carries
  // on as from member to member.
  Status MoveTo(uint64_t offset);

  // Reads the next member's header. Ok with the header filled in;
  // EndOfArchive; MemberEndsEarly when the member before ran past the end of
  // the file; MissingMarker; TruncatedHeader, with every field that the file
  // did not hold read as 0; ReadFailed.
  Status NextHeader(MemberHeader& header);

  // Skips the current member's packed data, or what a decode left of it.
  Status SkipMember();

  // Decodes the current member into `sink`. Ok or CrcMismatch when the data
  // was decoded to its end; otherwise what stopped it. The last decoded bytes
  // (less than a block) stay with the reader until FinishMember, so a caller
  // that gives up on a failure leaves the sink with whole blocks only. A
  // long stored member may be handed to a FileSink from a thread of the
  // reader's own while the next blocks are read; every block is written
  // before Decode returns.
  Status Decode(Sink& sink);

  // After Decode: skips what the decoder left of the member's packed data,
  // then hands the decoded bytes still held to the sink given to Decode.
  Status FinishMember();

  // CRC-16 of what the last Decode produced.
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
  DecoderState* state_ = nullptr;
};

// Finds the members of a damaged archive, or of one behind a self-extracting
// program, in the whole file held in memory. A place holds a plausible header
// only if everything about it fits: the marker, a method of 1 to 9, a name
// of 1 to 12 bytes none of which is a control, a packed size that stays
// inside the file (a squeezed member may claim more when it decodes whole by
// itself), and for stored members a packed size equal to the original. A
// place found by searching must also prove itself: its member decodes to the
// header's size and CRC, or right after its packed data stands another
// plausible header, the end marker or the end of the file. The decodes of
// all proofs together stay within a few times the file's size, so no input
// makes the search quadratic.
class Salvage {
 public:
  // The bytes must outlive the salvage.
  explicit Salvage(std::string_view archive);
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
  // packed size.
  uint64_t End(uint64_t offset) const;

 private:
  bool Fits(uint64_t offset, bool searching) const;
  bool Proven(uint64_t offset);

  std::string_view bytes_;
  ArchiveReader prover_;
  // Packed bytes that proofs may still decode.
  uint64_t budget_;
  // The place the last Search returned, proven already.
  uint64_t lastProven_ = UINT64_MAX;
};

}  // namespace kelpo
