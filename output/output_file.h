// The output file of one member: its creation (asking before an existing
// name is overwritten), the buffered writer, and the CRC of what is written.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16 of every byte that went through PutCrcByte since the member began,
// once SettleMemberCrc has brought it up to date.
extern uint16_t MemberCrc;

// Takes the output buffer from the heap; false when it cannot be had.
bool AllocateOutputBuffer();
// False when MemberName names no file once its drive and directory part is
// dropped: nothing, ".", or "..".
bool MemberHasOutputName();
// Creates the member's file; false when the user declines to overwrite.
bool OpenOutputFile();
// Stores the low 8 bits of value and adds them to MemberCrc.
void PutCrcByte(int16_t value);
// The same for n bytes at once.
void PutCrcBytes(const uint8_t* bytes, size_t n);
void CloseOutputFile();
// Counts the bytes stored since MemberCrc was last brought up to date.
void SettleMemberCrc();

// For whole blocks: the free part of the output buffer, never empty, and the
// commit of the first n bytes placed there, which counts them in MemberCrc
// and stores them exactly as n calls of PutCrcByte would.
size_t OutputRoom(uint8_t*& room);
void CommitCrcBytes(size_t n);
