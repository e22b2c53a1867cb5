// Walks a self-extracting file (or a damaged archive) as salvage does: the
// stub and every stretch passed over, each member found with its verdict,
// and how the walk ended.
#include <kelpo/kelpo.h>

#include <cinttypes>
#include <cstdio>
#include <string>

class Salvager : public kelpo::WalkListener {
 public:
  kelpo::MemberAnswer MemberMet(const kelpo::MemberFound& m) override {
    if (m.markerDamaged) std::printf("  (its marker is damaged)\n");
    return kelpo::MemberAnswer::DecodeInto(crcOnly_);
  }
  void MemberEnds(const kelpo::MemberResult& m) override {
    std::printf("member %-12s at %8" PRIu64 "  %s\n", std::string(m.header.Name()).c_str(), m.header.offset,
                kelpo::VerdictWord(m.verdict));
  }
  void PassedOver(const kelpo::Stretch& s) override {
    std::printf("%s %" PRIu64 " bytes at %" PRIu64 "\n", s.beforeFirst ? "stub" : "damage", s.length, s.offset);
  }

 private:
  kelpo::CrcOnlySink crcOnly_;
};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kelpo::FileSource source;
  if (source.Open(argv[1]) != 0) return 2;
  kelpo::WalkOptions options;
  options.salvage = true;
  kelpo::Walk walk(options);
  Salvager salvager;
  kelpo::ArchiveEnd end = walk.Run(source, salvager);
  const char* words[] = {"its end marker", "the end of the file", "damage", "nothing: not an archive", "a stop"};
  std::printf("%u members; the walk ended at %s%s%s\n", end.members, words[static_cast<int>(end.how)],
              end.reason.empty() ? "" : ": ", end.reason.c_str());
  return end.damageMet ? 1 : 0;
}
