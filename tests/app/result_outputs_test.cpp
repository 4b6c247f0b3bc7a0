// Coefficient lines of the result file, the preview writer and the result image writer.
#include "app/result_outputs.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/loop_text.h"
#include "imagefile/image_file.h"
#include "tests/tortuosity/test_support.h"

namespace tort {
namespace {

using testing::Elements;
using ::testing::ElementsAre;
using testing::ReadAll;
using testing::ResultLines;
using testing::ScratchDir;
using testing::Vector;
using testing::WriteText;

TEST(WriteMCoefficientLines, HeaderThenOneLinePerPoint) {
  std::vector<std::string> lines;
  WriteMCoefficientLines(std::vector<double>{1.2, 0.0, 1.0, 1.0 / 0.8333333333333334},
                         [&lines](std::string_view line) { lines.emplace_back(line); });
  EXPECT_THAT(lines, ElementsAre("M-coefficients:", "1.2", "0", "1", "1.2"));
}

TEST(WriteMCoefficientLines, NoPointsGivesTheHeaderOnly) {
  std::vector<std::string> lines;
  WriteMCoefficientLines(std::vector<double>{},
                         [&lines](std::string_view line) { lines.emplace_back(line); });
  EXPECT_THAT(lines, ElementsAre("M-coefficients:"));
}

F2DTModel<double> Slice(int W, int H, std::initializer_list<double> values) {
  F2DTModel<double> s;
  Resize(s, W, H);
  std::size_t i = 0;
  for (double v : values)
    s.Data[i++] = v;
  return s;
}

TEST(WritePreview, ReplacesAnExistingFile) {
  ScratchDir dir;
  const std::string path = dir.File("preview.raw");
  WriteText(path, std::string(500, 'x'));
  F2DTModel<double> slice = Slice(3, 2, {0.98, 0.99, 1.0, 1.5, 2.0, 0.98});
  ::testing::internal::CaptureStderr();
  WritePreview(slice, path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  F2DTModel<double> back;
  ASSERT_TRUE(LoadF2DT(path, back));
  EXPECT_EQ(back.GetW(), 3);
  EXPECT_EQ(back.GetH(), 2);
  EXPECT_EQ(Elements(back.Data, 6), (std::vector<double>{0.98, 0.99, 1.0, 1.5, 2.0, 0.98}));
  EXPECT_EQ(ReadAll(path).size(), 12u + 6 * 8);
}

// The only test that makes the preview fail: the warning is once per process.
TEST(WritePreview, FailureWarnsOnceNamingThePath) {
  ScratchDir dir;
  const std::string first = dir.File("no such directory/preview.raw");
  const std::string second = dir.File("nor this one/preview.raw");
  F2DTModel<double> slice = Slice(1, 1, {0.0});
  ::testing::internal::CaptureStderr();
  WritePreview(slice, first);
  WritePreview(slice, second);
  WritePreview(slice, first);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "WARNING: cannot write the preview image '" + first + "': No such file or directory\n");
  // The run goes on: a later good path is written.
  WritePreview(slice, dir.File("preview.raw"));
  EXPECT_TRUE(std::filesystem::exists(dir.File("preview.raw")));
}

TEST(WriteResultImage, VolumeReplacesAnExistingFile) {
  ScratchDir dir;
  const std::string path = dir.File("out.raw");
  WriteText(path, "old result");
  F3DTModel<double> mean = testing::Volume<double>(2, 1, 2, {1.0, 0.0, 1.25, 2.0});
  ASSERT_TRUE(WriteResultImage(mean, false, path));
  F3DTModel<double> back;
  ASSERT_TRUE(LoadF3DT(path, back));
  EXPECT_EQ(back.GetW(), 2);
  EXPECT_EQ(back.GetH(), 1);
  EXPECT_EQ(back.GetZ(), 2);
  EXPECT_EQ(Elements(back.Data, 4), (std::vector<double>{1.0, 0.0, 1.25, 2.0}));
}

TEST(WriteResultImage, TwoDInputGivesAnImageOfWidthAndHeight) {
  ScratchDir dir;
  const std::string path = dir.File("out.raw");
  F3DTModel<double> mean = testing::Volume<double>(3, 2, 1, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(WriteResultImage(mean, true, path));
  EXPECT_EQ(GetTypeFastDAtA(path), 203);
  F2DTModel<double> back;
  ASSERT_TRUE(LoadF2DT(path, back));
  EXPECT_EQ(back.GetW(), 3);
  EXPECT_EQ(back.GetH(), 2);
  EXPECT_EQ(Elements(back.Data, 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(WriteResultImage, UnwritablePathIsReported) {
  ScratchDir dir;
  F3DTModel<double> mean = testing::Volume<double>(2, 2, 2, 1.0);
  EXPECT_FALSE(WriteResultImage(mean, false, dir.File("missing/out.raw")));
  EXPECT_FALSE(WriteResultImage(mean, true, dir.File("missing/out.raw")));
}

TEST(WriteResultImage, DirectoryAtThePathIsNotDeleted) {
  ScratchDir dir;
  const std::string path = dir.File("out.raw");
  std::filesystem::create_directory(path);
  F3DTModel<double> mean = testing::Volume<double>(2, 2, 2, 1.0);
  EXPECT_FALSE(WriteResultImage(mean, false, path));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// A device node or a FIFO at the path is left alone and the write is refused.
TEST(WriteResultImage, NonRegularFileAtThePathIsRefusedAndKept) {
  ScratchDir dir;
  const std::string path = dir.File("out.raw");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  F3DTModel<double> mean = testing::Volume<double>(2, 2, 2, 1.0);
  EXPECT_FALSE(WriteResultImage(mean, false, path));
  EXPECT_FALSE(WriteResultImage(mean, true, path));
  struct stat s {};
  ASSERT_EQ(::stat(path.c_str(), &s), 0);
  EXPECT_TRUE(S_ISFIFO(s.st_mode));
}

}  // namespace
}  // namespace tort
