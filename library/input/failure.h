// The one exception type of the library. A failure deep inside a decoder or
// a sink unwinds to the reader's public entry points, which return its
// Status; it never leaves the library. The hot loops pay nothing for it
// until it is thrown.
#pragma once

#include "kelpo/kelpo.h"

namespace kelpo {

struct Failure {
  Status status;
};

[[noreturn]] inline void Fail(Outcome outcome, int detail = 0) { throw Failure{Status{outcome, detail}}; }

}  // namespace kelpo
