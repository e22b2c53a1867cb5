#include "decode/unpack_member.h"

#include "decode/dynamic_lzw.h"
#include "decode/rle90.h"
#include "main/program_run.h"
#include "main/stops.h"
#include "output/output_file.h"

namespace {

bool CrcFailed = false;

template <typename Source, typename Sink>
void Pull(Source source, Sink sink) {
  for (int16_t b = source(); b != EndOfData; b = source()) sink(b);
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
      Pull(NextMemberByte, PutCrcByte);
      break;
    case 3:
      Pull(NextMemberByte, PutRleByte);
      break;
    case 8:
      DecodeDynamicLzw(false);
      break;
    case 9:
      DecodeDynamicLzw(true);
      break;
    // The decoders of methods 4 to 7 join here. Until then such a member is
    // left undecoded and its packed data is skipped by the caller.
    default:
      return;
  }

  if (MemberCrc != header.crc) {
    WriteLine("WARNING: File " + MemberName + " fails CRC check");
    CrcFailed = true;
  }
}
