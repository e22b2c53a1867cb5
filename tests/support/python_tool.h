// Test support: Python 3, whose JSON parser and code page tables are a
// second reading, by code nobody here wrote, of what the program writes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/arc_writer.h"

// What a test that needs Python says when it is missing.
extern const char* const PythonMissingMessage;

// The path of python3 on PATH, or "" when there is none.
std::string FindPython();

// Runs `python3 -c script` with `input` on its standard input and returns
// its standard output. Throws std::runtime_error, with the script's standard
// error in the message, when it cannot be run or does not exit with status 0.
Bytes RunPython(const std::string& script, const Bytes& input);

// A fixture for tests that need Python: they are skipped without it, except
// under CI (the environment variable CI set), where they fail instead.
class NeedsPython : public ::testing::Test {
 protected:
  void SetUp() override;
};
