// Writes the seeds of the member target's campaigns: each member of methods 1
// to 9 of each archive named becomes one file of OUT_DIR, in the target's form
// (member_input.h), named after its archive and its place there.
//
//   kelpo_member_seeds OUT_DIR ARCHIVE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/member_input.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR ARCHIVE...\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  size_t written = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 1;
    }
    const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string base = argv[i];
    base = base.substr(base.find_last_of('/') + 1);
    int n = 0;
    for (const std::string& input : kelpo_target::MemberInputsOf(archive)) {
      const std::string path = out + "/" + base + "." + std::to_string(n++);
      std::ofstream file(path, std::ios::binary);
      file.write(input.data(), static_cast<std::streamsize>(input.size()));
      if (!file) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
        return 1;
      }
      ++written;
    }
  }
  std::printf("%zu member seeds in %s\n", written, out.c_str());
  return 0;
}
