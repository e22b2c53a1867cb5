// The second readings by outside tools (Python, the compress tool) are Linux
// programs, which a Windows test cannot start: here both are missing, so a
// test that needs one fails. Such tests carry the ctest label linux-only and
// are left out of the Windows run.
#include <stdexcept>

#include "support/python_tool.h"
#include "support/unix_compress.h"

const char* const PythonMissingMessage = "python3 is a Linux program here: the test belongs to the Linux run";
const char* const CompressMissingMessage = "compress is a Linux program here: the test belongs to the Linux run";

std::string FindPython() { return ""; }

Bytes RunPython(const std::string&, const Bytes&) { throw std::runtime_error(PythonMissingMessage); }

void NeedsPython::SetUp() { GTEST_FAIL() << PythonMissingMessage; }

std::string FindCompressTool() { return ""; }

Bytes UnixCompress(const Bytes&, int) { throw std::runtime_error(CompressMissingMessage); }

Bytes CompressCodeStream(const Bytes& zFile) { return zFile.size() < 3 ? Bytes() : zFile.substr(3); }
