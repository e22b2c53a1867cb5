// Test support: the parts of the runner that are the same on every host,
// over RunKelpoIn, MakeTempDirectory and RemoveTree, which each host's
// runner (run_kelpo.cpp, program/windows/run_kelpo_win32.cpp) has its own of.
#include <gtest/gtest.h>

#include <string>

#include "support/run_kelpo.h"

KelpoResult RunKelpo(const KelpoRun& run) {
  std::string directory = MakeTempDirectory();
  KelpoResult result = RunKelpoIn(directory, run);
  RemoveTree(directory);
  return result;
}

// `run` is a copy, so the caller's own stays as it was; an entry already under TEST.ARC is
// replaced, and arguments are filled in only when there are none.
KelpoResult RunOnArchive(const Bytes& archive, KelpoRun run) {
  run.files["TEST.ARC"] = archive;
  if (run.args.empty()) run.args = {"TEST.ARC"};
  return RunKelpo(run);
}

void ExpectCleanEnd(const KelpoResult& r, const std::string& context) {
  EXPECT_EQ(r.signal, 0) << context;
  EXPECT_FALSE(r.timedOut) << context;
  EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << context << ": status " << r.status;
}

// Statuses 0 to 2 pass without a look at the output; any other must agree with the last runtime
// error report, which has to close the output.
bool IsTheProgramsOwnEnd(const KelpoResult& r) {
  if (r.signal != 0 || r.timedOut) return false;
  if (r.status == 0 || r.status == 1 || r.status == 2) return true;
  const std::string report = "Runtime error ";
  size_t at = r.out.rfind(report);
  if (at == std::string::npos || r.out.back() != '\n') return false;
  // What stands between the report's text and the final newline: "Runtime error 5\n" has 16
  // characters, so 16 - 1 - 0 - 14 leaves one, "5".
  std::string digits = r.out.substr(at + report.size(), r.out.size() - 1 - at - report.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long number = std::stoul(digits);
  // 200 must come back as status 200, while 0 and 300 must both come back as 255.
  return r.status == (number >= 1 && number <= 255 ? static_cast<int>(number) : 255);
}

void ExpectEveryTruncationEndsCleanly(const Bytes& archive) {
  // Both ends count: cut 0 is an empty file and the last cut the whole archive, so n bytes take n
  // + 1 runs.
  for (size_t cut = 0; cut <= archive.size(); ++cut) {
    ExpectCleanEnd(RunOnArchive(archive.substr(0, cut)), "cut at " + std::to_string(cut));
  }
}
