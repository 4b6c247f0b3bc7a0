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
  f.Close();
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

}  // namespace
}  // namespace tort
