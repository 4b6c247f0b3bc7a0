// The progress line of a run on a terminal: radius, points done, elapsed and estimated time
// left, rewritten in place at most about once a second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tort {

// "m:ss" below an hour, "h:mm:ss" from an hour on; negative or non-finite seconds give "--:--".
std::string FormatDuration(double seconds);

// The text of the line: radius r of 0..R, `done` of the n points of that radius, elapsed time and
// the time left ("--:--" before the first point). The time left is the elapsed time scaled by
// the work left over the work done, the work of each radius taken from `work` (the forecast of
// the loop's plan, the work of radius r shared evenly among its points, the points that the
// other `workers` compute beside the committed ones half done); without a forecast, every
// radius up to R counts as much as any other.
std::string ProgressText(int r, int R, int done, int n, double elapsedSeconds,
                         const std::vector<double>& work = {}, int workers = 1);

// Follows the loop's events and says when and what to write to the terminal.
class ProgressLine {
 public:
  ProgressLine(int n, int R, std::int64_t startMs, std::int64_t intervalMs = 1000,
               std::vector<double> work = {}, int workers = 1);
  // Each returns what to write to the error stream now ('\r', the text, blanks over the rest of
  // the previous text), or "" when it is not yet time.
  std::string RadiusStarted(int r, int R, std::int64_t nowMs);
  // `done` points of radius r are committed.
  std::string PointDone(int r, int done, std::int64_t nowMs);
  // What clears the line at the end; "" when nothing was written.
  std::string Clear() const;
  // What draws the last text again after a Clear; "" when nothing was written.
  std::string Redraw() const;

 private:
  std::string Update(std::int64_t nowMs);

  int n_;
  int R_;
  std::int64_t startMs_;
  std::int64_t intervalMs_;
  std::int64_t lastMs_;
  int r_ = 0;
  int done_ = 0;
  std::size_t shown_ = 0;  // length of the text on the terminal
  std::string text_;       // the text last written
  std::vector<double> work_;
  int workers_;
};

// Whether the descriptors `a` and `b` are one terminal (the same device), as in a plain run from
// a shell, where both streams meet on one screen.
bool SameTerminal(int a, int b);

// The progress line on the error stream among the run's lines. When standard output and the
// error stream are one terminal, the line is cleared before every console or error-stream line
// and drawn again after it, so that it stays the last line on the screen and is never glued to
// another; otherwise the lines are written as they always were.
class ProgressScreen {
 public:
  // `progress` none: no progress line (the error stream is no terminal).
  ProgressScreen(std::FILE* out, std::FILE* err, bool sameTerminal);
  void Start(ProgressLine progress) { progress_.emplace(std::move(progress)); }
  bool Active() const { return progress_.has_value(); }
  ProgressLine& Progress() { return *progress_; }
  // Writes what ProgressLine returned for now ("" writes nothing).
  void Show(const std::string& text);
  // One line, ended by '\n', on standard output or the error stream.
  void ConsoleLine(std::string_view line);
  void ErrorStreamLine(std::string_view line);
  // Clears the progress line for good.
  void End();

 private:
  void Line(std::FILE* stream, std::string_view line);

  std::FILE* out_;
  std::FILE* err_;
  bool sameTerminal_;
  std::optional<ProgressLine> progress_;
};

}  // namespace tort
