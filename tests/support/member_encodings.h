// Test support: one way to pack a member for each method, every one of them
// through the tests' own encoders, and methods 8 and 9 also through Unix
// compress, a second encoder that nobody here wrote.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/arc_writer.h"

struct Encoding {
  std::string desc;
  uint8_t method;
  bool usesCompress = false;  // needs the compress tool
};
inline void PrintTo(const Encoding& e, std::ostream* os) { *os << e.desc; }

// Methods 1 to 9 through the tests' encoders, then 8 and 9 from compress.
const std::vector<Encoding>& Encodings();

// A member of this encoding whose unpacked data is `raw`. Throws
// std::runtime_error when the encoding needs compress and it cannot be run.
ArcMember EncodedMember(const Encoding& encoding, const Bytes& name, const Bytes& raw);

// For a test that needs compress: "" when the tool is there, else what to
// say. Such a test fails in CI (CI set) and is skipped elsewhere, so that CI
// never skips it.
std::string CompressMissing();
