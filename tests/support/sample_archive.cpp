#include "support/sample_archive.h"

#include "support/crunch_encoder.h"
#include "support/lzw_encoder.h"
#include "support/squeeze_encoder.h"

namespace {

// A report with ruled lines and aligned columns: runs for the RLE-90 form.
Bytes RunsText() {
  Bytes text = "KELPO member report\r\n";
  text.append(60, '=').append("\r\n");
  const char* const rows[] = {"stored", "packed", "squeezed", "crunched", "squashed"};
  for (const char* row : rows) {
    Bytes line = row;
    line.append(20 - line.size(), ' ').append(30, '.').append("  ok\r\n");
    text += line;
  }
  text.append(60, '-').append("\r\n");
  return text;
}

}  // namespace

Bytes SampleArchive() {
  const Bytes readme =
      "This archive was written by the KELPO test suite.\r\n"
      "Each member shows one way that old archives stored their files.\r\n";
  const Bytes note = "An early member, stored with the short header of method 1.\r\n";
  const Bytes runs = RunsText();
  const Bytes squeezed = TextBytes(6000, 4);
  Bytes table = "Slot  Byte\r\n";
  for (int i = 0; i < 64; ++i) {
    // Appended piece by piece: g++ 12 warns of an overflow, which is none,
    // in the temporaries of one chain of + once the link optimises them.
    table.append(6, ' ');
    table.push_back(static_cast<char>('A' + i % 26));
    table.append(40, '.');
    table += "\r\n";
  }
  const Bytes dynamic = TextBytes(12000, 2) + Bytes(400, '=') + "\r\n";
  const Bytes squashed = TextBytes(30000, 3);
  std::vector<ArcMember> members = {
      Stored("README.TXT", readme),
      Member(1, "OLDNOTE.TXT", note, note),
      Stored("WORDS.TXT", TextBytes(4000, 1)),
      Member(3, "REPORT.TXT", runs, PackRle90(runs)),
      Member(4, "SQUEEZED.TXT", squeezed, Squeeze(squeezed)),
      CrunchedMember(5, "CRUNCHED.TXT", TextBytes(6000, 2)),
      CrunchedMember(6, "RUNS.TXT", table),
      CrunchedMember(7, "NEWHASH.TXT", TextBytes(12000, 3) + table),
      Member(8, "DYNAMIC.TXT", dynamic, PackCrunchedDynamic(dynamic)),
      Member(9, "SQUASHED.TXT", squashed, PackSquashed(squashed)),
  };
  // Dates from the late eighties, a minute apart, as the members' own
  // system stamped them: 1988-01-23 14:02:10 onwards.
  for (size_t i = 0; i < members.size(); ++i) {
    members[i].date = static_cast<uint16_t>(((1988 - 1980) << 9) | (1 << 5) | 23);
    members[i].time = static_cast<uint16_t>((14 << 11) | ((2 + i) << 5) | (10 / 2));
  }
  return ArchiveBytes(members);
}
