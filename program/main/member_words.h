// The words a user reads about a member: its method's name, and what its
// damage means.
#pragma once

#include <cstdint>
#include <string>

#include "kelpo/kelpo.h"

// The name of a member's method, as a listing shows it: the library's.
using kelpo::MethodName;

// What a member's outcome means, in plain words first and then the technical
// cause in parentheses: "damaged: its compressed data is corrupt (a string
// overflows the decode stack)". Ok is "ok", EndOfArchive the end of the
// archive; a failed read, seek or write names the host's words for the errno
// value in `status.detail`, a code width and an unknown method their numbers.
// One line, without a line end.
std::string OutcomeWords(kelpo::Status status);
