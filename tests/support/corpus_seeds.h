// The seed archives of the fuzzing corpus in fuzz/corpus/, made by the test
// archive writer. `make corpus` rewrites that folder from this list.
#pragma once

#include <string>
#include <vector>

#include "support/arc_writer.h"

struct CorpusSeed {
  std::string fileName;  // in fuzz/corpus/, ending in ".arc"
  Bytes archive;
};

std::vector<CorpusSeed> CorpusSeeds();
