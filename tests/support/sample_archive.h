// The sample archive that ships in samples/ and that `make run` extracts.
#pragma once

#include "support/arc_writer.h"

Bytes SampleArchive();
