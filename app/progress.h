// The progress line of a run on a terminal: radius, points done, elapsed and estimated time
// left, rewritten in place at most about once a second.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tort {

// "m:ss" below an hour, "h:mm:ss" from an hour on; negative or non-finite seconds give "--:--".
std::string FormatDuration(double seconds);

// The text of the line: radius r of 0..R, `done` of the n points of that radius, elapsed time and
// the time left if every radius up to R had to be measured ("--:--" before the first point).
std::string ProgressText(int r, int R, int done, int n, double elapsedSeconds);

// Follows the loop's events and says when and what to write to the terminal.
class ProgressLine {
 public:
  ProgressLine(int n, int R, std::int64_t startMs, std::int64_t intervalMs = 1000);
  // Each returns what to write to the error stream now ('\r', the text, blanks over the rest of
  // the previous text), or "" when it is not yet time.
  std::string RadiusStarted(int r, int R, std::int64_t nowMs);
  // `done` points of radius r are committed.
  std::string PointDone(int r, int done, std::int64_t nowMs);
  // What clears the line at the end; "" when nothing was written.
  std::string Clear() const;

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
};

}  // namespace tort
