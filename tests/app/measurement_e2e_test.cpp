// End-to-end measurements on small fixtures whose answers are known by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/run_fixture.h"
#include "tests/imagefile/tiff_fixture.h"

namespace tort::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The result file without its last line, which holds the elapsed time.
std::vector<std::string> WithoutElapsedTime(std::vector<std::string> lines) {
  EXPECT_FALSE(lines.empty());
  // The expectation above records a failure but does not leave the function, so this return is
  // what keeps back() and pop_back() off an empty vector.
  if (lines.empty()) return lines;
  // The last line is checked before it is dropped, so a result file that ends in something else
  // fails here instead of losing a real line unnoticed.
  EXPECT_THAT(lines.back(), StartsWith("Completed computation (time = "));
  lines.pop_back();
  return lines;
}

// The reported coefficients of the radius block that starts with "Radius = r".
std::vector<double> Coefficients(const std::vector<std::string>& lines, int r) {
  // Whole lines are compared, so asking for radius 1 cannot stop at "Radius = 10".
  auto it = std::find(lines.begin(), lines.end(), "Radius = " + std::to_string(r));
  std::vector<double> values;
  // A radius that was not reported gives an empty list, which callers catch by checking the size.
  if (it == lines.end()) return values;
  // The search goes on from the radius line, not from the top, because each block has the same
  // heading and an earlier one would otherwise be found.
  it = std::find(it, lines.end(), "M-coefficients:");
  // The increment steps over the heading. The rfind at position 0 is a starts-with test, so the
  // list ends at the "M-scalar" line, whatever its value.
  for (++it; it != lines.end() && it->rfind("M-scalar", 0) != 0; ++it)
    values.push_back(std::stod(*it));
  return values;
}

// A straight one-voxel channel: the stratified cells leave exactly its two ends as points.
const std::vector<std::string> kChannel = {".........", ".#######.", "........."};

// Follows one run from start to end. At radius 0 the two ends see each other along a straight
// line, so both coefficients are 1 and the volume is the 7 voxels of the channel. At radius 1 the
// one-voxel channel is eroded away, both points are out and every figure drops to 0.
TEST(Measurement, StraightChannelFullResultFile) {
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText(kChannel));
  d.WriteParameters(RunKeys(d, "in.img", "Stratified", 2));
  const RunOutcome o = d.Run();
  ASSERT_EQ(o.exit_code, 0) << o.error_stream;
  EXPECT_TRUE(o.result_lines_end_in_crlf);
  EXPECT_THAT(WithoutElapsedTime(o.result),
              ElementsAre("File name: fixture", "Sampling method: Stratified",
                          "Target number of starting points = 2 ", "Starting points number = 2 ",
                          "Radius = 0", "0/2 points out", "M-coefficients:", "1", "1",
                          "M-scalar = 1", "Half length confidence interval = 0", "Volume = 7",
                          "Radius = 1", "2/2 points out", "M-coefficients:", "0", "0",
                          "M-scalar = 0", "Half length confidence interval = 0", "Volume = 0"));
  // Stops the test here on an empty console, since front() and back() below need at least one
  // line.
  ASSERT_FALSE(o.console.empty());
  EXPECT_EQ(o.console.front(), "Image loading");
  EXPECT_THAT(o.console.back(), StartsWith("Completed computation (time = "));
  // Console and result file must report the same elapsed time, so the text is compared even though
  // its value is not known.
  EXPECT_EQ(o.console.back(), o.result.back());
  // These lines are only looked for, not checked for order or completeness. They cover both radii
  // and the closing erosion step, r=2/1.
  for (const char* line :
       {"Kelvio", "Radius = 0/1", "Point 1/2 (r=0/1)", "Geodesic Distance Transform (1/2 r=0/1)",
        "Euclidean Distance Transform (2/2 r=0/1)", "0/2 points out (r=0/1)",
        "M-coefficients (r=0/1)", "M-scalar (r=0/1)", "Erosion (r=1/1)", "2/2 points out (r=1/1)",
        "Erosion (r=2/1)"}) {
    EXPECT_NE(std::find(o.console.begin(), o.console.end(), line), o.console.end()) << line;
  }

  // The mean map of radius 0, cropped to the channel: every voxel has tortuosity 1.
  int code;
  std::vector<int> dims;
  std::vector<double> values;
  ASSERT_TRUE(ReadDoubleImage(d.File("out.img"), code, dims, values));
  EXPECT_EQ(code, 303);
  // The input is 9 x 3 voxels; the map keeps only the box of the channel, 7 x 1 x 1.
  EXPECT_THAT(dims, ElementsAre(7, 1, 1));
  EXPECT_THAT(values, ::testing::Each(1.0));
  // The last preview is of the last point at radius 1: the channel is eroded, all 0.98.
  ASSERT_TRUE(ReadDoubleImage(d.File("preview.img"), code, dims, values));
  EXPECT_EQ(code, 203);
  EXPECT_THAT(dims, ElementsAre(7, 1));
  EXPECT_THAT(values, ::testing::Each(0.98));
}

