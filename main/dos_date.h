// A member's date and time, as the two 16-bit words of its header hold them:
//
//   date  bits 15-9 year - 1980, bits 8-5 month, bits 4-0 day
//   time  bits 15-11 hour, bits 10-5 minute, bits 4-0 seconds / 2
//
// The words carry no time zone: they are the local time of the machine that
// made the archive.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// A moment that exists on the Gregorian calendar: year 1980 to 2107, month 1
// to 12, day 1 to the month's last, hour 0 to 23, minute 0 to 59, second an
// even number from 0 to 58.
struct DosDateTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Nothing when the words name no such moment: month 0, 13 to 15, day 0 or
// past the month's end, hour 24 to 31, minute 60 to 63, or a seconds field of
// 30 or 31 (60 or 62 seconds).
std::optional<DosDateTime> DecodeDosDateTime(uint16_t date, uint16_t time);

// "YYYY-MM-DD HH:MM:SS", as a listing shows it.
std::string FormatDateTime(const DosDateTime& moment);
// "YYYY-MM-DDTHH:MM:SS", the ISO 8601 form without a zone, for JSON.
std::string FormatIsoDateTime(const DosDateTime& moment);

// The moment read as local time here: by the local zone's rules, loaded
// once for the run, where a local time that the clock skips or shows twice
// at a change of summer time is read with the offset in force before the
// change; on Windows, by Windows' own rules for its zone.
// Nothing when a time_t cannot hold it (one too narrow for 2038 and beyond).
std::optional<time_t> ToLocalTime(const DosDateTime& moment);
// Loads the local zone's rules now, on the run's own thread, before any
// thread that dates files starts; those then only read them.
void LoadLocalTimeRules();

#ifndef _WIN32
class TimeZoneRules;
// The moment read as local time in the zone that `zone` describes.
std::optional<time_t> ToLocalTime(const DosDateTime& moment, const TimeZoneRules& zone);
#endif
