// A time zone's rules, read once and then applied to any number of local
// dates by plain arithmetic: a member's date is the local time of the machine
// that made the archive, and a file's time is a moment. The C library's
// mktime would do the same, but it looks at TZ and the zone file again on
// every call, under a lock of its own, from whichever thread calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TimeZoneRules {
 public:
  // UTC: no offset and no change.
  TimeZoneRules() = default;

  // The rules of a compiled zone file (the TZif format of the zone database):
  // its changes, then its closing rule for every year after them. Nothing
  // when the data is not such a file.
  static std::optional<TimeZoneRules> FromZoneFile(std::string_view data);
  // The rules of a zone written out as the TZ variable may give it, such as
  // "CET-1CEST,M3.5.0,M10.5.0/3": a name and an hour offset west of UTC, and
  // for summer time a second name, its offset and the rules of its start
  // and end. Nothing when the text is no such zone.
  static std::optional<TimeZoneRules> FromText(std::string_view text);

  // The moment (seconds since 1970-01-01 00:00:00 UTC) at which this zone's
  // clock shows the date and time given (month 1 to 12). A local time the
  // clock skips, where it is put forward, or shows twice, where it is put
  // back, is read with the offset in force before the change: the moment
  // exists either way, and is the one mktime gives when the moment before
  // the change was its last guess.
  int64_t Moment(int year, int month, int day, int hour, int minute, int second) const;
  // The offset east of UTC, in seconds, in force at `moment`.
  int32_t OffsetAt(int64_t moment) const;

 private:
  struct Change {
    int64_t at;              // the first moment of the new offset
    int32_t before, after;   // the offsets east of UTC either side of it
  };
  // Appends a change to `offset` at `at`, when that changes anything.
  void ChangeTo(int64_t at, int32_t offset);

  // The offset before the first change.
  int32_t initial_ = 0;
  // Ascending by `at`; each change's `before` is the `after` of the one
  // before it (or initial_), and differs from its own `after`. They reach
  // past the last day a member's date can name.
  std::vector<Change> changes_;
};

// The local zone as the C library reads it: TZ when set (a zone file named
// by it, relative to TZDIR or the zone database, else its text), otherwise
// /etc/localtime; UTC when that names nothing readable. Loaded on its first
// call, once for the whole run: every thread after that only reads it. On
// POSIX hosts (host.cpp).
const TimeZoneRules& HostLocalTimeZone();
// The same reading for a TZ value given (null: TZ not set), for the tests.
TimeZoneRules HostTimeZoneOf(const char* tz);