TEST(Measurement, TwoDimensionalInputGivesATwoDimensionalImage) {
  RunDirectory d;
  // The same channel as in the full-result test, but written as a 2-D image, so the outputs must
  // have two dimensions and code 203 instead of 303.
  d.WriteImage2D("in.img", VolumeFromText(kChannel));
  auto keys = RunKeys(d, "in.img", "Stratified", 2);
  keys["Axe3D"] = "7";  // ignored for a 2-D input: the preview is the whole slice
  d.WriteParameters(keys);
  const RunOutcome o = d.Run();
  ASSERT_EQ(o.exit_code, 0) << o.error_stream;
  int code;
  std::vector<int> dims;
  std::vector<double> values;
  ASSERT_TRUE(ReadDoubleImage(d.File("out.img"), code, dims, values));
  EXPECT_EQ(code, 203);
  EXPECT_THAT(dims, ElementsAre(7, 1));
  ASSERT_TRUE(ReadDoubleImage(d.File("preview.img"), code, dims, values));
  EXPECT_THAT(dims, ElementsAre(7, 1));
}

TEST(Measurement, CorridorAroundAnObstacle) {
  // A U: points A (0,0), B (0,1), C (4,0), D (4,1); only A and C see each other around the
  // bend: geodesic 2 + 2 sqrt 2, reference 4. Every other pair is straight or equally bent.
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText({"#...#", "#####"}));
  d.WriteParameters(RunKeys(d, "in.img", "1D", 4, 17));
  const RunOutcome o = d.Run();
  ASSERT_EQ(o.exit_code, 0) << o.error_stream;
  const double s2 = std::sqrt(2.0);
  // Geodesic distances from A. C takes a diagonal down, two steps along and a diagonal up, about
  // 4.83; D takes three steps and one diagonal, about 4.41.
  const double gB = 1.0, gC = 2.0 + 2.0 * s2, gD = 3.0 + s2;
  // Reference distances from A. Only C differs from its geodesic, 4 against 4.83, so the bend
  // shows in that one pair.
  const double eB = 1.0, eC = 4.0, eD = 3.0 + s2;
  // The mean of reference over geodesic, each pair weighted by 1 / geodesic: about 1.3981 / 1.4336
  // = 0.9752, so the coefficient 1 / mA is about 1.0254. By symmetry C gets the same value as A.
  const double mA = (eB / (gB * gB) + eC / (gC * gC) + eD / (gD * gD)) / (1 / gB + 1 / gC + 1 / gD);
  std::vector<double> t = Coefficients(o.result, 0);
  ASSERT_EQ(t.size(), 4u);
  // Sorting removes any dependence on the order of the starting points: B and D, whose paths all
  // equal their references, come first with 1, then A and C.
  std::sort(t.begin(), t.end());
  EXPECT_DOUBLE_EQ(t[0], 1.0);
  EXPECT_DOUBLE_EQ(t[1], 1.0);
  EXPECT_NEAR(t[2], 1.0 / mA, 1e-13);
  EXPECT_NEAR(t[3], 1.0 / mA, 1e-13);
  EXPECT_GT(t[3], 1.0);
  EXPECT_THAT(o.result, ::testing::Contains("Volume = 7"));
}

