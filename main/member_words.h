// The words a user reads about a member: its method's name, and what its
// damage means.
#pragma once

#include <cstdint>
#include <string>

#include "kelpo/kelpo.h"

// The name of a member's method, as a listing shows it, one name per method
// so that no two are alike: 1 "stored1" (stored, with the old short header),
// 2 "stored", 3 "packed", 4 "squeezed", 5 to 8 "crunched5" to "crunched8",
// 9 "squashed", 10 "crushed" and 11 "distilled" (which this version cannot
// unpack), and every other method by its number ("0", "12", ...).
std::string MethodName(uint8_t method);

// What a member's outcome means, in plain words first and then the technical
// cause in parentheses: "damaged: its compressed data is corrupt (a string
// overflows the decode stack)". Ok is "ok", EndOfArchive the end of the
// archive; a failed read, seek or write names the host's words for the errno
// value in `status.detail`, a code width and an unknown method their numbers.
// One line, without a line end.
std::string OutcomeWords(kelpo::Status status);
