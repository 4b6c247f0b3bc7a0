/*
 * Checks the exact bytes a ResultFile leaves on disk, the paths it refuses and what remains after
 * a failed write. The tests read the file back after a flush or close and compare whole contents.
 * Write failures are provoked by lowering the file size limit of the process, which the test must
 * restore before it asserts anything.
 */
#include "output/result_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tort {
namespace {

// Binary mode keeps the CR LF pairs visible to the comparison. A missing file also reads as an
// empty string, so absence needs a separate check.
std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ResultFile, WritesCrLfLinesWithoutBomAndReplacesOldFile) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tortuosity_result_file_test_" + std::to_string(::getpid()) + ".txt");
  { std::ofstream(path) << "old content that must disappear\n"; }
  ResultFile f;
  ASSERT_TRUE(f.Open(path.string()));
  // The literal is split because a hex escape takes as many hex digits as follow: joined, the "c"
  // of the next part would be read as part of \xA9.
  f.Line(
      "File name: \xC3\xA9"
      "chantillon");
  f.Line("");
  f.Flush();
  EXPECT_EQ(ReadBytes(path),
            "File name: \xC3\xA9"
            "chantillon\r\n\r\n");
  f.Line("Radius = 0");
  EXPECT_TRUE(f.Close());
  EXPECT_FALSE(f.Failed());
  EXPECT_FALSE(f.IsOpen());
  f.Line("after close is ignored");
  EXPECT_EQ(ReadBytes(path),
            "File name: \xC3\xA9"
            "chantillon\r\n\r\nRadius = 0\r\n");
  std::filesystem::remove(path);
}

TEST(ResultFile, RefusesEmptyAndUncreatablePaths) {
  ResultFile f;
  EXPECT_FALSE(f.Open(""));
  EXPECT_FALSE(f.Open("/nonexistent-dir-for-tortuosity/x/result.txt"));
  EXPECT_FALSE(f.IsOpen());
}

// A device is never opened, so nothing is written to it; a file that stops taking bytes fails
// the flush and the close, and keeps the lines of the last flush that succeeded.
TEST(ResultFile, DeviceIsRefusedAndAFailedFlushKeepsWholeLines) {
  if (std::filesystem::exists("/dev/full")) {
    ResultFile f;
    EXPECT_FALSE(f.Open("/dev/full"));
    EXPECT_EQ(f.Problem(), "it is a character device");
  }
  const auto path = std::filesystem::temp_directory_path() /
                    ("tortuosity_result_file_limit_" + std::to_string(::getpid()) + ".txt");
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process; ignored, a write past the limit fails with an error that
  // the code under test can report.
  auto* handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old;
  // The first line takes 10 + 2 = 12 bytes and fits. The second adds 82, which makes 94 and passes
  // 64, so the file must end up back at 12 bytes.
  limit.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ResultFile f;
  const bool opened = f.Open(path.string());
  f.Line("Radius = 0");
  const bool first = f.Flush();
  f.Line(std::string(80, 'x'));
  const bool second = f.Flush();
  f.Line("more");
  const bool closed = f.Close();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, handler);
  // Assertions wait until the limit and the handler are restored, because a failing ASSERT returns
  // at once and would leave both changed for later tests.
  ASSERT_TRUE(opened);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_TRUE(f.Failed());
  EXPECT_FALSE(closed);
  EXPECT_EQ(ReadBytes(path), "Radius = 0\r\n");
  std::filesystem::remove(path);

  // Not even the first line fits: no empty file is left.
  limit.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  handler = std::signal(SIGXFSZ, SIG_IGN);
  // Opening succeeds because creating an empty file writes no bytes; the 14 bytes of the line then
  // exceed the limit of 4. With no earlier successful flush to go back to, the file itself is
  // removed.
  ResultFile g;
  const bool reopened = g.Open(path.string());
  g.Line("File name: x");
  const bool flushed = g.Flush();
  const bool gClosed = g.Close();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, handler);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(flushed);
  EXPECT_FALSE(gClosed);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tort
