// Archives inside archives (--nested): a member that is itself an ARC
// archive by its content is walked too, as the engine walks the archive
// that holds it: tested, listed, or, in extraction, unpacked into a folder
// named after its file, beside it. Archives inside those are walked in
// turn, down to MostDepth archives below the one named; a deeper one stays a
// plain member, with a note.
//
// The engine hands each selected member's bytes to the walk as it decodes
// them (MemberTap); they are held while the archive they make is walked, in
// memory as long as all the members held along the chain stay within the
// in-memory limit together, else in a temporary file that nothing names. An
// inner archive is walked by the library's walk, over the memory or the
// file, and its files are made relative to the folder held open, as every
// file of the run is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "program/host/host.h"
#include "kelpo/kelpo.h"
#include "program/main/command_line.h"
#include "program/main/member_tap.h"
#include "program/main/voice.h"

class UnshownFiles;

// A member's bytes, kept only when they begin like an archive: in memory
// while the chain's held bytes stay within the limit, then in a spool file.
class HeldMember : public kelpo::Sink {
 public:
  // `chainHeld` counts the bytes every HeldMember of the chain holds in
  // memory; `limit` bounds it. With `sniffOnly`, bytes are looked at and
  // never kept: only whether they begin like an archive is known.
  HeldMember(size_t& chainHeld, size_t limit) : chainHeld_(chainHeld), limit_(limit) {}
  ~HeldMember() override;
  HeldMember(const HeldMember&) = delete;
  HeldMember& operator=(const HeldMember&) = delete;

  // A new member, of `size` bytes as its header says.
  void Begin(uint64_t size, bool sniffOnly);
  // Never fails the member: a spool that cannot be written is this class's
  // failure (Error), not the member's.
  int Write(const uint8_t* bytes, size_t count) override;
  // Once the member is decoded: whether its bytes begin like an archive.
  bool IsArchive();
  // The errno of a spool that could not be made or written; 0 otherwise.
  int Error() const { return error_; }
  // Whether the bytes went to the spool.
  bool Spooled() const { return spool_ >= 0; }
  // The bytes held in memory, when not spooled.
  std::string_view Memory() const { return memory_; }
  // The spool, read from its start; valid until Release.
  kelpo::ByteSource& Spool();
  // Lets the bytes go.
  void Release();

 private:
  enum class State { Looking, Archive, NotArchive, Failed };
  void Decide(uint64_t size);
  void Keep(const uint8_t* bytes, size_t count);

  size_t& chainHeld_;
  const size_t limit_;
  State state_ = State::NotArchive;
  bool sniffOnly_ = false;
  uint64_t size_ = 0;
  // The first bytes, up to kelpo::ArchiveStartBytes, for the start check.
  std::string start_;
  uint64_t written_ = 0;
  // The bytes kept in memory (counted in chainHeld_), or the spool they
  // went to once they would pass the limit (memory_ empty then).
  std::string memory_;
  HostFile spool_ = -1;
  kelpo::FileSource spoolSource_;
  int error_ = 0;
};

// What the walk asks of the run's voices.
class NestedVoices {
 public:
  virtual ~NestedVoices() = default;
  // The voice of the archive inside `member` of the archive `outer` speaks
  // for, begun (ArchiveBegins told).
  virtual Voice& Begin(Voice& outer, const kelpo::MemberHeader& member) = 0;
  // That archive has ended: its counts and status go to `outer`.
  virtual void End(Voice& outer, Voice& inner) = 0;
  // `member` of the archive `outer` speaks for is an archive deeper than
  // MostDepth: a plain member, not walked. Also for one that could not be
  // held (`error`, an errno value).
  virtual void NotWalked(Voice& outer, const kelpo::MemberHeader& member, int error) = 0;
};

struct NestedOptions {
  RunMode mode = RunMode::Test;
  OverwritePolicy overwrite = OverwritePolicy::Ask;
  bool restoreDates = true;
  bool cp437 = true;
  bool salvage = false;
  // Where members' files wait for their lines, as the engine's.
  UnshownFiles* unshown = nullptr;
  // The bytes that all members held along a chain may take in memory.
  size_t inMemory = size_t{64} << 20;
};

class NestedWalk : public MemberTap {
 public:
  // Archives inside archives are walked this many levels below the one
  // named.
  static constexpr unsigned MostDepth = 8;

  // `top` is the voice the engine tells.
  NestedWalk(const NestedOptions& options, Voice& top, NestedVoices& voices);
  ~NestedWalk() override;

  kelpo::Sink* Tap(const kelpo::MemberHeader& header) override;
  void Tapped(const kelpo::MemberHeader& header, kelpo::Verdict verdict, int directory, const std::string& fileName,
              const std::string& path) override;

 private:
  class Level;
  friend class Level;
  // Walks the archive `held` holds, the member `header` of the archive
  // `outer` speaks for, at `depth`; extracted into a folder beside its file
  // `fileName` in `directory` (shown as `path`) when directory >= 0 or is
  // the current one.
  void WalkInside(unsigned depth, Voice& outer, const kelpo::MemberHeader& header, HeldMember& held,
                  int directory, const std::string& fileName, const std::string& path);
  // After a member of `outer` at `depth` is done: walks it when it is an
  // archive, or says why not.
  void AfterMember(unsigned depth, Voice& outer, const kelpo::MemberHeader& header, HeldMember& held,
                   int directory, const std::string& fileName, const std::string& path);

  const NestedOptions o_;
  Voice& top_;
  NestedVoices& voices_;
  // The bytes every HeldMember of the chain holds in memory.
  size_t held_ = 0;
  // The member of the engine's archive being decoded.
  HeldMember topHeld_;
  // One level per depth below the engine's, made when first needed.
  std::vector<std::unique_ptr<Level>> levels_;
  // The folders given to inner archives, by their paths as shown: no two
  // share one.
  std::set<std::string> folders_;
};
