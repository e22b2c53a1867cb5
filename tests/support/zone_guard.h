// Test support: TZ set for one test (and the runs it starts), put back after;
// the local date and time fields that mktime takes.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class ZoneGuard {
 public:
  // A null zone leaves TZ as it is, and still puts it back.
  explicit ZoneGuard(const char* zone) {
    const char* old = getenv("TZ");
    if (old != nullptr) old_ = old;
    if (zone != nullptr) setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

// The fields of a local date and time, summer time left for mktime to find.
inline std::tm LocalFields(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}
