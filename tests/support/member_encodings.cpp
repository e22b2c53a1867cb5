/*
 * Lists the ways a test can pack an archive member, and packs one in the chosen way. A test takes
 * an entry of the list and hands it, with a name and raw data, to the packing function, which
 * looks at the compress flag first and at the method second. The list is built once, on first use,
 * and shared by later callers.
 */
#include "support/member_encodings.h"

#include <cstdlib>

#include "support/crunch_encoder.h"
#include "support/lzw_encoder.h"
#include "support/squeeze_encoder.h"
#include "support/unix_compress.h"

const std::vector<Encoding>& Encodings() {
  static const std::vector<Encoding> encodings = {
      {"method 1 stored with the short header", 1},
      {"method 2 stored", 2},
      {"method 3 packed", 3},
      {"method 4 squeezed", 4},
      {"method 5 crunched", 5},
      {"method 6 crunched after packing", 6},
      {"method 7 crunched with the new hash", 7},
      {"method 8 dynamic LZW", 8},
      {"method 9 squashed", 9},
      {"method 8 from compress", 8, true},
      {"method 9 from compress", 9, true},
  };
  return encodings;
}

ArcMember EncodedMember(const Encoding& e, const Bytes& name, const Bytes& raw) {
  if (e.usesCompress) {
    // The .Z header is dropped; method 8 has its own width byte instead.
    Bytes packed = e.method == 8 ? Bytes(1, '\x0C') : Bytes();
    // Method 8 codes run-length packed data, so RLE-90 comes before compress; method 9 codes the
    // raw data. The 12 agrees with the width byte 0x0C put in front.
    packed += e.method == 8 ? CompressCodeStream(UnixCompress(PackRle90(raw), 12))
                            : CompressCodeStream(UnixCompress(raw, 13));
    return Member(e.method, name, raw, packed);
  }
  switch (e.method) {
    case 1:
    case 2:
      return Member(e.method, name, raw, raw);
    case 3:
      return Member(3, name, raw, PackRle90(raw));
    case 4:
      return Member(4, name, raw, Squeeze(raw));
    case 5:
    case 6:
    case 7:
      return CrunchedMember(e.method, name, raw);
    case 8:
      return Member(8, name, raw, PackCrunchedDynamic(raw));
    default:
      return Member(9, name, raw, PackSquashed(raw));
  }
}

std::string CompressMissing() {
  if (!FindCompressTool().empty()) return "";
  return CompressMissingMessage;
}
