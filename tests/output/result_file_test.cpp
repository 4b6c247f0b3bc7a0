#include "output/result_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tort {
namespace {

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

// A device that takes no bytes: the failure shows at the first flush and again at the close, so
// a run can stop early and never report a lost result as written.
TEST(ResultFile, FullDeviceFailsFlushAndClose) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ResultFile f;
  ASSERT_TRUE(f.Open("/dev/full"));
  f.Line("File name: x");
  EXPECT_FALSE(f.Flush());
  EXPECT_TRUE(f.Failed());
  f.Line("more");
  EXPECT_FALSE(f.Close());
  EXPECT_EQ(f.Path(), "/dev/full");
}

}  // namespace
}  // namespace tort