TEST(Measurement, PointsInDisconnectedPartsReachNothing) {
  // Two single voxels with a gap between them: both are starting points and neither is out, yet no
  // distance joins them.
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText({"#.........#"}));
  d.WriteParameters(RunKeys(d, "in.img", "1D", 2, 3));
  const RunOutcome o = d.Run();
  ASSERT_EQ(o.exit_code, 0) << o.error_stream;
  // Each point reaches no other point: coefficients 0, M-scalar 0, the loop ends at radius 0.
  EXPECT_THAT(WithoutElapsedTime(o.result),
              ElementsAre("File name: fixture", "Sampling method: 1D",
                          "Target number of starting points = 2 ", "Starting points number = 2 ",
                          "Radius = 0", "0/2 points out", "M-coefficients:", "0", "0",
                          "M-scalar = 0", "Half length confidence interval = 0", "Volume = 2"));
}

TEST(Measurement, MaskModeWithAConvexMaskMatchesBinaryMode) {
  // Phase '1' inside a mask that fills the box: the reference in the mask is the unobstructed one.
  RunDirectory binary, masked;
  // In the binary volume the phase is a U whose notch is background. The masked volume has the
  // same U written as '1', with '#' filling the notch, so the mask is a full 5 x 2 box.
  binary.WriteVolume("in.img", VolumeFromText({".......", ".#...#.", ".#####.", "......."}));
  masked.WriteVolume("in.img", VolumeFromText({".......", ".1###1.", ".11111.", "......."}));
  binary.WriteParameters(RunKeys(binary, "in.img", "1D", 4, 17));
  masked.WriteParameters(RunKeys(masked, "in.img", "1D", 4, 17));
  const RunOutcome b = binary.Run(), m = masked.Run();
  ASSERT_EQ(b.exit_code, 0);
  ASSERT_EQ(m.exit_code, 0) << m.error_stream;
  EXPECT_EQ(WithoutElapsedTime(b.result), WithoutElapsedTime(m.result));
  // Equal results alone would not show that the mask was used; this console line does.
  EXPECT_NE(std::find(m.console.begin(), m.console.end(),
                      "Geodesic Distance Transform in Mask (1/4 r=0/1)"),
            m.console.end());
}

TEST(Measurement, SkeletonEqualToTheInputChangesNothing) {
  RunDirectory plain, skeleton;
  // Both directories get the same volume, so the skeleton keys are the only difference between the
  // runs.
  for (RunDirectory* d : {&plain, &skeleton})
    d->WriteVolume("in.img", VolumeFromText({"#...#", "#####"}));
  plain.WriteParameters(RunKeys(plain, "in.img", "1D", 4, 5));
  auto keys = RunKeys(skeleton, "in.img", "1D", 4, 5);
  keys["withSke"] = "true";
  // The second input names the run's own first input, so any change in the result would come from
  // the skeleton handling itself.
  keys["IN2"] = skeleton.File("in.img");
  skeleton.WriteParameters(keys);
  const RunOutcome p = plain.Run(), s = skeleton.Run();
  ASSERT_EQ(p.exit_code, 0);
  ASSERT_EQ(s.exit_code, 0) << s.error_stream;
  EXPECT_EQ(WithoutElapsedTime(p.result), WithoutElapsedTime(s.result));
}

TEST(Measurement, NoStartingPoint) {
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText({"...", ".#.", "..."}));  // its only voxel is the centre
  // Four points are requested but none is found. The run must still succeed.
  d.WriteParameters(RunKeys(d, "in.img", "Stratified", 4));
  const RunOutcome o = d.Run();
  ASSERT_EQ(o.exit_code, 0) << o.error_stream;
  // With no points the coefficient list is empty, so "M-scalar" directly follows its heading. The
  // scalar and the interval are 0, not NaN, and the volume still counts the one voxel.
  EXPECT_THAT(WithoutElapsedTime(o.result),
              ElementsAre("File name: fixture", "Sampling method: Stratified",
                          "Target number of starting points = 4 ", "Starting points number = 0 ",
                          "Radius = 0", "0/0 points out", "M-coefficients:", "M-scalar = 0",
                          "Half length confidence interval = 0", "Volume = 1"));
}

