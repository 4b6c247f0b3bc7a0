// Coefficient lines of the result file, the preview writer and the result image writer.
#include "app/result_outputs.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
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

// Checks the writers of the run's results by reading back what they produce. Coefficient lines are
// collected through a callback, while previews and result images go to a scratch directory and are
// loaded again, so size and values are compared after a full trip through the file. The remaining
// tests put an obstacle at the path, such as a missing directory, a directory or a FIFO: the
// preview then warns and lets the run go on, while the result image reports false and leaves what
// stands there.
TEST(WriteMCoefficientLines, HeaderThenOneLinePerPoint) {
  std::vector<std::string> lines;
  WriteMCoefficientLines(std::vector<double>{1.2, 0.0, 1.0, 1.0 / 0.8333333333333334},
                         [&lines](std::string_view line) { lines.emplace_back(line); });
  EXPECT_THAT(lines, ElementsAre("M-coefficients:", "1.2", "0", "1", "1.2"));
}

TEST(WriteMCoefficientLines, NoPointsGivesTheHeaderOnly) {
  // The callback receives a view of each line and copies it into a string at once, so the list
  // does not depend on the writer's buffer.
  std::vector<std::string> lines;
  WriteMCoefficientLines(std::vector<double>{},
                         [&lines](std::string_view line) { lines.emplace_back(line); });
  EXPECT_THAT(lines, ElementsAre("M-coefficients:"));
}

// Fills the slice in the order of Data. The list must hold W times H values, since the loop runs
// over the list and does not check it against the size.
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
  // The old file is longer than the new one, so writing over it in place would leave a tail
  // behind. The size check at the end would show that: 12 bytes and 6 doubles of 8 bytes make 60,
  // not 500.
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

// The file is written again only when the slice changes: a slice equal to the one written last
// would give the same bytes. The file's content is replaced by hand to see whether it is written.
TEST(WritePreview, WritesAgainOnlyASliceThatChanged) {
  ScratchDir dir;
  PreviewFile file;
  file.path = dir.File("preview.raw");
  F2DTModel<double> zeros = Slice(2, 2, {0.0, 0.0, 0.0, 0.0});
  WritePreview(zeros, file);
  const std::string written = ReadAll(file.path);
  WriteText(file.path, "marker");
  WritePreview(zeros, file);
  EXPECT_EQ(ReadAll(file.path), "marker");
  // Another value, another shape of the same values, and -0.0 against 0.0 all differ in bytes.
  F2DTModel<double> changed = Slice(2, 2, {0.0, 1.5, 0.0, 0.0});
  F2DTModel<double> wide = Slice(4, 1, {0.0, 0.0, 0.0, 0.0});
  F2DTModel<double> negative = Slice(4, 1, {-0.0, 0.0, 0.0, 0.0});
  for (F2DTModel<double>* slice : {&changed, &wide, &negative}) {
    WriteText(file.path, "marker");
    WritePreview(*slice, file);
    F2DTModel<double> back;
    ASSERT_TRUE(LoadF2DT(file.path, back));
    EXPECT_EQ(back.GetW(), slice->GetW());
    EXPECT_EQ(ReadAll(file.path).size(), 12u + 4 * 8);
  }
  WritePreview(zeros, file);
  EXPECT_EQ(ReadAll(file.path), written);
}

// A write that failed leaves nothing known in the file: the same slice is tried again.
TEST(WritePreview, TriesAgainAfterAFailure) {
  ScratchDir dir;
  PreviewFile file;
  file.path = dir.File("later/preview.raw");
  F2DTModel<double> slice = Slice(1, 1, {2.0});
  ::testing::internal::CaptureStderr();
  WritePreview(slice, file);
  ::testing::internal::GetCapturedStderr();
  std::filesystem::create_directory(dir.File("later"));
  WritePreview(slice, file);
  EXPECT_TRUE(std::filesystem::exists(file.path));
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
  // A depth of 1 goes with the flag for 2D input below, which makes the writer store an image
  // instead of a volume; LoadF2DT can then read it.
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
  // The flag chooses between the volume and the image, so both ways have to report the failure.
  EXPECT_FALSE(WriteResultImage(mean, false, dir.File("missing/out.raw")));
  EXPECT_FALSE(WriteResultImage(mean, true, dir.File("missing/out.raw")));
}

