// Salvage's state and the whole of its work, behind the public Salvage,
// which forwards each call here. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelpo/kelpo.h"

namespace kelpo {

class SalvageState {
 public:
  using Place = Salvage::Place;
  using Carry = Salvage::Carry;
  using Step = Salvage::Step;
  static constexpr size_t DefaultWindow = Salvage::DefaultWindow;
  static constexpr size_t SmallestWindow = Salvage::SmallestWindow;

  SalvageState(ByteSource& source, size_t window);
  SalvageState(std::string_view bytes, size_t window);
  ~SalvageState();
  SalvageState(const SalvageState&) = delete;
  SalvageState& operator=(const SalvageState&) = delete;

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
  Carry CarryOf(uint64_t offset);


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
  uint64_t Size() const { return size_; }
  // The bytes the file is known to hold: its size once known, else how far
  // it has been read.
  uint64_t Extent() const;
  // Ok, or why a read of the source failed; from then on every answer is as
  // though the file ended where the bytes could no longer be had.
  Status Failure() const { return failure_; }
  // Bytes held for the window: never more than the window given.
  size_t WindowHeld() const { return capacity_; }
  // Bytes read from the source so far, all together.
  uint64_t SourceRead() const { return sourceRead_; }

 private:
  class View;
  enum class Mode : uint8_t { Chain, Search, Ended };
  void Init();
  // Makes the bytes at `offset` stand in the window: returns a pointer to
  // them and in `have` how many (at least min(want, half the window, what
  // the file holds from there)), or nullptr when there are none: past the
  // end, gone by in a pipe, or after a failed read.
  const uint8_t* Fetch(uint64_t offset, size_t want, size_t& have);
  // Up to `n` bytes at `offset` into `to`, the rest zeroed, without moving
  // the window (a pipe's answer is only what the window can reach); returns
  // how many.
  size_t Peek(uint64_t offset, uint8_t* to, size_t n);
  // For a source that can seek: up to `n` bytes at `offset` read straight
  // into `to`, past the window; returns how many, or -errno.
  long ReadPast(uint64_t offset, uint8_t* to, size_t n);
  size_t HeaderAt(uint64_t offset, uint8_t* header);
  // Whether the file holds the bytes up to `end`; over a pipe, an end past
  // the window's reach is taken as held.
  bool Holds(uint64_t end);
  // Reads into the window from its end until it holds `upTo` bytes or the
  // file ends.
  void FillTo(size_t upTo);
  // Moves the window's start forwards to `newBase`.
  void Slide(uint64_t newBase);
  long ReadSource(uint8_t* to, size_t n);
  void Fail(Status status);
  // The repaired marker, when it lies among the n bytes at `offset`.
  void Patch(uint64_t offset, uint8_t* bytes, size_t n) const;
  // Reads the marker at `offset` as 0x1A from now on; returns `offset`.
  uint64_t Repair(uint64_t offset);
  bool Fits(uint64_t offset, bool searching);
  bool Proven(uint64_t offset);
  // The stretch [from, found), less what members cover, and where the walk
  // goes on: at `found`, or at a member with a damaged marker before it.
  Step Landed(uint64_t from, uint64_t found);

  ByteSource* source_;
  MemorySource* owned_ = nullptr;
  View* walkView_ = nullptr;
  View* proofView_ = nullptr;
  // True for a source of known size, which can seek.
  bool seekable_ = false;
  uint64_t size_ = UINT64_MAX;
  uint8_t* window_ = nullptr;
  size_t capacity_;
  // The window holds the file's bytes [base_, base_ + held_), with held_ <=
  // capacity_; the source stands at sourceAt_ (UINT64_MAX when unknown).
  uint64_t base_ = 0;
  size_t held_ = 0;
  uint64_t sourceAt_ = 0;
  // The place whose marker reads as 0x1A, UINT64_MAX for none.
  uint64_t repaired_ = UINT64_MAX;
  Status failure_;
  uint64_t sourceRead_ = 0;

  // Packed bytes that proofs may still decode: a few times what the file
  // is known to hold, less what they have decoded.
  uint64_t Budget() const;
  void Spend(uint64_t bytes);

  ArchiveReader prover_;
  uint64_t spent_ = 0;
  // The place the last Search returned, proven already.
  uint64_t lastProven_ = UINT64_MAX;
  // The last answer of At, and where.
  uint64_t cachedAt_ = UINT64_MAX;
  Place cachedPlace_ = Place::Nothing;

  // The walk: at_ is where it looks next, by the chain or by a search.
  Mode mode_ = Mode::Chain;
  uint64_t at_ = 0;
  bool anyMember_ = false;
  bool passedOver_ = false;
  bool endMarker_ = false;
  // What the member at at_ will be, when the walk comes to it.
  bool searchedNext_ = false;
  bool damagedNext_ = false;
  // The member last returned: set until MemberDone.
  bool awaitingDone_ = false;
  uint64_t member_ = 0;
  uint64_t memberHeader_ = 0;
  uint64_t memberEnd_ = 0;
  // Where the bytes that returned members cover end, the furthest of them.
  uint64_t covered_ = 0;
};

}  // namespace kelpo
