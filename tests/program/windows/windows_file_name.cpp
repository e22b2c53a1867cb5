// Prints the file name that kelpo.exe gives a member of the name given as
// the argument (its raw bytes), so that the corpus comparison can find each
// file of the Linux program's extraction among those of kelpo.exe.
#include <cstdio>
#include <string>

#include "kelpo/members.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s NAME\n", argv[0]);
    return 2;
  }
  std::string name = kelpo::WindowsSafeName(kelpo::Cp437ToFileName(argv[1])).name;
  std::fwrite(name.data(), 1, name.size(), stdout);
  return 0;
}
