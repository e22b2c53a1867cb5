// Reads one member, named on the command line, into memory by pulling, and
// writes it to standard output; exits 1 when it is missing or not sound.
#include <kelpo/kelpo.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  kelpo::FileSource source;
  if (source.Open(argv[1]) != 0) return 2;
  kelpo::MemberReader reader;
  kelpo::MemberHeader header;
  kelpo::Status found = reader.Open(source, argv[2], header);
  if (!found.ok()) {
    std::fprintf(stderr, "read_member: %s: %s\n", argv[2], kelpo::Describe(found.outcome));
    return 1;
  }
  std::string bytes;
  char buffer[16384];
  while (size_t n = reader.Read(reinterpret_cast<uint8_t*>(buffer), sizeof buffer)) bytes.append(buffer, n);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  const kelpo::MemberResult& verdict = reader.Result();
  if (verdict.verdict != kelpo::Verdict::Ok) {
    std::fprintf(stderr, "read_member: %s is %s: %s\n", argv[2], kelpo::VerdictWord(verdict.verdict),
                 verdict.reason.c_str());
    return 1;
  }
  return 0;
}
