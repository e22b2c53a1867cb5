// The choice of decoder by method, and the straight copy of stored and
// packed members.
#include "library/decode/unpack_member.h"

namespace kelpo {

namespace {

// A stored member is read block by block straight into the output buffer.
// True at the member's end, false when the output paused the copy.
bool CopyStored(ArchiveInput& in, OutputBuffer& out) {
  for (;;) {
    uint8_t* room;
    size_t space = out.Room(room);
    size_t got = in.ReadMemberStraight(room, space);
    if (got == 0) return true;
    out.Commit(got);
    if (out.PauseWanted()) return false;
  }
}

bool ExpandPacked(RleExpander& rle, ArchiveInput& in, OutputBuffer& out) {
  uint8_t block[16384];
  while (size_t got = in.ReadMemberBlock(block, sizeof block)) {
    rle.PutBlock(out, block, got);
    if (out.PauseWanted()) return false;
  }
  return true;
}

}  // namespace

bool UnpackMember(uint8_t method, Decoders& d, ArchiveInput& in, OutputBuffer& out) {
  d.rle.StartMember();
  switch (method) {
    case 1:
    case 2:
      out.PlaceFor(in.offset());
      return CopyStored(in, out);
    case 3:
      return ExpandPacked(d.rle, in, out);
    case 4:
      return DecodeSqueezed(d.squeezed, in, d.rle, out, d.paused);
    case 5:
      return DecodeCrunched(d.crunch, d.window, d.known, in, false, nullptr, out, d.paused);
    case 6:
      return DecodeCrunched(d.crunch, d.window, d.known, in, false, &d.rle, out, d.paused);
    case 7:
      return DecodeCrunched(d.crunch, d.window, d.known, in, true, &d.rle, out, d.paused);
    case 8:
      return DecodeDynamicLzw(d.lzw, d.window, d.known, in, &d.rle, out, d.paused);
    case 9:
      return DecodeDynamicLzw(d.lzw, d.window, d.known, in, nullptr, out, d.paused);
    default:
      Fail(Outcome::UnknownMethod, method);
  }
}

bool GoOnMember(uint8_t method, Decoders& d, ArchiveInput& in, OutputBuffer& out) {
  switch (method) {
    case 1:
    case 2:
      out.GoOn();
      return CopyStored(in, out);
    case 3:
      out.GoOn();
      return ExpandPacked(d.rle, in, out);
    case 4:
      return GoOnSqueezed(d.paused);
    case 5:
    case 6:
    case 7:
      return GoOnCrunched(d.paused);
    default:
      return GoOnDynamicLzw(d.paused);
  }
}

}  // namespace kelpo
