#include "support/sample_archive.h"

#include "support/lzw_encoder.h"

Bytes SampleArchive() {
  const Bytes readme =
      "This archive was written by the KELPO test suite.\r\n"
      "Each member shows one way that old archives stored their files.\r\n";
  const Bytes note = "An early member, stored with the short header of method 1.\r\n";
  const Bytes crunched = TextBytes(12000, 2) + Bytes(400, '=') + "\r\n";
  const Bytes squashed = TextBytes(30000, 3);
  std::vector<ArcMember> members = {
      Stored("README.TXT", readme),
      Member(1, "OLDNOTE.TXT", note, note),
      Stored("WORDS.TXT", TextBytes(4000, 1)),
      Member(8, "CRUNCHED.TXT", crunched, PackCrunchedDynamic(crunched)),
      Member(9, "SQUASHED.TXT", squashed, PackSquashed(squashed)),
  };
  return ArchiveBytes(members);
}
