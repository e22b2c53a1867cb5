// Lists an archive's members, each with its verdict as kelpo -t gives it,
// and how the archive ends; exits 1 unless every member is sound.
#include <kelpo/kelpo.h>
#include <kelpo/members.h>

#include <cstdio>
#include <string>

class Lister : public kelpo::WalkListener {
 public:
  kelpo::MemberAnswer MemberMet(const kelpo::MemberFound&) override {
    return kelpo::MemberAnswer::DecodeInto(crcOnly_);  // decode, keeping nothing but the CRC
  }
  void MemberEnds(const kelpo::MemberResult& m) override {
    // The name as a listing shows it: code page 437 in UTF-8, no control.
    std::printf("%-12s %10u  %s%s%s\n", kelpo::Cp437ToShownName(m.header.Name()).c_str(), m.header.unpackedSize,
                kelpo::VerdictWord(m.verdict), m.reason.empty() ? "" : ": ", m.reason.c_str());
    if (m.verdict != kelpo::Verdict::Ok) unsound = true;
  }
  bool unsound = false;

 private:
  kelpo::CrcOnlySink crcOnly_;
};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kelpo::FileSource source;
  if (int error = source.Open(argv[1])) {
    std::fprintf(stderr, "list_members: %s: errno %d\n", argv[1], error);
    return 2;
  }
  kelpo::Walk walk;
  Lister lister;
  kelpo::ArchiveEnd end = walk.Run(source, lister);
  if (!end.reason.empty()) std::fprintf(stderr, "list_members: %s\n", end.reason.c_str());
  const bool sound = end.how == kelpo::ArchiveEnd::How::Marker || end.how == kelpo::ArchiveEnd::How::EndOfFile;
  return sound && !lister.unsound ? 0 : 1;
}
