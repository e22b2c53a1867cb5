// Test support: the Unix compress tool (Debian package ncompress), a second
// encoder of the dynamic-LZW code stream that nobody here wrote.
#pragma once

#include <string>

#include "support/arc_writer.h"

// What a test that needs the tool says when it is missing.
extern const char* const CompressMissingMessage;

// The tool's path on PATH, or "" when it is not installed.
std::string FindCompressTool();

// The .Z file that `compress -b bits` makes of data, header included. Throws
// std::runtime_error when the tool cannot be run or fails.
Bytes UnixCompress(const Bytes& data, int bits);

// The code stream of a .Z file: everything after its three header bytes.
Bytes CompressCodeStream(const Bytes& zFile);
