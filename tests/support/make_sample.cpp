// Writes the sample archive that `make run` extracts:
//   build/tests/make_sample samples/SAMPLE.ARC      (or: make sample)
#include <cstdio>

#include "support/run_kelpo.h"
#include "support/sample_archive.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT.ARC\n");
    return 2;
  }
  WriteFileBytes(argv[1], SampleArchive());
  return 0;
}
