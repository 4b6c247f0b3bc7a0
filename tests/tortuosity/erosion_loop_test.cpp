// The erosion loop on small volumes whose distances are known by hand: console lines, result-file
// lines, the mean tortuosity map and the last preview slice.
#include "tortuosity/erosion_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "distance/phase_runs.h"
#include "distance/reference_table.h"
#include "imagefile/image_file.h"
#include "output/text_format.h"
#include "test_support.h"

namespace tort {
namespace {

using testing::Elements;
using ::testing::ElementsAreArray;
using testing::FileLoopIO;
using testing::Lines;
using testing::ResultLines;
using testing::ScratchDir;
using testing::Vector;
using testing::Volume;
using testing::WriteText;

using Text = std::vector<std::string>;

enum class Reference { kEuclidean, kMask };

// Concatenation by appending (GCC 12 warns falsely on chains of operator+).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts)
    out.append(part);
  return out;
}

std::string Num(int value) {
  return std::to_string(value);
}

std::string Progress(int i, int n, int r, int R) {
  return Cat({"(", Num(i), "/", Num(n), " r=", Num(r), "/", Num(R), ")"});
}

std::string PointLine(int i, int n, int r, int R) {
  return Cat({"Point ", Num(i), "/", Num(n), " (r=", Num(r), "/", Num(R), ")"});
}

// Console lines of a point that is in (i counted from 1).
Text PointIn(int i, int n, int r, int R, Reference reference = Reference::kEuclidean) {
  const std::string p = Progress(i, n, r, R);
  return {PointLine(i, n, r, R), Cat({"Geodesic Distance Transform ", p}),
          reference == Reference::kMask ? Cat({"Geodesic Distance Transform in Mask ", p})
                                        : Cat({"Euclidean Distance Transform ", p}),
          Cat({"3D current map of tortuosities ", p}),
          Cat({"Display: slice of the 3D current map of tortuosities ", p})};
}

// Console lines of a point that is out, `out` being the points-out count after it.
Text PointOut(int i, int n, int r, int R, int out) {
  const std::string p = Progress(i, n, r, R);
  return {PointLine(i, n, r, R), Cat({Num(out), "/", Num(n), " points out ", p}),
          Cat({"3D maps of morphological tortuosities ", p}),
          Cat({"Display: slice of the 3D current map of tortuosities ", p})};
}

Text Join(std::initializer_list<Text> parts) {
  Text all;
  for (const Text& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

class ErosionLoopTest : public ::testing::Test {
 protected:
  // Display keys in a parameter file the loop re-reads before every slice.
  void Display(int Plan3D, int Axe3D) {
    parameterFile = dir.File("tortuosityPAR.xml");
    WriteText(parameterFile, Cat({"<Parameters><Plan3D Value=\"", Num(Plan3D),
                                  "\"/><Axe3D Value=\"", Num(Axe3D), "\"/></Parameters>\n"}));
  }

  void Run() {
    ResultFile result;
    ASSERT_TRUE(result.Open(dir.File("result.txt")));
    const ErosionLoopInput in{I, erosionDistance, mask, maskMode, R, Index, DistFromC, twoDInput};
    ::testing::internal::CaptureStdout();
    meanMap = ErosionLoop(in, FileLoopIO(result, parameterFile, dir.File("preview.raw"))).meanMap;
    // Read before the file is closed, and before ending the capture (which flushes every
    // stream): each radius must have been flushed by the loop as soon as it was complete.
    resultLines = ResultLines(dir.File("result.txt"));
    console = Lines(::testing::internal::GetCapturedStdout());
    result.Close();
    ASSERT_TRUE(LoadF2DT(dir.File("preview.raw"), preview));
  }

  std::vector<double> MeanMap() const { return Elements(meanMap.Data, meanMap.Size()); }
  std::vector<double> Preview() const { return Elements(preview.Data, preview.Size()); }

  ScratchDir dir;
  F3DTModel<unsigned char> I;
  F3DTModel<std::uint8_t> erosionDistance;
  F3DTModel<unsigned char> mask;
  bool maskMode = false;
  int R = 0;
  FDTModel<int> Index;
  FDTModel<double> DistFromC;
  bool twoDInput = false;
  std::string parameterFile = dir.File("absentPAR.xml");

  Text console;
  Text resultLines;
  F3DTModel<double> meanMap;
  F2DTModel<double> preview;
};

// A straight channel one voxel wide along x through the middle of a 5 x 3 x 3 volume, with
// starting points at x = 0, 2 and 4: every geodesic distance equals the reference distance.
class StraightChannel : public ErosionLoopTest {
 protected:
  StraightChannel() {
    I = Volume<unsigned char>(5, 3, 3, 0);
    erosionDistance = Volume<std::uint8_t>(5, 3, 3, 0);
    for (int x = 0; x < 5; ++x) {
      I[Channel(x)] = 255;
      erosionDistance[Channel(x)] = 1;
    }
    Index = Vector({Channel(0), Channel(2), Channel(4)});
    DistFromC = Vector({2.0, 0.0, 2.0});
  }
  static int Channel(int x) { return x + 5 * (1 + 3 * 1); }
};

TEST_F(StraightChannel, EveryCoefficientIsOne) {
  Display(1, 0);
  ASSERT_NO_FATAL_FAILURE(Run());
  EXPECT_THAT(console, ElementsAreArray(Join({{"Kelvio", "Radius = 0/0"},
                                              PointIn(1, 3, 0, 0),
                                              PointIn(2, 3, 0, 0),
                                              PointIn(3, 3, 0, 0),
                                              {"0/3 points out (r=0/0)", "M-coefficients (r=0/0)",
                                               "M-scalar (r=0/0)", "Erosion (r=1/0)"}})));
  EXPECT_THAT(
      resultLines,
      ElementsAreArray(Text{"Radius = 0", "0/3 points out", "M-coefficients:", "1", "1", "1",
                            "M-scalar = 1", "Half length confidence interval = 0", "Volume = 5"}));
  // Every channel voxel is reached by the three points, each time with tortuosity 1.
  std::vector<double> expectedMean(45, 0.0);
  for (int x = 0; x < 5; ++x)
    expectedMean[Channel(x)] = 1.0;
  EXPECT_EQ(MeanMap(), expectedMean);
  EXPECT_EQ(meanMap.GetW(), 5);
  EXPECT_EQ(meanMap.GetH(), 3);
  EXPECT_EQ(meanMap.GetZ(), 3);
  // Plane z = 1 of the last point: the channel row holds 1.0, the rest is outside the phase.
  ASSERT_EQ(preview.GetW(), 5);
  ASSERT_EQ(preview.GetH(), 3);
  std::vector<double> expectedPreview(15, 0.98);
  for (int x = 0; x < 5; ++x)
    expectedPreview[5 + x] = 1.0;
  EXPECT_EQ(Preview(), expectedPreview);
  // The loop erodes after its last radius too.
  EXPECT_EQ(I[Channel(2)], 0);
}

TEST_F(StraightChannel, RadiusWithEveryPointOutEndsTheLoop) {
  R = 3;
  ASSERT_NO_FATAL_FAILURE(Run());
  EXPECT_THAT(console,
              ElementsAreArray(Join({{"Kelvio", "Radius = 0/3"},
                                     PointIn(1, 3, 0, 3),
                                     PointIn(2, 3, 0, 3),
                                     PointIn(3, 3, 0, 3),
                                     {"0/3 points out (r=0/3)", "M-coefficients (r=0/3)",
                                      "M-scalar (r=0/3)", "Erosion (r=1/3)", "Radius = 1/3"},
                                     PointOut(1, 3, 1, 3, 1),
                                     PointOut(2, 3, 1, 3, 2),
                                     PointOut(3, 3, 1, 3, 3),
                                     {"3/3 points out (r=1/3)", "M-coefficients (r=1/3)",
                                      "M-scalar (r=1/3)", "Erosion (r=2/3)"}})));
  EXPECT_THAT(
      resultLines,
      ElementsAreArray(Text{"Radius = 0", "0/3 points out", "M-coefficients:", "1", "1", "1",
                            "M-scalar = 1", "Half length confidence interval = 0", "Volume = 5",
                            "Radius = 1", "3/3 points out", "M-coefficients:", "0", "0", "0",
                            "M-scalar = 0", "Half length confidence interval = 0", "Volume = 0"}));
  // The mean map is that of radius 0, although the channel has gone since.
  std::vector<double> expectedMean(45, 0.0);
  for (int x = 0; x < 5; ++x)
    expectedMean[Channel(x)] = 1.0;
  EXPECT_EQ(MeanMap(), expectedMean);
  // Default display (no parameter file): plane z = 0, nothing of the phase left anywhere.
  ASSERT_EQ(preview.GetW(), 5);
  ASSERT_EQ(preview.GetH(), 3);
  EXPECT_EQ(Preview(), std::vector<double>(15, 0.98));
}

TEST_F(StraightChannel, ErodedPointStaysOutAtLaterRadii) {
  // x = 0 leaves after radius 0, the rest after radius 1.
  for (int x = 1; x < 5; ++x)
    erosionDistance[Channel(x)] = 2;
  R = 2;
  Display(1, 1);
  ASSERT_NO_FATAL_FAILURE(Run());
  // Radius 1: t = (0, 1, 1); the centre point (D = 0) is left out of the M-scalar, the point
  // that is out keeps its weight: (1/2 + 1/2) / (1/2).
  const double mean = (1.0 + 1.0) / 3.0;
  const double squares = (1.0 - mean) * (1.0 - mean) + (1.0 - mean) * (1.0 - mean);
  const double halfLength = 2.0 * std::sqrt(squares / 2.0) / std::sqrt(3.0);
  EXPECT_THAT(resultLines,
              ElementsAreArray(Text{"Radius = 0",
                                    "0/3 points out",
                                    "M-coefficients:",
                                    "1",
                                    "1",
                                    "1",
                                    "M-scalar = 1",
                                    "Half length confidence interval = 0",
                                    "Volume = 5",
                                    "Radius = 1",
                                    "1/3 points out",
                                    "M-coefficients:",
                                    "0",
                                    "1",
                                    "1",
                                    "M-scalar = 2",
                                    "Half length confidence interval = " + FormatReal(halfLength),
                                    "Volume = 4",
                                    "Radius = 2",
                                    "3/3 points out",
                                    "M-coefficients:",
                                    "0",
                                    "0",
                                    "0",
                                    "M-scalar = 0",
                                    "Half length confidence interval = 0",
                                    "Volume = 0"}));
  EXPECT_THAT(console,
              ElementsAreArray(Join({{"Kelvio", "Radius = 0/2"},
                                     PointIn(1, 3, 0, 2),
                                     PointIn(2, 3, 0, 2),
                                     PointIn(3, 3, 0, 2),
                                     {"0/3 points out (r=0/2)", "M-coefficients (r=0/2)",
                                      "M-scalar (r=0/2)", "Erosion (r=1/2)", "Radius = 1/2"},
                                     PointOut(1, 3, 1, 2, 1),
                                     PointIn(2, 3, 1, 2),
                                     PointIn(3, 3, 1, 2),
                                     {"1/3 points out (r=1/2)", "M-coefficients (r=1/2)",
                                      "M-scalar (r=1/2)", "Erosion (r=2/2)", "Radius = 2/2"},
                                     PointOut(1, 3, 2, 2, 1),
                                     PointOut(2, 3, 2, 2, 2),
                                     PointOut(3, 3, 2, 2, 3),
                                     {"3/3 points out (r=2/2)", "M-coefficients (r=2/2)",
                                      "M-scalar (r=2/2)", "Erosion (r=3/2)"}})));
  // Axe3D 1, plane y = 1: a Z x W slice; the last point of radius 2 is out, the phase gone.
  EXPECT_EQ(preview.GetW(), 3);
  EXPECT_EQ(preview.GetH(), 5);
  EXPECT_EQ(Preview(), std::vector<double>(15, 0.98));
}

TEST_F(StraightChannel, NoStartingPoints) {
  Resize(Index, 0);
  Resize(DistFromC, 0);
  R = 2;
  ResultFile result;
  ASSERT_TRUE(result.Open(dir.File("result.txt")));
  const ErosionLoopInput in{I, erosionDistance, mask, maskMode, R, Index, DistFromC, twoDInput};
  ::testing::internal::CaptureStdout();
  meanMap = ErosionLoop(in, FileLoopIO(result, parameterFile, dir.File("preview.raw"))).meanMap;
  console = Lines(::testing::internal::GetCapturedStdout());
  result.Close();
  EXPECT_THAT(console, ElementsAreArray(Text{"Kelvio", "Radius = 0/2", "0/0 points out (r=0/2)",
                                             "M-coefficients (r=0/2)", "M-scalar (r=0/2)",
                                             "Erosion (r=1/2)"}));
  EXPECT_THAT(
      ResultLines(dir.File("result.txt")),
      ElementsAreArray(Text{"Radius = 0", "0/0 points out", "M-coefficients:", "M-scalar = 0",
                            "Half length confidence interval = 0", "Volume = 5"}));
  EXPECT_EQ(MeanMap(), std::vector<double>(45, 0.0));
  EXPECT_FALSE(std::filesystem::exists(dir.File("preview.raw")));
}

TEST_F(StraightChannel, SinglePointHasNoHalfLength) {
  Index = Vector({Channel(1)});
  DistFromC = Vector({1.0});
  R = 2;
  ASSERT_NO_FATAL_FAILURE(Run());
  EXPECT_THAT(
      resultLines,
      ElementsAreArray(Text{"Radius = 0", "0/1 points out", "M-coefficients:", "0", "M-scalar = 0",
                            "Half length confidence interval = NaN", "Volume = 5"}));
  EXPECT_EQ(console.back(), "Erosion (r=1/2)");
  // The one point reaches the whole channel, with tortuosity 1 everywhere.
  std::vector<double> expectedMean(45, 0.0);
  for (int x = 0; x < 5; ++x)
    expectedMean[Channel(x)] = 1.0;
  EXPECT_EQ(MeanMap(), expectedMean);
}

// Two phase runs x = 0..2 and x = 4..6 of a 7 x 1 x 1 volume, points at x = 0, 2 and 4.
TEST_F(ErosionLoopTest, DisconnectedPartsDoNotReachEachOther) {
  I = Volume<unsigned char>(7, 1, 1, {255, 255, 255, 0, 255, 255, 255});
  erosionDistance = Volume<std::uint8_t>(7, 1, 1, {1, 1, 1, 0, 1, 1, 1});
  Index = Vector({0, 2, 4});
  DistFromC = Vector({3.0, 1.0, 1.0});
  ASSERT_NO_FATAL_FAILURE(Run());
  // M = (1, 1, 0): T = 1/3 + 1 + 1 over 1/3 + 1; t = (1, 1, 0) around the mean 2/3.
  const double mScalar = (1.0 / 3.0 + 1.0 + 1.0) / (1.0 / 3.0 + 1.0);
  const double mean = (1.0 + 1.0) / 3.0;
  const double squares = (1.0 - mean) * (1.0 - mean) + (1.0 - mean) * (1.0 - mean);
  const double halfLength = 2.0 * std::sqrt(squares / 2.0) / std::sqrt(3.0);
  EXPECT_THAT(resultLines,
              ElementsAreArray(Text{"Radius = 0", "0/3 points out", "M-coefficients:", "1", "1",
                                    "0", "M-scalar = " + FormatReal(mScalar),
                                    "Half length confidence interval = " + FormatReal(halfLength),
                                    "Volume = 6"}));
  EXPECT_EQ(MeanMap(), (std::vector<double>{1, 1, 1, 0, 1, 1, 1}));
}

// An L-shaped path in a 3 x 3 x 1 volume: (0,0) (1,0) (2,0) (2,1) (2,2), points at both ends.
class Corner : public ErosionLoopTest {
 protected:
  Corner() {
    I = Volume<unsigned char>(3, 3, 1, {255, 255, 255, 0, 0, 255, 0, 0, 255});
    erosionDistance = Volume<std::uint8_t>(3, 3, 1, {1, 1, 1, 0, 0, 1, 0, 0, 1});
    Index = Vector({0, 8});
    DistFromC = Vector({1.5, 1.5});
  }
  // Geodesic: a face step, the edge step (1,0) -> (2,1), a face step. Reference: two edge steps.
  const double G = (1.0 + std::sqrt(2.0)) + 1.0;
  const double E = std::sqrt(2.0) + std::sqrt(2.0);
};

TEST_F(Corner, PointsReachEachOtherTheLongWay) {
  ASSERT_NO_FATAL_FAILURE(Run());
  const double M = (E / (G * G)) / (1.0 / G);
  const double mScalar = (1.0 / 1.5 + 1.0 / 1.5) / (M / 1.5 + M / 1.5);
  EXPECT_THAT(
      resultLines,
      ElementsAreArray(Text{"Radius = 0", "0/2 points out", "M-coefficients:", FormatReal(1.0 / M),
                            FormatReal(1.0 / M), "M-scalar = " + FormatReal(mScalar),
                            "Half length confidence interval = 0", "Volume = 5"}));
  EXPECT_GT(1.0 / M, 1.2);
  // Both ends average their own 1.0 with G / E seen from the other end; the path between is
  // straight as seen from either end.
  const double end = (1.0 + G / E) / 2.0;
  EXPECT_EQ(MeanMap(), (std::vector<double>{end, 1, 1, 0, 0, 1, 0, 0, end}));
  // Plane z = 0 of the last point (8): its own voxel 1.0, the far end G / E.
  EXPECT_EQ(Preview(), (std::vector<double>{G / E, 1, 1, 0.98, 0.98, 1, 0.98, 0.98, 1}));
}

TEST_F(Corner, MaskModeMeasuresTheReferenceInsideTheMask) {
  // The mask is the path itself, so the reference distance is the geodesic one.
  mask = Volume<unsigned char>(3, 3, 1, {255, 255, 255, 0, 0, 255, 0, 0, 255});
  maskMode = true;
  ASSERT_NO_FATAL_FAILURE(Run());
  EXPECT_THAT(console, ElementsAreArray(Join({{"Kelvio", "Radius = 0/0"},
                                              PointIn(1, 2, 0, 0, Reference::kMask),
                                              PointIn(2, 2, 0, 0, Reference::kMask),
                                              {"0/2 points out (r=0/0)", "M-coefficients (r=0/0)",
                                               "M-scalar (r=0/0)", "Erosion (r=1/0)"}})));
  EXPECT_THAT(
      resultLines,
      ElementsAreArray(Text{"Radius = 0", "0/2 points out", "M-coefficients:", "1", "1",
                            "M-scalar = 1", "Half length confidence interval = 0", "Volume = 5"}));
  EXPECT_EQ(MeanMap(), (std::vector<double>{1, 1, 1, 0, 0, 1, 0, 0, 1}));
}

TEST_F(Corner, TwoDInputShowsTheWholeImage) {
  // The parameter file asks for plane x = 1; a 2-D input is not re-read.
  Display(1, 2);
  twoDInput = true;
  ASSERT_NO_FATAL_FAILURE(Run());
  ASSERT_EQ(preview.GetW(), 3);
  ASSERT_EQ(preview.GetH(), 3);
  EXPECT_EQ(Preview(), (std::vector<double>{G / E, 1, 1, 0.98, 0.98, 1, 0.98, 0.98, 1}));
}

TEST_F(Corner, ThreeDInputFollowsTheParameterFile) {
  Display(2, 2);
  ASSERT_NO_FATAL_FAILURE(Run());
  // Plane x = 2: an H x Z slice, the column (2, 0) (2, 1) (2, 2) seen from point 8.
  ASSERT_EQ(preview.GetW(), 3);
  ASSERT_EQ(preview.GetH(), 1);
  EXPECT_EQ(Preview(), (std::vector<double>{1, 1, 1}));
}

TEST_F(Corner, LaterRadiusShowsTheErodedPhase) {
  // The middle voxels (1, 0) and (2, 1) leave after radius 0, the others after radius 1.
  erosionDistance = Volume<std::uint8_t>(3, 3, 1, {2, 1, 2, 0, 0, 1, 0, 0, 2});
  R = 1;
  ASSERT_NO_FATAL_FAILURE(Run());
  const double M = (E / (G * G)) / (1.0 / G);
  const double mScalar = (1.0 / 1.5 + 1.0 / 1.5) / (M / 1.5 + M / 1.5);
  EXPECT_THAT(
      resultLines,
      ElementsAreArray(Text{"Radius = 0", "0/2 points out", "M-coefficients:", FormatReal(1.0 / M),
                            FormatReal(1.0 / M), "M-scalar = " + FormatReal(mScalar),
                            "Half length confidence interval = 0", "Volume = 5", "Radius = 1",
                            "0/2 points out", "M-coefficients:", "0", "0", "M-scalar = 0",
                            "Half length confidence interval = 0", "Volume = 3"}));
  EXPECT_EQ(console.back(), "Erosion (r=2/1)");
  // Radius 1, point 8: its own voxel 1.0; (0, 0) and (2, 0) are still phase but unreached.
  EXPECT_EQ(Preview(), (std::vector<double>{0.99, 0.98, 0.99, 0.98, 0.98, 0.98, 0.98, 0.98, 1}));
  // The mean map is still that of radius 0.
  const double end = (1.0 + G / E) / 2.0;
  EXPECT_EQ(MeanMap(), (std::vector<double>{end, 1, 1, 0, 0, 1, 0, 0, end}));
}

// Workers from the budget: one worker costs its own peak, more cost the shared volumes, a third
// radius in flight and their maps each.
// The threads left over by the workers go to each worker's transforms, one per million voxels
// at most.
TEST(TransformThreads, ShareTheThreadsLeftOverWithinSize) {
  const std::int64_t M = std::int64_t(1) << 20;
  const struct {
    int threads, workers;
    std::int64_t voxels;
    int expected;
  } cases[] = {
      {15, 1, 1000 * M, 15},                                            // every thread
      {15, 2, 1000 * M, 7},                                             // the share
      {15, 4, 1000 * M, 3},  {15, 15, 1000 * M, 1}, {15, 1, 3 * M, 3},  // the size
      {15, 1, M - 1, 1},  // small volumes keep one thread
      {1, 1, 1000 * M, 1},
  };
  for (const auto& c : cases) {
    ErosionLoopOptions options;
    options.threads = c.threads;
    EXPECT_EQ(TransformThreads(options, c.workers, c.voxels), c.expected)
        << c.threads << " threads, " << c.workers << " workers, " << c.voxels << " voxels";
  }
}

// The loop of the plans below: 1000 shared, 300 per worker, 100 more for a third radius.
LoopMemory PlannedLoop() {
  LoopMemory m;
  m.shared = 1000;
  m.perWorker = 300;
  m.manyWorkers = 100;
  m.oneWorker = 1200;
  return m;
}

TEST(PlanWorkers, AsManyWorkersAsTheBudgetHolds) {
  const LoopMemory m = PlannedLoop();
  const struct {
    int threads;
    std::int64_t budget;
    int n;
    int workers;
    std::int64_t peak;
  } cases[] = {
      {8, 0, 5, 5, 1000 + 100 + 5 * 300},  // no limit: threads and points decide
      {8, 0, 0, 1, 1200},                  // no point: one worker all the same
      {1, 0, 5, 1, 1200},
      {8, 1199, 5, 0, 1200},  // not even one
      {8, 1200, 5, 1, 1200},
      {8, 1699, 5, 1, 1200},  // two need 1000 + 100 + 600
      {8, 1700, 5, 2, 1700},
      {8, 2000, 5, 3, 2000},
      {2, 2000, 5, 2, 1700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, budget " << c.budget);
    const WorkerPlan plan = PlanWorkers(c.threads, c.budget, m, c.n);
    EXPECT_EQ(plan.workers, c.workers);
    EXPECT_EQ(plan.parkedMaps, 0);
    EXPECT_EQ(plan.peakBytes, c.peak);
  }
}

// Parked maps take only what half the budget leaves beside the workers, at most one per worker but
// one, and count in the peak.
TEST(PlanParkedMaps, WithinHalfTheBudgetAndFewerThanTheWorkers) {
  const LoopMemory m = PlannedLoop();
  const struct {
    std::int64_t budget;
    int n;
    int workers;
    int parked;
    std::int64_t peak;
  } cases[] = {
      {0, 5, 5, 4, 1000 + 100 + 5 * 300 + 4 * 300},  // no limit: every worker but one
      {0, 1, 1, 0, 1200},                            // one worker never parks
      {1700, 5, 2, 0, 1700},                         // half the budget holds none
      {6000, 5, 5, 1, 2600 + 300},                   // half of it, 3000, holds one beside 2600
      {10000, 5, 5, 4, 2600 + 1200},                 // and at most workers - 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "budget " << c.budget << ", " << c.n << " points");
    WorkerPlan plan = PlanWorkers(8, c.budget, m, c.n);
    ASSERT_EQ(plan.workers, c.workers);
    PlanParkedMaps(c.budget, m, plan);
    EXPECT_EQ(plan.parkedMaps, c.parked);
    EXPECT_EQ(plan.peakBytes, c.peak);
  }
}

// One worker holds less than the shared volumes and a worker: no second phase during radius 0,
// no visit counts after it; more workers add a third radius in flight.
TEST(EstimateLoopMemory, OneWorkerHoldsOnePhaseDuringRadiusZero) {
  for (bool maskMode : {false, true}) {
    SCOPED_TRACE(maskMode);
    LoopShape shape;
    shape.W = 40;
    shape.H = 30;
    shape.Z = 20;
    shape.phaseVoxels = 10000;
    shape.phaseRuns = 700;
    shape.n = 10;
    shape.maskMode = maskMode;
    const LoopMemory m = EstimateLoopMemory(shape);
    const std::int64_t N = 40 * 30 * 20;
    EXPECT_LT(m.oneWorker, m.shared + m.perWorker);
    EXPECT_GE(m.oneWorker, m.shared + m.perWorker - m.manyWorkers);
    // A third radius holds its phase, its phase's runs (8 bytes each and 16 per row of the box)
    // and its two tables.
    EXPECT_EQ(m.manyWorkers, N + 700 * 8 + (30 * 20 + 1) * 16 + 2 * 10 * 10 * 8);
    shape.R = 300;  // two bytes of erosion distance per voxel
    EXPECT_EQ(EstimateLoopMemory(shape).shared, m.shared + N);
    // Three axes face to face: their kept volumes, 9 bytes per voxel each, whatever the workers.
    const LoopMemory none = EstimateLoopMemory(shape);
    shape.directionAxes = 3;
    const LoopMemory axes = EstimateLoopMemory(shape);
    EXPECT_EQ(axes.shared, none.shared + 27 * N);
    EXPECT_EQ(axes.oneWorker, none.oneWorker + 27 * N);
    EXPECT_EQ(axes.perWorker, none.perWorker);
    // The 5x5x5 metric: each worker's transforms also hold a dense map and domain of the box.
    shape.metric = Metric::k5x5x5;
    const LoopMemory fine = EstimateLoopMemory(shape);
    EXPECT_GE(fine.perWorker, axes.perWorker + 9 * N);
    EXPECT_GE(fine.oneWorker, axes.oneWorker + 9 * N);
    // Binary mode makes its table from a fourth plane of the corner map, maybe beside the points.
    EXPECT_EQ(fine.shared, axes.shared + (maskMode ? 0 : 40 * 30 * 8));
    // Non-cubic voxels: the 26 neighbours run through the same dense map, and a table whose
    // steps cross voxels of more planes keeps each of those planes' penalties (8 bytes a voxel).
    shape.metric = DistanceMetric(Metric::k3x3x3, {1, 1, 0.5});
    EXPECT_GE(EstimateLoopMemory(shape).perWorker, axes.perWorker + 9 * N);
    shape.metric = DistanceMetric(Metric::k5x5x5, {1, 1, 0.25});
    EXPECT_EQ(EstimateLoopMemory(shape).perWorker,
              fine.perWorker + (CrossedPlanes(shape.metric) - 2) * 40 * 30 * 8);
    EXPECT_GT(CrossedPlanes(shape.metric), 2);
    shape.metric = DistanceMetric(Metric::k5x5x5, {3, 3, 3});
    EXPECT_EQ(EstimateLoopMemory(shape).perWorker, fine.perWorker);
  }
}

// A worker's maps hold the phase voxels alone (and in mask mode the mask's, for the reference
// map): each voxel more of either costs a worker 8 bytes; each run of the phase costs 8 bytes
// per radius the loop keeps (two with one worker, three with more), and the mask's runs once.
TEST(EstimateLoopMemory, WorkersGrowWithThePhaseAndTheRunsWithTheRadii) {
  struct Case {
    const char* name;
    bool maskMode, referenceTable;
    std::int64_t voxels, runs, maskVoxels, maskRuns;
    std::int64_t perWorker, shared, manyWorkers;  // the change from the first line's
  };
  constexpr std::int64_t N = 40 * 30 * 20;
  const Case cases[] = {
      {"binary", false, true, 6000, 600, -1, -1, 0, 0, 0},
      {"more phase", false, true, 9000, 600, -1, -1, 3000 * 8, 3000 * 9, 0},
      {"more runs", false, true, 6000, 900, -1, -1, 0, 2 * 300 * 8, 300 * 8},
      {"mask", true, false, 6000, 600, 15000, 1200, 0, 0, 0},
      {"more mask", true, false, 6000, 600, 18000, 1200, 3000 * 8, 0, 0},
      {"more mask runs", true, false, 6000, 600, 15000, 1500, 0, 300 * 8, 0},
  };
  LoopMemory first[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopShape shape;
    shape.W = 40;
    shape.H = 30;
    shape.Z = 20;
    shape.n = 10;
    shape.maskMode = c.maskMode;
    shape.referenceTable = c.referenceTable;
    shape.phaseVoxels = c.voxels;
    shape.phaseRuns = c.runs;
    shape.maskVoxels = c.maskVoxels;
    shape.maskRuns = c.maskRuns;
    const LoopMemory m = EstimateLoopMemory(shape);
    LoopMemory& base = first[c.maskMode ? 1 : 0];
    if (c.perWorker == 0 && c.shared == 0 && c.manyWorkers == 0 && base.perWorker == 0) base = m;
    EXPECT_EQ(m.perWorker - base.perWorker, c.perWorker);
    // The shared part also holds the mean map of the phase voxels (8 bytes) and their visit
    // counts (one byte for 10 points).
    EXPECT_EQ(m.shared - base.shared, c.shared);
    EXPECT_EQ(m.manyWorkers - base.manyWorkers, c.manyWorkers);
    // A worker is smaller than the dense maps over the box were, by the voxels off the phase.
    EXPECT_LE(m.perWorker, N * (c.referenceTable ? 8 : 16));
  }
}

// The runs counted for the estimate are those the compact maps are built on.
TEST(CountRuns, CountsTheRunsOfThePhaseRuns) {
  std::mt19937 rng(61);
  for (const auto& [W, H, Z] : {std::array{1, 1, 1}, {17, 3, 2}, {64, 5, 4}, {130, 2, 3}}) {
    for (const unsigned percent : {0u, 5u, 50u, 95u, 100u}) {
      F3DTModel<unsigned char> I(W, H, Z);
      for (std::size_t v = 0; v < I.Size(); ++v)
        I[v] = rng() % 100 < percent ? 255 : 0;
      PhaseRuns runs;
      MakePhaseRuns(I, runs);
      std::int64_t voxels = -1, counted = -1;
      CountRuns(I, voxels, counted);
      EXPECT_EQ(voxels, runs.Voxels()) << W << "x" << H << "x" << Z << " " << percent << " %";
      EXPECT_EQ(counted, std::int64_t(runs.bounds.size() / 2))
          << W << "x" << H << "x" << Z << " " << percent << " %";
    }
  }
}

// The mean map spread over the box at the end of the loop needs its room whatever the workers:
// a budget below it fits none.
TEST(PlanWorkers, TheEndOfTheLoopBoundsThePeak) {
  LoopMemory m = PlannedLoop();
  m.end = 1800;
  EXPECT_EQ(PlanWorkers(8, 1799, m, 5).workers, 0);
  const WorkerPlan plan = PlanWorkers(8, 1800, m, 5);
  EXPECT_EQ(plan.workers, 2);
  EXPECT_EQ(plan.peakBytes, 1800);
  EXPECT_EQ(PlanWorkers(8, 0, m, 1).peakBytes, 1800);
}

// The table's build bounds the peak as the end of the loop does, whatever the workers.
TEST(PlanWorkers, TheBuildOfTheTableBoundsThePeak) {
  LoopMemory m = PlannedLoop();
  m.end = 1100;
  m.tableBuild = 1900;
  EXPECT_EQ(PlanWorkers(8, 1899, m, 5).workers, 0);
  const WorkerPlan plan = PlanWorkers(8, 1900, m, 5);
  EXPECT_EQ(plan.workers, 2);
  EXPECT_EQ(plan.peakBytes, 1900);
  EXPECT_EQ(PlanWorkers(8, 0, m, 1).peakBytes, 1900);
}

// Written from the compact map, the result image needs no spread over the box: the end line
// drops by about 8 bytes per voxel, and the build of the table (binary mode, from its dense
// corner map) is counted instead where it holds more; mask mode builds no table.
TEST(EstimateLoopMemory, TheResultImageFromTheCompactMapNeedsNoSpread) {
  for (const bool maskMode : {false, true}) {
    SCOPED_TRACE(maskMode);
    LoopShape shape;
    shape.W = 64;
    shape.H = 64;
    shape.Z = 64;
    shape.phaseVoxels = 52000;
    shape.phaseRuns = 9000;
    shape.n = 8;
    shape.maskMode = maskMode;
    const std::int64_t N = 64 * 64 * 64;
    const LoopMemory spread = EstimateLoopMemory(shape);
    shape.spreadMeanMap = false;
    const LoopMemory streamed = EstimateLoopMemory(shape);
    EXPECT_LT(streamed.end, spread.end - 8 * N + (std::int64_t(4) << 20));
    EXPECT_GT(streamed.end, spread.end - 8 * N);
    EXPECT_EQ(streamed.oneWorker, spread.oneWorker);
    EXPECT_EQ(streamed.perWorker, spread.perWorker);
    EXPECT_EQ(streamed.tableBuild, spread.tableBuild);
    EXPECT_EQ(streamed.tableBuild > 0, !maskMode);
    EXPECT_LE(spread.tableBuild, spread.end);
    if (!maskMode) {
      EXPECT_GE(streamed.tableBuild,
                2 * N + FoldedTableBytes(64, 64, 64));  // phase, distances, table
    }
  }
}

// The table is built without the dense corner map: a box twice as deep adds its phase, its
// erosion distances and the table's growth, not 8 bytes per voxel more; the 5x5x5 steps keep one
// plane more of the map.
TEST(EstimateLoopMemory, TheTablesBuildHoldsNoDenseCornerMap) {
  auto build = [](int Z, Metric metric) {
    LoopShape shape;
    shape.W = 64;
    shape.H = 64;
    shape.Z = Z;
    shape.phaseVoxels = 800 * Z;
    shape.n = 8;
    shape.metric = metric;
    return EstimateLoopMemory(shape).tableBuild;
  };
  const std::int64_t added = std::int64_t(64) * 64 * 64;
  const std::int64_t tableGrowth = FoldedTableBytes(64, 64, 128) - FoldedTableBytes(64, 64, 64);
  for (const Metric metric : {Metric::k3x3x3, Metric::k5x5x5}) {
    SCOPED_TRACE(std::string(MetricName(metric)));
    EXPECT_EQ(build(128, metric) - build(64, metric), 2 * added + tableGrowth);
  }
  EXPECT_EQ(build(64, Metric::k5x5x5) - build(64, Metric::k3x3x3), 64 * 64 * 8);
}

}  // namespace
}  // namespace tort
