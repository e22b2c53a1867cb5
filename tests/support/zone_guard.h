// Test support: TZ set for one test (and the runs it starts), put back after.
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
