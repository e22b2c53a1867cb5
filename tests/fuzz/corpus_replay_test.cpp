// Every seed of the fuzzing corpus, and every crash or hang fixture that
// fuzzing ever found, run through the fuzzing harness built with the address
// and undefined-behaviour sanitizers.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/corpus_seeds.h"
#include "support/run_kelpo.h"

namespace {

// The .arc files of a folder, in name order.
std::vector<std::string> ArchivesIn(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".arc") == 0) names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

KelpoResult RunHarness(const std::string& archivePath) {
  std::string directory = MakeTempDirectory();
  KelpoRun run;
  run.program = KELPO_FUZZ_PATH;
  run.args = {archivePath, directory + "/scene"};
  run.stdinKind = Stdin::Closed;  // the harness feeds its own answers
  run.timeoutSeconds = 30;
  KelpoResult result = RunKelpoIn(directory, run);
  RemoveTree(directory);
  return result;
}

void ExpectCleanEnd(const std::string& path) {
  KelpoResult r = RunHarness(path);
  EXPECT_FALSE(r.timedOut) << path;
  EXPECT_EQ(r.signal, 0) << path << "\n" << r.err;
  // The program writes to standard error only when standard output fails,
  // which it cannot do here: anything there is a sanitizer's report.
  EXPECT_EQ(r.err, "") << path;
  EXPECT_TRUE(IsTheProgramsOwnEnd(r)) << path << ": status " << r.status << "\n" << r.out;
}

TEST(CorpusReplay, EverySeedAndFoundFixtureEndsCleanlyUnderTheSanitizers) {
  std::vector<std::string> seeds = ArchivesIn(KELPO_FUZZ_CORPUS);
  ASSERT_FALSE(seeds.empty());
  for (const std::string& name : seeds) ExpectCleanEnd(std::string(KELPO_FUZZ_CORPUS) + "/" + name);
  for (const std::string& name : ArchivesIn(KELPO_FUZZ_REGRESSIONS)) {
    ExpectCleanEnd(std::string(KELPO_FUZZ_REGRESSIONS) + "/" + name);
  }
}

TEST(CorpusReplay, CommittedCorpusIsWhatTheGeneratorMakes) {
  std::set<std::string> generated;
  for (const CorpusSeed& seed : CorpusSeeds()) {
    generated.insert(seed.fileName);
    EXPECT_EQ(ReadFileBytes(std::string(KELPO_FUZZ_CORPUS) + "/" + seed.fileName), seed.archive)
        << seed.fileName << " is out of date: run make corpus";
  }
  std::vector<std::string> committed = ArchivesIn(KELPO_FUZZ_CORPUS);
  EXPECT_EQ(std::set<std::string>(committed.begin(), committed.end()), generated)
      << "run make corpus";
}

// The harness is only worth its campaign if the runs really start in the
// scene it promises: fixed answers, then closed input; a directory, a link
// and the archive itself in the way.
struct SceneCase {
  const char* seed;
  Bytes expectedOut;  // after the banner
};

TEST(CorpusReplay, HarnessRunsStartInTheScene) {
  const SceneCase cases[] = {
      {"scene-repeated-name.arc",
       "Extracting: SAME.TXT\n"
       "Extracting: SAME.TXT\nWARNING: SAME.TXT already exists. Overwrite(Y/N)?"
       "Extracting: SAME.TXT\nWARNING: SAME.TXT already exists. Overwrite(Y/N)?Skipping: SAME.TXT\n"
       "Extracting: SAME.TXT\nWARNING: SAME.TXT already exists. Overwrite(Y/N)?"
       "Extracting: SAME.TXT\nWARNING: SAME.TXT already exists. Overwrite(Y/N)?Skipping: SAME.TXT\n"},
      {"scene-directory-in-the-way.arc",
       "Extracting: FIRST.TXT\nExtracting: DIR.TXT\nWARNING: DIR.TXT already exists. Overwrite(Y/N)?"
       "Directory Full\nReturning to DOS\n"},
      {"scene-planted-link.arc",
       "Extracting: LINK.TXT\nWARNING: LINK.TXT already exists. Overwrite(Y/N)?"},
      // The archive's own name is replaced, not written through, so the walk
      // goes on reading the archive as it was.
      {"scene-overwrites-archive.arc",
       "Extracting: FUZZ.ARC\nWARNING: FUZZ.ARC already exists. Overwrite(Y/N)?"
       "Extracting: BIG.DAT\nExtracting: LAST.TXT\n"},
  };
  for (const SceneCase& c : cases) {
    KelpoResult r = RunHarness(std::string(KELPO_FUZZ_CORPUS) + "/" + c.seed);
    EXPECT_EQ(r.out, Bytes(Banner) + c.expectedOut) << c.seed;
  }
}

}  // namespace
