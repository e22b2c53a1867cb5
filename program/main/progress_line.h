// The progress line of a long run: one line on standard error, redrawn in
// place, that says how much is done of the whole, at what rate, and how long
// the rest will take; erased at the end, so that the screen shows only what
// a run without it shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "program/main/command_line.h"

class ProgressLine {
 public:
  // What is counted: whole archives, or bytes of them.
  enum class Unit { Archives, Bytes };
  // Seconds on a clock that only moves forward.
  using Clock = std::function<double()>;
  // Takes the bytes for the terminal: the line, or what erases it.
  using Writer = std::function<void(std::string_view)>;

  // The line first shows once the run has gone on for `delay` seconds (a run
  // that ends sooner never shows it), and is redrawn at most every `interval`
  // seconds; both measured on `clock`, from the moment of construction.
  // `shown` false makes a line that never writes anything.
  ProgressLine(Unit unit, uint64_t total, bool shown, Clock clock, Writer writer, double delay = 1.0,
               double interval = 0.1);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Sets how much is done (at most the total) and redraws when it is time.
  void Update(uint64_t done);
  // For a line of archives that has large ones among them: the sizes of the
  // archives, in the order they are done, so that the line says the bytes
  // done of the whole as well, with the rate and the time left by bytes.
  // Each Update then counts the bytes of the archives done.
  void CountBytes(std::vector<uint64_t> sizes);
  // Bytes of the archive being walked are done (member by member): the
  // line moves on within a large archive, never past its size.
  void AddBytes(uint64_t bytes);
  // Whether the line may ever be drawn.
  bool Shown() const { return shown_; }
  // Erases the line if it is on the screen, so that another line can be
  // written to standard error; an Update draws it again once its interval
  // since the last drawing has passed, so problems that come thick do not
  // make it flicker. Every problem line of the run goes after a Clear.
  void Clear();
  // After a Clear and the line written in its place: draws the line again
  // below it at once, if the Clear erased it, so that a run whose problems
  // come thick still shows where it is.
  void Restore();
  // Erases the line for good: nothing is drawn after it. The destructor
  // calls it.
  void Finish();

  // The text of the line, without the bytes that place it: "1234 of 5000
  // archives, 812 archives/s, 0:04 left", or with bytes "1.2 MiB of 16.0
  // MiB, 3.4 MiB/s, 0:04 left". The time left is the rest at the rate so
  // far, "?" while nothing is done yet.
  static std::string Render(Unit unit, uint64_t done, uint64_t total, double seconds);
  // Archives and bytes: "2 of 5 archives, 1.2 GiB of 3.0 GiB, 40.0 MiB/s,
  // 0:46 left", the rate and the time left by bytes.
  static std::string Render(uint64_t done, uint64_t total, uint64_t bytesDone, uint64_t bytesTotal, double seconds);

 private:
  // Writes the line as it stands at `now`.
  void Draw(double now);

  Unit unit_;
  uint64_t total_;
  bool shown_;
  Clock clock_;
  Writer writer_;
  double delay_;
  double interval_;
  // When the line was constructed, on clock_.
  double start_;
  // When the line was last drawn; below start_ before the first time.
  double drawnAt_;
  uint64_t done_ = 0;
  // With CountBytes: the archives' sizes, their sum, the bytes of the
  // archives done (the first done_ of them), and the bytes done in all,
  // from bytesOfDone_ up to it plus the size of the archive being walked.
  bool bytes_ = false;
  std::vector<uint64_t> sizes_;
  uint64_t bytesTotal_ = 0, bytesOfDone_ = 0, bytesDone_ = 0;
  // True while the line is on the screen: a Clear or Finish must erase it.
  bool onScreen_ = false;
  // True from a Clear that erased the line until the Restore or Update that
  // draws it again.
  bool erased_ = false;
  // True after Finish: nothing more is written.
  bool finished_ = false;
};

// Whether a run shows its progress line: as --progress or --no-progress
// force it, else when standard error is a terminal and the run is not quiet.
bool ProgressShown(ProgressPolicy policy, bool quiet, bool errorIsTerminal);
// A line for the program: on standard error, timed by the host's monotonic
// clock, shown as ProgressShown says for the host's standard error.
ProgressLine MakeProgressLine(ProgressLine::Unit unit, uint64_t total, ProgressPolicy policy, bool quiet);
