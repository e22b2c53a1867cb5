#include "decode/unpack_member.h"

#include "decode/dynamic_lzw.h"
#include "decode/rle90.h"
#include "decode/squeezed.h"
#include "main/program_run.h"
#include "main/stops.h"
#include "output/output_file.h"

namespace {

bool CrcFailed = false;

template <typename Source, typename Sink>
void Pull(Source source, Sink sink) {
  for (int16_t b = source(); b != EndOfData; b = source()) sink(b);
}

// A stored member is copied block by block straight into the output buffer.
void CopyStored() {
  for (;;) {
    uint8_t* room;
    size_t space = OutputRoom(room);
    size_t got = ReadMemberBlock(room, space);
    if (got == 0) return;
    CommitCrcBytes(got);
  }
}

}  // namespace

bool AnyMemberFailedCrc() { return CrcFailed; }

void UnpackMember(const MemberHeader& header) {
  MemberCrc = 0;
  PackedBytesLeft = header.packedSize;
  ResetRleMode();
  StartDynamicLzwMember();

  switch (header.method) {
    case 1:
    case 2:
      CopyStored();
      break;
    case 3:
      Pull(NextMemberByte, PutRleByte);
      break;
    case 4:
      InitSqueezed();
      Pull(NextSqueezedByte, PutRleByte);
      break;
    case 8:
      DecodeDynamicLzw(false);
      break;
    case 9:
      DecodeDynamicLzw(true);
      break;
    // The decoders of methods 5 to 7 join here. Until then such a member is
    // left undecoded and its packed data is skipped by the caller.
    default:
      return;
  }

  SettleMemberCrc();
  if (MemberCrc != header.crc) {
    WriteLine("WARNING: File " + MemberName + " fails CRC check");
    CrcFailed = true;
  }
}
