#include "support/sample_archive.h"

Bytes SampleArchive() {
  const Bytes readme =
      "This archive was written by the KELPO test suite.\r\n"
      "Each member shows one way that old archives stored their files.\r\n";
  const Bytes note = "An early member, stored with the short header of method 1.\r\n";
  std::vector<ArcMember> members = {
      Stored("README.TXT", readme),
      Member(1, "OLDNOTE.TXT", note, note),
      Stored("WORDS.TXT", TextBytes(4000, 1)),
  };
  return ArchiveBytes(members);
}
