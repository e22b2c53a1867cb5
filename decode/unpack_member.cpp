#include "decode/unpack_member.h"

#include "decode/crunch.h"
#include "decode/dynamic_lzw.h"
#include "decode/rle90.h"
#include "decode/squeezed.h"
#include "main/program_run.h"
#include "main/stops.h"
#include "output/output_file.h"

namespace {

bool CrcFailed = false;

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

void ExpandPacked() {
  uint8_t block[16384];
  while (size_t got = ReadMemberBlock(block, sizeof block)) PutRleBytes(block, got);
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
      ExpandPacked();
      break;
    case 4:
      InitSqueezed();
      DecodeSqueezed();
      break;
    case 5:
      InitCrunch(0);
      DecodeCrunched(false);
      break;
    case 6:
      InitCrunch(0);
      DecodeCrunched(true);
      break;
    case 7:
      InitCrunch(1);
      DecodeCrunched(true);
      break;
    case 8:
      DecodeDynamicLzw(false);
      break;
    case 9:
      DecodeDynamicLzw(true);
      break;
    // The walk hands on only methods 1 to 9.
    default:
      return;
  }

  SettleMemberCrc();
  if (MemberCrc != header.crc) {
    WriteLine({"WARNING: File ", MemberName, " fails CRC check"});
    CrcFailed = true;
  }
}
