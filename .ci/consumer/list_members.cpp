// Lists an archive's members and checks each one's CRC; exits 1 on any fault.
#include <kelpo/kelpo.h>

#include <cstdio>

// Each NextHeader is followed by a Decode into a fresh sink, and the walk stops at the first
// member that fails.
int main(int argc, char** argv) {
  kelpo::FileSource source;
  kelpo::ArchiveReader reader;
  if (argc != 2 || !reader.Allocated() || source.Open(argv[1]) != 0 || !reader.Open(source).ok()) return 1;
  kelpo::MemberHeader header;
  kelpo::Status status;
  while ((status = reader.NextHeader(header)).ok()) {
    kelpo::CrcOnlySink sink;
    kelpo::Status decoded = reader.Decode(sink);
    reader.FinishMember();
    // A name may fill all 13 bytes without a NUL, so its length bounds the print.
    std::printf("%-12.*s %u %04x %s\n", static_cast<int>(header.Name().size()), header.Name().data(),
                header.unpackedSize, reader.MemberCrc(), kelpo::Describe(decoded.outcome));
    if (!decoded.ok()) return 1;
  }
  // A file that stops right after a member gives EndOfArchive too, even without an end marker.
  return status.outcome == kelpo::Outcome::EndOfArchive ? 0 : 1;
}
