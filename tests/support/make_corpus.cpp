// Writes the seed corpus of the fuzzing campaign and of the corpus replay:
//   build/tests/make_corpus fuzz/corpus      (or: make corpus)
// Every ".arc" file in that folder is the generator's: one that it no longer
// makes is removed.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "support/corpus_seeds.h"
#include "support/run_kelpo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIRECTORY\n");
    return 2;
  }
  std::string directory = argv[1];
  std::set<std::string> made;
  for (const CorpusSeed& seed : CorpusSeeds()) {
    WriteFileBytes(directory + "/" + seed.fileName, seed.archive);
    made.insert(seed.fileName);
  }
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    bool isSeed = name.size() > 4 && name.compare(name.size() - 4, 4, ".arc") == 0;
    if (isSeed && made.count(name) == 0) unlink((directory + "/" + name).c_str());
  }
  closedir(dir);
  std::printf("%zu seeds in %s\n", made.size(), argv[1]);
  return 0;
}
