// The progress line of a run on a terminal.
#include "app/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tort {

// Builds the text of a one-line progress display, decides when it is due and keeps it apart from
// other terminal output. Each radius or point event stores its numbers in ProgressLine, whose
// Update returns either nothing or a string that overwrites the old text; ProgressScreen writes
// such strings to the error stream. ProgressLine does no output itself and gets the time from its
// caller in milliseconds. Clear and Redraw rely on the length and text that Update remembered, so
// a returned string must reach the terminal for them to match the screen.
std::string FormatDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0.0) return "--:--";
  const std::int64_t s = static_cast<std::int64_t>(seconds + 0.5);
  char buffer[48];
  if (s < 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  }
  return buffer;
}

std::string ProgressText(int r, int R, int done, int n, double elapsedSeconds,
                         const std::vector<double>& work, int workers) {
  // Without a forecast, radii 0 to R weigh n points each: r = 2, R = 4, n = 10 and done = 5 give
  // 25 of 50.
  double total = double(n) * double(R + 1);
  double finished = double(n) * r + done;
  if (!work.empty()) {
    total = 0.0;
    finished = 0.0;
    for (std::size_t q = 0; q < work.size(); ++q) {
      total += work[q];
      if (int(q) < r) finished += work[q];
    }
    // The points after the last committed one that other workers compute meanwhile count as
    // half done.
    const double inFlight =
        done > 0 ? 0.5 * std::min(std::max(workers - 1, 0), std::max(n - done, 0)) : 0.0;
    // With work {100, 50}, r = 0, n = 10, done = 4 and 3 workers, inFlight is 1, so 100 * 5 / 10 =
    // 50 of 150 is finished; after 10 s about 20 s are left.
    if (r >= 0 && std::size_t(r) < work.size() && n > 0) {
      finished += work[std::size_t(r)] * (done + inFlight) / n;
    }
    // A run that goes on past its forecast has nothing left to tell.
    if (finished >= total) total = finished;
  }
  // The -1 avoids a division by zero and comes out of FormatDuration as "--:--".
  const double left = finished > 0 ? elapsedSeconds * (total - finished) / finished : -1.0;
  std::string out = "Radius ";
  for (const std::string& part :
       {std::to_string(r), std::string("/"), std::to_string(R), std::string(", point "),
        std::to_string(done), std::string("/"), std::to_string(n), std::string(", elapsed "),
        FormatDuration(elapsedSeconds), std::string(", left about "), FormatDuration(left)}) {
    out.append(part);
  }
  return out;
}

ProgressLine::ProgressLine(int n, int R, std::int64_t startMs, std::int64_t intervalMs,
                           std::vector<double> work, int workers)
    : n_(n),
      R_(R),
      startMs_(startMs),
      intervalMs_(intervalMs),
      lastMs_(startMs),
      work_(std::move(work)),
      workers_(workers) {}

std::string ProgressLine::RadiusStarted(int r, int R, std::int64_t nowMs) {
  r_ = r;
  R_ = R;
  done_ = 0;
  return Update(nowMs);
}

std::string ProgressLine::PointDone(int r, int done, std::int64_t nowMs) {
  r_ = r;
  done_ = done;
  return Update(nowMs);
}

std::string ProgressLine::Update(std::int64_t nowMs) {
  // Since lastMs_ starts at startMs_, nothing appears during the first interval. A skipped event
  // still leaves its numbers in the fields for the next one that is due.
  if (nowMs - lastMs_ < intervalMs_) return "";
  lastMs_ = nowMs;
  const std::string shown =
      ProgressText(r_, R_, done_, n_, double(nowMs - startMs_) / 1000.0, work_, workers_);
  std::string out(1, '\r');
  out.append(shown);
  // A shorter text would leave the tail of the old one visible: 57 characters after 60 get 3
  // blanks.
  if (shown.size() < shown_) out.append(shown_ - shown.size(), ' ');
  shown_ = shown.size();
  text_ = shown;
  return out;
}

std::string ProgressLine::Redraw() const {
  if (shown_ == 0) return "";
  return '\r' + text_;
}

// Leaves shown_ and text_ as they are, so that Redraw can restore the line afterwards.
std::string ProgressLine::Clear() const {
  if (shown_ == 0) return "";
  // Appended piece by piece: GCC 12 warns falsely on chains of operator+.
  std::string out(1, '\r');
  out.append(shown_, ' ');
  out.push_back('\r');
  return out;
}

bool SameTerminal(int a, int b) {
  if (isatty(a) != 1 || isatty(b) != 1) return false;
  struct stat sa {};
  struct stat sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_rdev == sb.st_rdev && sa.st_ino == sb.st_ino;
}

ProgressScreen::ProgressScreen(std::FILE* out, std::FILE* err, bool sameTerminal)
    : out_(out), err_(err), sameTerminal_(sameTerminal) {}

void ProgressScreen::Show(const std::string& text) {
  if (text.empty()) return;
  std::fputs(text.c_str(), err_);
  std::fflush(err_);
}

void ProgressScreen::ConsoleLine(std::string_view line) {
  Line(out_, line);
}

void ProgressScreen::ErrorStreamLine(std::string_view line) {
  Line(err_, line);
}

void ProgressScreen::Line(std::FILE* stream, std::string_view line) {
  const bool around = progress_ && sameTerminal_;
  if (around) Show(progress_->Clear());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  // Flushed before the redraw; a line still buffered would otherwise land behind the progress
  // text.
  std::fflush(stream);
  if (around) Show(progress_->Redraw());
}

// With progress_ reset, later lines are written without clearing or redrawing.
void ProgressScreen::End() {
  if (progress_) Show(progress_->Clear());
  progress_.reset();
}

}  // namespace tort
