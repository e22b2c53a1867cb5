#include "support/python_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/run_kelpo.h"

const char* const PythonMissingMessage = "python3 is not installed: install the Debian package python3";

std::string FindPython() { return FindOnPath("python3"); }

Bytes RunPython(const std::string& script, const Bytes& input) {
  std::string python = FindPython();
  if (python.empty()) throw std::runtime_error(PythonMissingMessage);
  KelpoRun run;
  run.program = python;
  run.args = {"-c", script};
  run.stdinText = input;
  KelpoResult r = RunKelpo(run);
  if (r.timedOut || r.signal != 0 || r.status != 0) {
    throw std::runtime_error(python + " failed with status " + std::to_string(r.status) + ", signal " +
                             std::to_string(r.signal) + (r.timedOut ? ", timed out" : "") + ": " + r.err);
  }
  return r.out;
}

void NeedsPython::SetUp() {
  if (!FindPython().empty()) return;
  if (getenv("CI") != nullptr) {
    FAIL() << PythonMissingMessage;
  } else {
    GTEST_SKIP() << PythonMissingMessage;
  }
}
