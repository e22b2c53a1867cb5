// The choice of decoder by method, and the straight copy of stored and
// packed members.
#include "decode/unpack_member.h"

namespace kelpo {

namespace {

// A stored member is read block by block straight into the output buffer.
void CopyStored(ArchiveInput& in, OutputBuffer& out) {
  out.PlaceFor(in.offset());
  for (;;) {
    uint8_t* room;
    size_t space = out.Room(room);
    size_t got = in.ReadMemberStraight(room, space);
    if (got == 0) return;
    out.Commit(got);
  }
}

void ExpandPacked(RleExpander& rle, ArchiveInput& in, OutputBuffer& out) {
  uint8_t block[16384];
  while (size_t got = in.ReadMemberBlock(block, sizeof block)) rle.PutBlock(out, block, got);
}

}  // namespace

void UnpackMember(uint8_t method, Decoders& d, ArchiveInput& in, OutputBuffer& out) {
  d.rle.StartMember();
  switch (method) {
    case 1:
    case 2:
      CopyStored(in, out);
      break;
    case 3:
      ExpandPacked(d.rle, in, out);
      break;
    case 4:
      DecodeSqueezed(d.squeezed, in, d.rle, out);
      break;
    case 5:
      DecodeCrunched(d.crunch, d.window, d.known, in, false, nullptr, out);
      break;
    case 6:
      DecodeCrunched(d.crunch, d.window, d.known, in, false, &d.rle, out);
      break;
    case 7:
      DecodeCrunched(d.crunch, d.window, d.known, in, true, &d.rle, out);
      break;
    case 8:
      DecodeDynamicLzw(d.lzw, d.window, d.known, in, &d.rle, out);
      break;
    case 9:
      DecodeDynamicLzw(d.lzw, d.window, d.known, in, nullptr, out);
      break;
    default:
      Fail(Outcome::UnknownMethod, method);
  }
}

}  // namespace kelpo
