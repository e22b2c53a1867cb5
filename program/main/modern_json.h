// The pieces of the --json document (docs/json.md) that tell of a member and
// of an archive's end, in the shape that document gives them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kelpo/kelpo.h"
#include "program/main/json_writer.h"

// The shape of the --json document, counted up whenever a script could
// notice a change in it.
constexpr uint64_t JsonFormat = 2;

// A member's object: its header's fields, its name's bytes past ASCII, with
// salvage whether its marker was damaged, and its verdict when it has one;
// left open for what --nested adds to it, for the caller to end.
void WriteJsonMember(JsonWriter& json, const kelpo::MemberHeader& header, const kelpo::Verdict* verdict,
                     bool salvage, bool markerDamaged);
// Closes an archive's array of members and its object: with salvage the stub
// and the stretches passed over (offset, length), then how it ended and what
// damaged it (null when nothing did).
void WriteJsonArchiveEnd(JsonWriter& json, const char* end, const std::string& error, bool salvage, uint64_t stub,
                         const std::vector<std::pair<uint64_t, uint64_t>>& skipped);