TEST(Measurement, SingleStartingPointHasNoConfidenceInterval) {
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText(kChannel));
  // Asks for one point although the channel offers two ends, so there is a single value and no
  // spread to estimate. The interval is then NaN, unlike the 0 printed for no points at all.
  d.WriteParameters(RunKeys(d, "in.img", "1D", 1, 9));
  const RunOutcome o = d.Run();
  ASSERT_EQ(o.exit_code, 0) << o.error_stream;
  EXPECT_THAT(o.result, ::testing::Contains("Half length confidence interval = NaN"));
  EXPECT_THAT(o.result, ::testing::Contains("Starting points number = 1 "));
}

TEST(Measurement, MorePointsThanThePhaseHoldsTakesThemAll) {
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText(kChannel));
  // Asks for 50 points where this sampling finds only the two ends of the channel. The run goes on
  // with those 2 and mentions the requested number on the console.
  d.WriteParameters(RunKeys(d, "in.img", "1D", 50, 2));
  const RunOutcome o = d.Run();
  ASSERT_EQ(o.exit_code, 0) << o.error_stream;
  EXPECT_THAT(o.result, ::testing::Contains("Starting points number = 2 "));
  EXPECT_THAT(o.console, ::testing::Contains(HasSubstr("50 starting points requested")));
}

TEST(Measurement, SameSeedSameResult) {
  // Separate directories keep the runs from sharing any file, so equal results can only come from
  // equal input and seed.
  RunDirectory a, b;
  for (RunDirectory* d : {&a, &b}) {
    F3DTModel<unsigned char> v =
        VolumeFromText({"##########", "#..#...#.#", "##########", "#.#..#...#", "##########"});
    d->WriteVolume("in.img", v);
    d->WriteParameters(RunKeys(*d, "in.img", "1D", 6, 1234));
  }
  const RunOutcome ra = a.Run(), rb = b.Run();
  ASSERT_EQ(ra.exit_code, 0);
  ASSERT_EQ(rb.exit_code, 0);
  // The elapsed time is left out because it may differ between two identical measurements.
  EXPECT_EQ(WithoutElapsedTime(ra.result), WithoutElapsedTime(rb.result));
}

