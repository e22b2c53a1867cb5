#include "program/host/time_zone.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr int64_t SecondsPerDay = 86400;
// The changes are made through this year: a member's last local moment,
// 2107-12-31 23:59:58, is in it or before it in any zone.
constexpr int LastYear = 2109;

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the date, on the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The year, in UTC, of a moment.
int64_t YearOf(int64_t moment) {
  int64_t days = moment >= 0 ? moment / SecondsPerDay : (moment - SecondsPerDay + 1) / SecondsPerDay;
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  return yearOfEra + era * 400 + (monthIndex >= 10 ? 1 : 0);
}

int64_t YearStart(int64_t year) { return DaysFromCivil(year, 1, 1) * SecondsPerDay; }

// Reads digits as a number; false when there are none.
bool Number(std::string_view& text, int64_t& value) {
  size_t n = 0;
  value = 0;
  while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n])) && n < 9) {
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  text.remove_prefix(n);
  return n > 0;
}

// hh[:mm[:ss]]; `hourCap` bounds the hours, and minutes and seconds are held
// to 59 when `capped`, as the C library reads an offset.
bool Clock(std::string_view& text, int64_t& seconds, int64_t hourCap, bool capped) {
  int64_t hh = 0, mm = 0, ss = 0;
  if (!Number(text, hh)) return false;
  if (text.size() > 1 && text[0] == ':' && std::isdigit(static_cast<unsigned char>(text[1]))) {
    text.remove_prefix(1);
    Number(text, mm);
    if (text.size() > 1 && text[0] == ':' && std::isdigit(static_cast<unsigned char>(text[1]))) {
      text.remove_prefix(1);
      Number(text, ss);
    }
  }
  if (capped) {
    mm = std::min<int64_t>(mm, 59);
    ss = std::min<int64_t>(ss, 59);
  }
  seconds = std::min(hh, hourCap) * 3600 + mm * 60 + ss;
  return true;
}

// A zone's name: three letters or more, or anything of letters, digits, "+"
// and "-" between "<" and ">".
bool ZoneName(std::string_view& text) {
  size_t n = 0;
  if (!text.empty() && text[0] == '<') {
    n = 1;
    while (n < text.size() && text[n] != '>') {
      const char c = text[n];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-') return false;
      ++n;
    }
    if (n >= text.size() || n < 4) return false;
    text.remove_prefix(n + 1);
    return true;
  }
  while (n < text.size() && std::isalpha(static_cast<unsigned char>(text[n]))) ++n;
  if (n < 3) return false;
  text.remove_prefix(n);
  return true;
}

// [+-]hh[:mm[:ss]] west of UTC, as seconds east of it.
bool ZoneOffset(std::string_view& text, int32_t& east) {
  if (text.empty() || (text[0] != '+' && text[0] != '-' && !std::isdigit(static_cast<unsigned char>(text[0])))) {
    return false;
  }
  int64_t sign = -1;
  if (text[0] == '+' || text[0] == '-') {
    sign = text[0] == '-' ? 1 : -1;
    text.remove_prefix(1);
  }
  int64_t seconds = 0;
  if (!Clock(text, seconds, 24, true)) return false;
  east = static_cast<int32_t>(sign * seconds);
  return true;
}

// The day a summer-time rule names, and the local time of day of the change.
struct DayRule {
  enum class Kind { Julian1, Julian0, MonthWeekDay } kind = Kind::MonthWeekDay;
  int day = 0, month = 0, week = 0;
  int64_t seconds = 2 * 3600;
};

bool ParseDayRule(std::string_view& text, DayRule& rule, bool isStart) {
  if (!text.empty() && text[0] == ',') text.remove_prefix(1);
  int64_t value = 0;
  if (!text.empty() && (text[0] == 'J' || std::isdigit(static_cast<unsigned char>(text[0])))) {
    rule.kind = text[0] == 'J' ? DayRule::Kind::Julian1 : DayRule::Kind::Julian0;
    if (text[0] == 'J') text.remove_prefix(1);
    if (!Number(text, value) || value > 365) return false;
    if (rule.kind == DayRule::Kind::Julian1 && value == 0) return false;
    rule.day = static_cast<int>(value);
  } else if (!text.empty() && text[0] == 'M') {
    text.remove_prefix(1);
    int64_t m = 0, n = 0, d = 0;
    if (!Number(text, m) || text.empty() || text[0] != '.') return false;
    text.remove_prefix(1);
    if (!Number(text, n) || text.empty() || text[0] != '.') return false;
    text.remove_prefix(1);
    if (!Number(text, d)) return false;
    if (m < 1 || m > 12 || n < 1 || n > 5 || d > 6) return false;
    rule.month = static_cast<int>(m);
    rule.week = static_cast<int>(n);
    rule.day = static_cast<int>(d);
  } else if (text.empty()) {
    // No rule at all: the rule of the United States.
    rule.kind = DayRule::Kind::MonthWeekDay;
    rule.month = isStart ? 3 : 11;
    rule.week = isStart ? 2 : 1;
    rule.day = 0;
  } else {
    return false;
  }
  if (!text.empty() && text[0] != '/' && text[0] != ',') return false;
  if (!text.empty() && text[0] == '/') {
    text.remove_prefix(1);
    if (text.empty()) return false;
    const bool negative = text[0] == '-';
    if (negative) text.remove_prefix(1);
    int64_t seconds = 2 * 3600;
    std::string_view rest = text;
    if (Clock(rest, seconds, INT32_MAX, false)) text = rest;
    rule.seconds = negative ? -seconds : seconds;
  }
  return true;
}

