#include "output/output_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "archive/archive_reader.h"
#include "main/host.h"
#include "main/program_run.h"
#include "main/stops.h"
#include "output/crc_table.h"

uint16_t MemberCrc = 0;

namespace {

constexpr size_t OutputNameLimit = 79;

struct OutputFile {
  HostFile file;
  uint8_t* buffer;
  // Number of bytes stored in buffer. An invariant is that
  // position < IoBufferSize between calls: a full buffer is written at once.
  size_t position;
  // The first crcDone bytes of buffer are counted in MemberCrc; the rest are
  // counted in one block when the buffer is written or MemberCrc is read,
  // which costs far less than a table step per byte. An invariant is that
  // crcDone <= position.
  size_t crcDone;
};

OutputFile Output;

// The member's name without its drive and directory part: a member can only
// ever land in the current directory.
std::string OutputName() {
  size_t cut = MemberName.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? MemberName : MemberName.substr(cut + 1);
  return name.substr(0, OutputNameLimit);
}

void CountPendingBytes() {
  MemberCrc = UpdateCrcBlock(MemberCrc, Output.buffer + Output.crcDone, Output.position - Output.crcDone);
  Output.crcDone = Output.position;
}

void FlushOutput() {
  if (Output.position == 0) return;
  CountPendingBytes();
  HostWriteAll(Output.file, Output.buffer, Output.position);
  CheckIoResult();
  Output.position = 0;
  Output.crcDone = 0;
}

inline void PutByte(uint8_t b) {
  Output.buffer[Output.position] = b;
  if (++Output.position == IoBufferSize) FlushOutput();
}

bool UserSaysYes() {
  std::string answer;
  HostConsoleReadLine(answer, 1);
  StopOnIoError();
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace

bool AllocateOutputBuffer() {
  Output.buffer = new (std::nothrow) uint8_t[IoBufferSize];
  return Output.buffer != nullptr;
}

bool MemberHasOutputName() {
  std::string name = OutputName();
  return !name.empty() && name != "." && name != "..";
}

bool OpenOutputFile() {
  std::string name = OutputName();
  // Anything of that name counts, even one that could not be read: it would
  // otherwise be truncated without a word.
  if (HostNameExists(name)) {
    WritePrompt({"WARNING: ", MemberName, " already exists. Overwrite(Y/N)?"});
    if (!UserSaysYes()) return false;
  }
  if (!HostCreate(name, Output.file)) CheckIoResult();
  Output.position = 0;
  Output.crcDone = 0;
  return true;
}

void PutCrcByte(int16_t value) { PutByte(static_cast<uint8_t>(value & 0xFF)); }

void PutCrcBytes(const uint8_t* bytes, size_t n) {
  while (n > 0) {
    size_t k = std::min(n, IoBufferSize - Output.position);
    std::memcpy(Output.buffer + Output.position, bytes, k);
    bytes += k;
    n -= k;
    Output.position += k;
    if (Output.position == IoBufferSize) FlushOutput();
  }
}

void SettleMemberCrc() { CountPendingBytes(); }

void CloseOutputFile() {
  FlushOutput();
  if (!HostClose(Output.file)) CheckIoResult();
}

size_t OutputRoom(uint8_t*& room) {
  room = Output.buffer + Output.position;
  return IoBufferSize - Output.position;
}

void CommitCrcBytes(size_t n) {
  Output.position += n;
  if (Output.position == IoBufferSize) FlushOutput();
}
