// A member's date and time as a calendar value.
#include <cstdio>

#include "kelpo/members.h"

namespace kelpo {

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

std::string Format(const DosDateTime& m, char separator) {
  // Room for any int in every field, so that even a moment built by hand out
  // of range is shown whole; one in range is always 19 characters.
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", m.year, m.month, m.day, separator, m.hour,
                m.minute, m.second);
  return text;
}

}  // namespace

std::optional<DosDateTime> DecodeDosDateTime(uint16_t date, uint16_t time) {
  DosDateTime m;
  m.year = 1980 + (date >> 9);
  m.month = date >> 5 & 0x0F;
  m.day = date & 0x1F;
  m.hour = time >> 11;
  m.minute = time >> 5 & 0x3F;
  m.second = (time & 0x1F) * 2;
  if (m.month < 1 || m.month > 12) return std::nullopt;
  if (m.day < 1 || m.day > DaysInMonth(m.year, m.month)) return std::nullopt;
  if (m.hour > 23 || m.minute > 59 || m.second > 59) return std::nullopt;
  return m;
}

std::string FormatDateTime(const DosDateTime& moment) { return Format(moment, ' '); }

std::string FormatIsoDateTime(const DosDateTime& moment) { return Format(moment, 'T'); }

}  // namespace kelpo
