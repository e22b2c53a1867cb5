// Reading the archive: its member headers, and the counted byte source from
// which every decoder pulls one member's packed data.
#pragma once

#include <cstddef>
#include <cstdint>

// A byte source yields 0..255, or EndOfData at the end of a member's data.
constexpr int16_t EndOfData = -1;

// Size of each of the two file buffers, the archive's and the output's.
constexpr size_t IoBufferSize = 53248;

constexpr uint8_t HeaderMarker = 0x1A;

// One member's header. A method-1 header is presented as method 2, with
// unpackedSize a copy of packedSize, so nothing else ever sees method 1.
struct MemberHeader {
  uint8_t method = 0;
  uint8_t name[13] = {};  // NUL-terminated when well formed
  uint32_t packedSize = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t crc = 0;
  uint32_t unpackedSize = 0;
};

// Packed bytes of the current member that NextMemberByte has not delivered.
extern uint32_t PackedBytesLeft;

// Takes the archive buffer from the heap; false when it cannot be had.
bool AllocateArchiveBuffer();
void OpenArchive();
void CloseArchive();
// False at the end marker, or once the archive is used up.
bool ReadMemberHeader(MemberHeader& header);
// Moves past n bytes; a target past the end of the file ends the archive.
void SkipArchiveBytes(uint64_t n);
// The current member's next packed byte, or EndOfData when PackedBytesLeft
// is 0 or the archive has ended.
int16_t NextMemberByte();
// Copies up to `room` of the member's next packed bytes to `destination`, as
// NextMemberByte would deliver them; returns how many, 0 at the member's end.
size_t ReadMemberBlock(uint8_t* destination, size_t room);
