#include "program/main/progress_line.h"

#include <cmath>
#include <cstdio>

#include "program/host/host.h"

namespace {

// Back to the line's start, and the rest of the line cleared after the text,
// so a shorter text leaves nothing of a longer one behind it.
constexpr std::string_view LineStart = "\r";
constexpr std::string_view ClearToEnd = "\x1b[K";

std::string Bytes(double count) {
  static const char* const Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (count >= 1024 && unit + 1 < sizeof Units / sizeof Units[0]) {
    count /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", count);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", count, Units[unit]);
  }
  return text;
}

std::string Count(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, rate >= 10 ? "%.0f" : "%.1f", rate);
  return text;
}

std::string Duration(double seconds) {
  long long whole = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

ProgressLine::ProgressLine(Unit unit, uint64_t total, bool shown, Clock clock, Writer writer, double delay,
                           double interval)
    : unit_(unit),
      total_(total),
      shown_(shown),
      clock_(std::move(clock)),
      writer_(std::move(writer)),
      delay_(delay),
      interval_(interval),
      start_(shown_ ? clock_() : 0),
      drawnAt_(start_ - 1 - interval) {}

ProgressLine::~ProgressLine() { Finish(); }

std::string ProgressLine::Render(Unit unit, uint64_t done, uint64_t total, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string left = "?";
  if (done >= total) {
    left = Duration(0);
  } else if (done > 0 && rate > 0) {
    left = Duration(static_cast<double>(total - done) / rate);
  }
  if (unit == Unit::Bytes) {
    return Bytes(static_cast<double>(done)) + " of " + Bytes(static_cast<double>(total)) + ", " + Bytes(rate) +
           "/s, " + left + " left";
  }
  return std::to_string(done) + " of " + std::to_string(total) + (total == 1 ? " archive, " : " archives, ") +
         Count(rate) + " archives/s, " + left + " left";
}

std::string ProgressLine::Render(uint64_t done, uint64_t total, uint64_t bytesDone, uint64_t bytesTotal,
                                 double seconds) {
  std::string line = std::to_string(done) + " of " + std::to_string(total) + (total == 1 ? " archive, " : " archives, ");
  return line + Render(Unit::Bytes, bytesDone, bytesTotal, seconds);
}

void ProgressLine::CountBytes(std::vector<uint64_t> sizes) {
  bytes_ = true;
  sizes_ = std::move(sizes);
  sizes_.resize(total_, 0);
  bytesTotal_ = 0;
  for (uint64_t size : sizes_) bytesTotal_ += size;
  bytesOfDone_ = bytesDone_ = 0;
  for (uint64_t i = 0; i < done_; ++i) bytesOfDone_ += sizes_[i];
  bytesDone_ = bytesOfDone_;
}

void ProgressLine::AddBytes(uint64_t bytes) {
  if (!shown_ || finished_ || !bytes_ || done_ >= total_) return;
  const uint64_t most = bytesOfDone_ + sizes_[done_];
  bytesDone_ = bytes < most - bytesDone_ ? bytesDone_ + bytes : most;
  double now = clock_();
  if (now - start_ < delay_ || now - drawnAt_ < interval_) return;
  Draw(now);
}

void ProgressLine::Update(uint64_t done) {
  if (!shown_ || finished_) return;
  done = done < total_ ? done : total_;
  if (bytes_ && done > done_) {
    for (uint64_t i = done_; i < done; ++i) bytesOfDone_ += sizes_[i];
    bytesDone_ = bytesOfDone_;
  }
  done_ = done;
  // A run that has all it counts done has nothing left to show.
  if (done_ >= total_) {
    Clear();
    return;
  }
  double now = clock_();
  if (now - start_ < delay_ || now - drawnAt_ < interval_) return;
  Draw(now);
}

void ProgressLine::Draw(double now) {
  std::string line(LineStart);
  line += bytes_ ? Render(done_, total_, bytesDone_, bytesTotal_, now - start_)
                 : Render(unit_, done_, total_, now - start_);
  line += ClearToEnd;
  writer_(line);
  drawnAt_ = now;
  onScreen_ = true;
  erased_ = false;
}

void ProgressLine::Clear() {
  if (!onScreen_) return;
  std::string erase(LineStart);
  erase += ClearToEnd;
  writer_(erase);
  onScreen_ = false;
  erased_ = true;
}

void ProgressLine::Restore() {
  if (!erased_ || finished_ || onScreen_) return;
  Draw(clock_());
}

void ProgressLine::Finish() {
  Clear();
  finished_ = true;
}

bool ProgressShown(ProgressPolicy policy, bool quiet, bool errorIsTerminal) {
  switch (policy) {
    case ProgressPolicy::Always:
      return true;
    case ProgressPolicy::Never:
      return false;
    case ProgressPolicy::Auto:
      break;
  }
  return errorIsTerminal && !quiet;
}

ProgressLine MakeProgressLine(ProgressLine::Unit unit, uint64_t total, ProgressPolicy policy, bool quiet) {
  return ProgressLine(unit, total, ProgressShown(policy, quiet, HostErrorStreamIsTerminal()), HostMonotonicSeconds,
                      [](std::string_view text) { HostErrorStreamWrite(text); });
}
