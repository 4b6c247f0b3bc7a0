// The progress line: its text, and when it is rewritten.
#include "app/progress.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include <vector>

#include <cmath>
#include <string>

namespace tort {
namespace {

TEST(FormatDuration, MinutesBelowAnHourHoursFromThenOn) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0:00"},     {0.4, "0:00"},       {59.6, "1:00"},      {61.0, "1:01"},
      {3599.0, "59:59"}, {3600.0, "1:00:00"}, {3723.0, "1:02:03"}, {-1.0, "--:--"},
      {NAN, "--:--"},    {INFINITY, "--:--"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

TEST(ProgressText, TimeLeftFromThePointsDoneOverEveryRadius) {
  // Radius 1 of 0..3 with 10 points: 15 of 40 done in 30 s, so 25 more take 50 s.
  EXPECT_EQ(ProgressText(1, 3, 5, 10, 30.0),
            "Radius 1/3, point 5/10, elapsed 0:30, left about 0:50");
  EXPECT_EQ(ProgressText(0, 0, 0, 4, 2.0), "Radius 0/0, point 0/4, elapsed 0:02, left about --:--");
  EXPECT_EQ(ProgressText(0, 1, 2, 2, 10.0), "Radius 0/1, point 2/2, elapsed 0:10, left about 0:10");
}

TEST(ProgressText, TimeLeftFromTheForecastWork) {
  // Radius 0 is half the work, radius 1 a quarter, radius 2 a quarter, radius 3 none.
  const std::vector<double> work = {4.0, 2.0, 2.0, 0.0};
  // Half of radius 0 done (a quarter of the work) in 10 s: 30 s left.
  EXPECT_EQ(ProgressText(0, 3, 5, 10, 10.0, work),
            "Radius 0/3, point 5/10, elapsed 0:10, left about 0:30");
  // Radius 0 done in 20 s: the other half of the work, 20 s.
  EXPECT_EQ(ProgressText(1, 3, 0, 10, 20.0, work),
            "Radius 1/3, point 0/10, elapsed 0:20, left about 0:20");
  // Past the forecast (the loop went on to radius 3): nothing left to tell but 0.
  EXPECT_EQ(ProgressText(3, 3, 4, 10, 50.0, work),
            "Radius 3/3, point 4/10, elapsed 0:50, left about 0:00");
}

TEST(ProgressLine, RewrittenAtMostOnceAnIntervalAndCleared) {
  ProgressLine p(2, 1, 1000);
  EXPECT_EQ(p.Clear(), "");  // nothing written yet
  EXPECT_EQ(p.RadiusStarted(0, 1, 1000), "");
  EXPECT_EQ(p.PointDone(0, 1, 1500), "");  // within the first second
  const std::string first = p.PointDone(0, 2, 2100);
  EXPECT_EQ(first, "\rRadius 0/1, point 2/2, elapsed 0:01, left about 0:01");
  EXPECT_EQ(p.RadiusStarted(1, 1, 2200), "");
  EXPECT_EQ(p.PointDone(1, 1, 3000), "");  // 900 ms after the last
  // A shorter text blanks what the longer one left.
  const std::string second = p.PointDone(1, 2, 3100);
  EXPECT_EQ(second.rfind("\rRadius 1/1, point 2/2, elapsed 0:02", 0), 0u) << second;
  EXPECT_EQ(second.size(), first.size());
  std::string cleared(first.size() + 1, ' ');  // GCC 12 warns falsely on "\r" + string
  cleared.front() = cleared.back() = '\r';
  EXPECT_EQ(p.Clear(), cleared);
}

TEST(ProgressLine, ShorterTextIsPaddedWithBlanks) {
  ProgressLine p(10, 1, 0);
  p.RadiusStarted(0, 1, 0);
  std::string longer;
  for (int i = 1; i <= 10; ++i)
    longer = p.PointDone(0, i, 200 * i);
  ASSERT_EQ(longer, "\rRadius 0/1, point 10/10, elapsed 0:02, left about 0:02");
  p.RadiusStarted(1, 1, 2500);
  const std::string shorter = p.PointDone(1, 1, 3500);
  EXPECT_EQ(shorter, "\rRadius 1/1, point 1/10, elapsed 0:04, left about 0:03 ");
}

// What a child process writes to a pseudo-terminal that is both its standard output and its
// error stream (or only its error stream, with `outputElsewhere`), as the terminal's reader gets
// the bytes; the terminal turns "\n" into "\r\n".
std::string OnPseudoTerminal(bool outputElsewhere, const std::function<void()>& write) {
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (outputElsewhere) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
    }
    write();
    std::fflush(nullptr);
    ::_exit(0);
  }
  std::string bytes;
  if (child < 0) return bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, std::size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  return bytes;
}

// The run's lines around a progress line drawn at every event (no interval).
void WriteRunLines() {
  ProgressScreen screen(stdout, stderr, SameTerminal(1, 2));
  screen.Start(ProgressLine(2, 1, 0, 0));
  screen.Show(screen.Progress().RadiusStarted(0, 1, 0));
  screen.ConsoleLine("Point 1/2 (r=0/1)");
  screen.ErrorStreamLine("WARNING: w");
  screen.Show(screen.Progress().PointDone(0, 1, 2000));
  screen.End();
  screen.ConsoleLine("Completed");
}

// The progress texts WriteRunLines draws, as written, and what clears each.
struct Drawn {
  std::string first = '\r' + ProgressText(0, 1, 0, 2, 0.0);
  std::string second;
  std::string clearFirst, clearSecond;
  Drawn() {
    const std::string text = ProgressText(0, 1, 1, 2, 2.0);
    second = '\r' + text;
    if (second.size() < first.size()) second.append(first.size() - second.size(), ' ');
    clearFirst = '\r' + std::string(first.size() - 1, ' ') + '\r';
    clearSecond = '\r' + std::string(text.size(), ' ') + '\r';
  }
};

TEST(ProgressScreen, OnOneTerminalTheProgressLineStaysLastAndIsNeverGluedToALine) {
  const Drawn d;
  const std::string bytes = OnPseudoTerminal(false, WriteRunLines);
  std::string expected;
  for (const std::string& part : {d.first, d.clearFirst, std::string("Point 1/2 (r=0/1)\r\n"),
                                  d.first, d.clearFirst, std::string("WARNING: w\r\n"), d.first,
                                  d.second, d.clearSecond, std::string("Completed\r\n")}) {
    expected.append(part);
  }
  EXPECT_EQ(bytes, expected);
}

TEST(ProgressScreen, WithTheOutputElsewhereTheTerminalGetsTheLinesAsBefore) {
  const Drawn d;
  // Only the error stream is the terminal: no line is cleared around, as a run always wrote it.
  const std::string bytes = OnPseudoTerminal(true, WriteRunLines);
  std::string expected;
  for (const std::string& part :
       {d.first, std::string("WARNING: w\r\n"), d.second, d.clearSecond}) {
    expected.append(part);
  }
  EXPECT_EQ(bytes, expected);
}

TEST(ProgressScreen, SameTerminalOnlyForOneTerminalDevice) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(SameTerminal(fds[0], fds[1]));
  int master = -1, slave = -1, otherMaster = -1, otherSlave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(openpty(&otherMaster, &otherSlave, nullptr, nullptr, nullptr), 0);
  const int again = ::open(ttyname(slave), O_RDWR | O_NOCTTY);
  EXPECT_TRUE(SameTerminal(slave, slave));
  EXPECT_TRUE(SameTerminal(slave, again));
  EXPECT_FALSE(SameTerminal(slave, otherSlave));
  EXPECT_FALSE(SameTerminal(slave, fds[1]));
  for (const int fd : {fds[0], fds[1], master, slave, otherMaster, otherSlave, again})
    ::close(fd);
}

}  // namespace
}  // namespace tort