// The first moment of a change in `year`, made by the clock of `offset`.
int64_t ChangeIn(const DayRule& rule, int64_t year, int32_t offset) {
  static constexpr int MonthStart[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                            {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
  int64_t t = year > 1970 ? YearStart(year) : 0;
  const int leap = IsLeap(year) ? 1 : 0;
  switch (rule.kind) {
    case DayRule::Kind::Julian1:
      t += (rule.day - 1) * SecondsPerDay;
      if (rule.day >= 60 && leap) t += SecondsPerDay;
      break;
    case DayRule::Kind::Julian0:
      t += rule.day * SecondsPerDay;
      break;
    case DayRule::Kind::MonthWeekDay: {
      t += MonthStart[leap][rule.month - 1] * SecondsPerDay;
      // The weekday of the month's first day, by Zeller's congruence.
      const int64_t m1 = (rule.month + 9) % 12 + 1;
      const int64_t yy0 = rule.month <= 2 ? year - 1 : year;
      const int64_t yy1 = yy0 / 100, yy2 = yy0 % 100;
      int64_t dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
      if (dow < 0) dow += 7;
      int64_t d = rule.day - dow;
      if (d < 0) d += 7;
      const int64_t monthLength = MonthStart[leap][rule.month] - MonthStart[leap][rule.month - 1];
      for (int i = 1; i < rule.week; ++i) {
        if (d + 7 >= monthLength) break;
        d += 7;
      }
      t += d * SecondsPerDay;
      break;
    }
  }
  return t - offset + rule.seconds;
}

// A zone as text: standard time, and summer time between two changes a year,
// each year's changes taken in the UTC year of the moment asked about.
struct TextZone {
  int32_t standard = 0, summer = 0;
  bool hasSummer = false;
  DayRule start, end;

  int32_t OffsetAt(int64_t moment) const {
    if (!hasSummer) return standard;
    const int64_t year = YearOf(moment);
    const int64_t on = ChangeIn(start, year, standard), off = ChangeIn(end, year, summer);
    const bool isSummer = on > off ? (moment < off || moment >= on) : (moment >= on && moment < off);
    return isSummer ? summer : standard;
  }

  // The moments of a year at which OffsetAt may change.
  std::vector<int64_t> Breaks(int64_t year) const {
    const int64_t from = YearStart(year), to = YearStart(year + 1);
    std::vector<int64_t> breaks{from};
    if (hasSummer) {
      for (int64_t at : {ChangeIn(start, year, standard), ChangeIn(end, year, summer)}) {
        if (at > from && at < to) breaks.push_back(at);
      }
    }
    std::sort(breaks.begin(), breaks.end());
    return breaks;
  }
};

std::optional<TextZone> ParseTextZone(std::string_view text) {
  TextZone zone;
  if (!ZoneName(text) || !ZoneOffset(text, zone.standard)) return std::nullopt;
  zone.summer = zone.standard;
  if (text.empty()) return zone;
  if (!ZoneName(text)) return std::nullopt;
  zone.hasSummer = true;
  if (!ZoneOffset(text, zone.summer)) zone.summer = zone.standard + 3600;
  if (!ParseDayRule(text, zone.start, true) || !ParseDayRule(text, zone.end, false)) return std::nullopt;
  return zone;
}

// Big-endian reads over the bytes of a zone file.
struct Bytes {
  std::string_view data;
  size_t at = 0;

  bool Has(size_t n) const { return data.size() - at >= n; }
  int64_t Signed(size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(data[at + i]);
    at += width;
    if (width == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
  }
};

struct ZoneFileHeader {
  char version = 0;
  int64_t isUt = 0, isStd = 0, leaps = 0, times = 0, types = 0, chars = 0;
};

bool ReadHeader(Bytes& in, ZoneFileHeader& h) {
  if (!in.Has(44) || in.data.substr(in.at, 4) != "TZif") return false;
  h.version = in.data[in.at + 4];
  in.at += 20;
  h.isUt = in.Signed(4);
  h.isStd = in.Signed(4);
  h.leaps = in.Signed(4);
  h.times = in.Signed(4);
  h.types = in.Signed(4);
  h.chars = in.Signed(4);
  for (int64_t count : {h.isUt, h.isStd, h.leaps, h.times, h.types, h.chars}) {
    if (count < 0 || count > (1 << 20)) return false;
  }
  return h.types > 0;
}

}  // namespace

void TimeZoneRules::ChangeTo(int64_t at, int32_t offset) {
  // A change no later than the last one (a damaged file's) takes its place.
  while (!changes_.empty() && at <= changes_.back().at) changes_.pop_back();
  const int32_t before = changes_.empty() ? initial_ : changes_.back().after;
  if (offset == before) return;
  changes_.push_back({at, before, offset});
}

std::optional<TimeZoneRules> TimeZoneRules::FromText(std::string_view text) {
  std::optional<TextZone> zone = ParseTextZone(text);
  if (!zone) return std::nullopt;
  TimeZoneRules rules;
  rules.initial_ = zone->OffsetAt(0);
  for (int64_t year = 1970; year <= LastYear; ++year) {
    for (int64_t at : zone->Breaks(year)) rules.ChangeTo(at, zone->OffsetAt(at));
  }
  return rules;
}

std::optional<TimeZoneRules> TimeZoneRules::FromZoneFile(std::string_view data) {
  Bytes in{data};
  ZoneFileHeader h;
  if (!ReadHeader(in, h)) return std::nullopt;
  size_t width = 4;
  if (h.version >= '2') {
    // The first block, of 32-bit times, is for readers that know no other:
    // the second header and its 64-bit block follow it.
    const int64_t skip = h.times * 5 + h.types * 6 + h.chars + h.leaps * 8 + h.isStd + h.isUt;
    if (!in.Has(static_cast<size_t>(skip))) return std::nullopt;
    in.at += static_cast<size_t>(skip);
    if (!ReadHeader(in, h)) return std::nullopt;
    width = 8;
  }
  const int64_t block = h.times * static_cast<int64_t>(width + 1) + h.types * 6 + h.chars +
                        h.leaps * static_cast<int64_t>(width + 4) + h.isStd + h.isUt;
  if (!in.Has(static_cast<size_t>(block))) return std::nullopt;
  std::vector<int64_t> times(static_cast<size_t>(h.times));
  for (int64_t& t : times) t = in.Signed(width);
  std::vector<uint8_t> kinds(static_cast<size_t>(h.times));
  for (uint8_t& k : kinds) {
    k = static_cast<uint8_t>(in.data[in.at++]);
    if (k >= h.types) return std::nullopt;
  }
  struct Type {
    int32_t offset;
    bool summer;
  };
  std::vector<Type> types(static_cast<size_t>(h.types));
  for (Type& t : types) {
    t.offset = static_cast<int32_t>(in.Signed(4));
    t.summer = in.data[in.at] != 0;
    in.at += 2;
  }
  // Leap seconds, when a file has them, are left out: the clocks of the
  // machines that made archives knew none.
  in.at += static_cast<size_t>(h.chars + h.leaps * static_cast<int64_t>(width + 4) + h.isStd + h.isUt);

  // Its closing rule, for the moments from its last change on.
  std::optional<TextZone> closing;
  if (width == 8 && in.Has(1) && in.data[in.at] == '\n') {
    const size_t end = in.data.find('\n', in.at + 1);
    if (end != std::string_view::npos && end > in.at + 1) closing = ParseTextZone(in.data.substr(in.at + 1, end - in.at - 1));
  }

  TimeZoneRules rules;
  // Before its first change: its first type of standard time.
  size_t first = 0;
  while (first < types.size() && types[first].summer) ++first;
  rules.initial_ = types[first < types.size() ? first : 0].offset;
  if (times.empty()) return rules;
  for (size_t i = 0; i + 1 < times.size(); ++i) rules.ChangeTo(times[i], types[kinds[i]].offset);
  const int64_t last = times.back();
  if (!closing) {
    rules.ChangeTo(last, types[kinds.back()].offset);
    return rules;
  }
  rules.ChangeTo(last, closing->OffsetAt(last));
  for (int64_t year = YearOf(last); year <= LastYear; ++year) {
    for (int64_t at : closing->Breaks(year)) {
      if (at > last) rules.ChangeTo(at, closing->OffsetAt(at));
    }
  }
  return rules;
}

int32_t TimeZoneRules::OffsetAt(int64_t moment) const {
  auto after = std::upper_bound(changes_.begin(), changes_.end(), moment,
                                [](int64_t m, const Change& c) { return m < c.at; });
  return after == changes_.begin() ? initial_ : std::prev(after)->after;
}

int64_t TimeZoneRules::Moment(int year, int month, int day, int hour, int minute, int second) const {
  const int64_t local = DaysFromCivil(year, month, day) * SecondsPerDay + hour * 3600 + minute * 60 + second;
  // The last change whose clock had reached `local` before it: any change
  // after it comes later than a day past `local`, as no offset is a day.
  auto past = std::upper_bound(changes_.begin(), changes_.end(), local + 2 * SecondsPerDay,
                               [](int64_t m, const Change& c) { return m < c.at; });
  while (past != changes_.begin()) {
    const Change& c = *std::prev(past);
    if (c.at + c.before <= local) {
      // A time the clock skipped, put forward, reads with the offset before.
      if (c.after > c.before && local < c.at + c.after) return local - c.before;
      return local - c.after;
    }
    --past;
  }
  // Before any change, or at a change back whose clock had not reached
  // `local` yet: the earlier moment, with the offset before.
  return local - initial_;
}