// The same measurement from a typed file to typed images and from a TIFF to TIFF images.
TEST(Measurement, TiffInputAndOutputsMatchTheTypedFiles) {
  // An empty row starts the next slice: "stack" is 5 x 2 x 2 voxels and "single page" is 5 x 3 in
  // one slice.
  const struct {
    const char* name;
    std::vector<std::string> rows;
    int dims;  // of the output images
  } cases[] = {
      {"stack", {"#...#", "#####", "", "#.#.#", "#####"}, 3},
      {"single page", {"#...#", "#####", "#.#.#"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const F3DTModel<unsigned char> v = VolumeFromText(c.rows);
    RunDirectory typed, tiff;
    // A TIFF of one page counts as a 2-D input, so its typed counterpart must be written as a 2-D
    // image too, or the output dimensions would not match.
    if (c.dims == 2) {
      typed.WriteImage2D("in.img", v);
    } else {
      typed.WriteVolume("in.img", v);
    }
    typed.WriteParameters(RunKeys(typed, "in.img", "1D", 4, 11));
    test::TiffForm lzw;
    // A compressed input means the run has to decode the pages, not just copy raw samples.
    lzw.compression = COMPRESSION_LZW;
    test::WriteTiff(tiff.File("in.tif"),
                    test::PagesOf(std::uint32_t(v.W), std::uint32_t(v.H), std::uint32_t(v.Z),
                                  std::vector<std::int64_t>(v.Data, v.Data + v.Size())),
                    lzw);
    auto keys = RunKeys(tiff, "in.tif", "1D", 4, 11);
    // The extension of the output name selects TIFF, and the upper-case "preview.TIFF" checks that
    // case does not matter.
    keys["OUT"] = tiff.File("out.tif");
    keys["OUTPREV"] = tiff.File("preview.TIFF");
    tiff.WriteParameters(keys);
    const RunOutcome a = typed.Run(), b = tiff.Run();
    ASSERT_EQ(a.exit_code, 0) << a.error_stream;
    ASSERT_EQ(b.exit_code, 0) << b.error_stream;
    // Nothing from libtiff: the error stream holds only the line about threads and memory and
    // the summary.
    EXPECT_THAT(b.error_stream,
                ::testing::MatchesRegex("Threads: [0-9]+, workers: [0-9]+, estimated peak memory: "
                                        "[0-9]+ MiB \\(limit [0-9]+ MiB\\)\n"
                                        "Summary: [^\n]*\nTortuosity at radius 0: [^\n]*\n"
                                        "[^\n]* connected [^\n]*\n"));
    EXPECT_EQ(WithoutElapsedTime(a.result), WithoutElapsedTime(b.result));
    // The TIFF run must not leave a typed image beside the one it was asked for.
    EXPECT_FALSE(std::filesystem::exists(tiff.File("out.img")));

    for (const auto& [img, tif] : {std::pair<std::string, std::string>{"out.img", "out.tif"},
                                   {"preview.img", "preview.TIFF"}}) {
      SCOPED_TRACE(tif);
      int code;
      std::vector<int> dims;
      std::vector<double> values;
      ASSERT_TRUE(ReadDoubleImage(typed.File(img), code, dims, values));
      test::DoubleTiff back;
      ASSERT_TRUE(test::ReadDoubleTiff(tiff.File(tif), back));
      const bool result = img == "out.img";
      // The preview is a single slice and has two dimensions in both cases; only the result image
      // follows the input.
      ASSERT_EQ(dims.size(), result ? std::size_t(c.dims) : 2u);
      // A 3-D image becomes one page per slice, so the stack's page count is its third dimension;
      // a 2-D image is one page.
      ASSERT_EQ(back.widths.size(), dims.size() == 3 ? std::size_t(dims[2]) : 1u);
      for (std::size_t z = 0; z < back.widths.size(); ++z) {
        EXPECT_EQ(back.widths[z], std::uint32_t(dims[0]));
        EXPECT_EQ(back.heights[z], std::uint32_t(dims[1]));
        EXPECT_EQ(back.sampleFormats[z], SAMPLEFORMAT_IEEEFP);
      }
      // The comparison is exact: both files hold doubles, so the choice of format may not round
      // any value.
      EXPECT_EQ(back.values, values);
    }
  }
}

// Found before the measurement: nothing is measured or written for a result that cannot be kept.
TEST(Measurement, ResultImageThatCannotBeWrittenIsRefusedAtTheStartWithExitCodeTwo) {
  // The path comes from a function because it depends on the scratch directory, which exists only
  // once the loop below has created it.
  struct Case {
    const char* name;
    std::function<std::string(const RunDirectory&)> out;
  };
  const std::vector<Case> cases = {
      {"missing directory", [](const RunDirectory& d) { return d.File("no-such-dir/out.img"); }},
      {"a directory",
       [](const RunDirectory& d) {
         // The directory is created first so that the output name is already taken by something
         // that is not a file.
         std::filesystem::create_directory(d.File("dir.img"));
         return d.File("dir.img");
       }},
      {"a device", [](const RunDirectory&) { return std::string("/dev/null"); }},
      {"empty", [](const RunDirectory&) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    d.WriteVolume("in.img", VolumeFromText(kChannel));
    auto keys = RunKeys(d, "in.img", "Stratified", 2);
    keys["OUT"] = c.out(d);
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    EXPECT_EQ(o.exit_code, 2);
    // Not even "Image loading" is printed, which shows that the refusal comes before the input is
    // read.
    EXPECT_THAT(o.console, ElementsAre());
    // One newline means one message, without the thread and summary lines of a normal run.
    EXPECT_EQ(std::count(o.error_stream.begin(), o.error_stream.end(), '\n'), 1);
    // The message quotes the path as given, so the empty name must appear as a pair of quotes.
    EXPECT_THAT(o.error_stream, HasSubstr("'" + keys["OUT"] + "'"));
    EXPECT_FALSE(o.result_exists);
    EXPECT_FALSE(std::filesystem::exists(d.File("preview.img")));
  }
}

}  // namespace
}  // namespace tort::testing
