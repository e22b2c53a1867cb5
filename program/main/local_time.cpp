#include "program/main/local_time.h"

#ifdef _WIN32
#include "program/host/windows/host_win32.h"
#else
#include "program/host/time_zone.h"
#endif

#ifdef _WIN32

void LoadLocalTimeRules() {}

std::optional<time_t> ToLocalTime(const kelpo::DosDateTime& moment) {
  // Windows' own time zone, not the C runtime's reading of TZ.
  long long when = 0;
  if (!kelpo::HostUtcOfLocalTime(moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second,
                                 when)) {
    return std::nullopt;
  }
  return static_cast<time_t>(when);
}

#else

void LoadLocalTimeRules() { HostLocalTimeZone(); }

std::optional<time_t> ToLocalTime(const kelpo::DosDateTime& moment) { return ToLocalTime(moment, HostLocalTimeZone()); }

std::optional<time_t> ToLocalTime(const kelpo::DosDateTime& moment, const TimeZoneRules& zone) {
  const int64_t t = zone.Moment(moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second);
  if (static_cast<int64_t>(static_cast<time_t>(t)) != t) return std::nullopt;
  return static_cast<time_t>(t);
}

#endif
