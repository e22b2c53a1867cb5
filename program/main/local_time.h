// A member's date read as local time here, for the date of its file.
#pragma once

#include <ctime>
#include <optional>

#include "kelpo/members.h"

// The moment read as local time here: by the local zone's rules, loaded
// once for the run, where a local time that the clock skips or shows twice
// at a change of summer time is read with the offset in force before the
// change; on Windows, by Windows' own rules for its zone.
// Nothing when a time_t cannot hold it (one too narrow for 2038 and beyond).
std::optional<time_t> ToLocalTime(const kelpo::DosDateTime& moment);
// Loads the local zone's rules now, on the run's own thread, before any
// thread that dates files starts; those then only read them.
void LoadLocalTimeRules();

#ifndef _WIN32
class TimeZoneRules;
// The moment read as local time in the zone that `zone` describes.
std::optional<time_t> ToLocalTime(const kelpo::DosDateTime& moment, const TimeZoneRules& zone);
#endif