TEST(WriteResultImage, DirectoryAtThePathIsNotDeleted) {
  ScratchDir dir;
  const std::string path = dir.File("out.raw");
  // The directory is empty, so a plain remove of the path would succeed and clear the way for the
  // file; the test makes sure that this does not happen.
  std::filesystem::create_directory(path);
  F3DTModel<double> mean = testing::Volume<double>(2, 2, 2, 1.0);
  EXPECT_FALSE(WriteResultImage(mean, false, path));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// A device node or a FIFO at the path is left alone and the write is refused.
TEST(WriteResultImage, NonRegularFileAtThePathIsRefusedAndKept) {
  ScratchDir dir;
  const std::string path = dir.File("out.raw");
  // With no reader at the other end, a blocking open for writing would hang here, so the type has
  // to be checked before the path is opened.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  F3DTModel<double> mean = testing::Volume<double>(2, 2, 2, 1.0);
  EXPECT_FALSE(WriteResultImage(mean, false, path));
  EXPECT_FALSE(WriteResultImage(mean, true, path));
  struct stat s {};
  // Looks at the type of the file and not just its existence, because a regular file put in place
  // of the FIFO would exist too.
  ASSERT_EQ(::stat(path.c_str(), &s), 0);
  EXPECT_TRUE(S_ISFIFO(s.st_mode));
}

// A compact mean map of a random phase (about one voxel in `every`), with the dense map it
// stands for.
std::shared_ptr<CompactMeanMap> RandomMeanMap(int W, int H, int Z, int every, std::uint32_t seed,
                                              F3DTModel<double>& dense) {
  std::mt19937_64 rng(seed);
  F3DTModel<unsigned char> I(W, H, Z);
  for (std::size_t v = 0; v < I.Size(); ++v)
    I.Data[v] = rng() % std::uint64_t(every) == 0 ? 255 : 0;
  auto map = std::make_shared<CompactMeanMap>();
  map->W = W;
  map->H = H;
  map->Z = Z;
  MakePhaseBits(I, map->phase);
  map->values = FDTModel<double>(int(std::max<std::int64_t>(map->phase.count, 1)));
  for (std::int64_t k = 0; k < map->phase.count; ++k)
    map->values[int(k)] = rng() % 5 == 0 ? 0.0 : 1.0 + double(rng() % 100000) / 997.0;
  ExpandMeanMap(map->phase, map->Values(), W, H, Z, dense);
  return map;
}

// The image written from the compact map, a block at a time, is the file of the dense map in
// every format: typed volume and image, TIFF stack and page, boxes smaller and larger than a
// writer's block (a megabyte of doubles) and a strip (several TIFF strips per page).
TEST(WriteResultImage, FromTheCompactMapIsTheFileOfTheDenseMap) {
  const struct Case {
    int W, H, Z, every;
    bool twoD;
    const char* name;
  } cases[] = {
      {7, 5, 3, 2, false, "out.img"},   {70, 50, 40, 3, false, "out.img"},
      {7, 5, 3, 2, false, "out.tif"},   {300, 480, 3, 4, false, "out.tiff"},
      {90, 70, 1, 2, true, "out.img"},  {400, 700, 1, 3, true, "out.TIF"},
      {60, 40, 1, 1, false, "out.img"}, {9, 9, 9, 1000, false, "out.img"},
  };
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + "x" + std::to_string(c.Z) + " " +
                 c.name);
    ScratchDir dir;
    F3DTModel<double> dense;
    const std::shared_ptr<CompactMeanMap> map =
        RandomMeanMap(c.W, c.H, c.Z, c.every, seed++, dense);
    ASSERT_TRUE(WriteResultImage(dense, c.twoD, dir.File(std::string("dense_") + c.name)));
    FileReplacement replacement(dir.File(c.name));
    ASSERT_TRUE(WriteResultImage(*map, c.twoD, replacement));
    ASSERT_TRUE(replacement.Commit());
    const std::string expected = ReadAll(dir.File(std::string("dense_") + c.name));
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(ReadAll(dir.File(c.name)) == expected);
  }
}

// The writer of the run: the file written on its own thread is the dense map's; until Finish the
// earlier file stays, and a writer dropped unfinished leaves it and nothing else.
TEST(ResultImageWriter, FinishPutsTheImageInPlaceAndDroppedItLeavesTheEarlierFile) {
  F3DTModel<double> dense;
  const std::shared_ptr<CompactMeanMap> map = RandomMeanMap(40, 30, 20, 3, 7, dense);
  for (const char* name : {"out.img", "out.tif"}) {
    for (const bool finish : {true, false}) {
      SCOPED_TRACE(std::string(name) + (finish ? " finished" : " dropped"));
      ScratchDir dir;
      const std::string denseName = std::string("dense_") + name;
      ASSERT_TRUE(WriteResultImage(dense, false, dir.File(denseName)));
      WriteText(dir.File(name), "earlier result");
      {
        ResultImageWriter writer;
        EXPECT_FALSE(writer.Started());
        writer.Start(map, false, dir.File(name));
        EXPECT_TRUE(writer.Started());
        EXPECT_EQ(ReadAll(dir.File(name)), "earlier result");
        if (finish) {
          std::string why;
          EXPECT_TRUE(writer.Finish(&why)) << why;
        }
      }
      EXPECT_EQ(ReadAll(dir.File(name)) == ReadAll(dir.File(denseName)), finish);
      if (!finish) {
        EXPECT_EQ(ReadAll(dir.File(name)), "earlier result");
      }
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dir.File("")))
        names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{denseName, name}));
    }
  }
}

// A write that fails while the loop goes on is reported by Finish with the writers' reason, and
// leaves no file.
TEST(ResultImageWriter, FailureIsReportedAtFinishWithItsReason) {
  ScratchDir dir;
  F3DTModel<double> dense;
  const std::shared_ptr<CompactMeanMap> map = RandomMeanMap(4, 4, 4, 2, 3, dense);
  const std::string directory = dir.File("out.img");
  std::filesystem::create_directory(directory);
  for (const std::string& path : {dir.File("missing/out.img"), directory}) {
    SCOPED_TRACE(path);
    ResultImageWriter writer;
    writer.Start(map, false, path);
    std::string why;
    EXPECT_FALSE(writer.Finish(&why));
    std::string expected;
    EXPECT_FALSE(WriteResultImage(dense, false, path, &expected));
    EXPECT_EQ(why, expected);
    EXPECT_FALSE(why.empty());
  }
  EXPECT_TRUE(std::filesystem::is_directory(directory));
}

}  // namespace
}  // namespace tort
