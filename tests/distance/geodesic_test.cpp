// Pinned behaviour of GeodesicDistanceRaster, checked on the production transforms and the oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "tests/distance/transform_set.h"

namespace tort {
namespace {

using testing_support::At;
using testing_support::Contents;
using testing_support::Filled;
using testing_support::FromRows;
using testing_support::Mask;
using testing_support::TransformSet;

// Pins return values, exact maps, refusal texts and console silence of the geodesic transforms on
// small grids whose distances can be worked out by hand. Each TEST_P body reaches the functions
// through the TransformSet parameter, so production and oracle must both meet the same literal
// numbers, not merely agree with each other. A case builds a domain mask and a start volume, runs
// the transform into a Dist grid, then compares count and voxels without tolerance. Refused calls
// go through Call, which pairs the transform with its separate refusal query.
class GeodesicTest : public ::testing::TestWithParam<TransformSet> {};

// The lines the program prints for the refusals.
constexpr const char* kIntegerMessage =
    "ERROR: Choice {} does not correspond to any weights (choice = 294150, 123, 111, 579, 7911)";
constexpr const char* kRealMessage =
    "ERROR: Choice {} does not correspond to any weights (choice = Euclidean, EuclideanApprox)";
// Has no placeholder, so it is compared as it stands; passing it to WithChoice would throw.
constexpr const char* kDimensionMessage = "ERROR: Dimensions of images Start and I are not equal";

// The pattern must contain "{}": without it find returns npos and replace throws
// std::out_of_range. An empty choice just deletes the two characters, leaving two spaces after
// "Choice".
std::string WithChoice(std::string pattern, const std::string& choice) {
  return pattern.replace(pattern.find("{}"), 2, choice);
}

struct CallOutcome {
  std::string console;
  // Empty when the arguments are accepted.
  std::optional<std::string> refusal;
  int result;
  bool dist_untouched;
};

// Calls one overload on a pre-filled Dist and reports what it printed, its refusal and whether
// Dist changed.
CallOutcome Call(const TransformSet& t, bool real, const Mask& I, const Mask& start,
                 const std::string& choice) {
  // The two grids differ in shape and fill, and neither matches the volumes used by the rejection
  // cases, so a resize or a clear before the refusal would show.
  F3DTModel<int> dist_int = Filled(2, 3, 1, 7);
  F3DTModel<double> dist_real = Filled(3, 1, 2, 0.5);
  ::testing::internal::CaptureStdout();
  // Only the transform runs under the capture; the refusal query below comes after it has ended,
  // so the console text belongs to the transform alone.
  const int result = real ? t.geodesic_real(I, start, dist_real, 10, choice)
                          : t.geodesic_int(I, start, dist_int, 10, choice);
  const std::string console = ::testing::internal::GetCapturedStdout();
  const std::optional<std::string> refusal =
      real ? t.geodesic_real_refusal(I, start, choice) : t.geodesic_int_refusal(I, start, choice);
  // Both grids are checked although one call receives just one of them. Dimensions are compared as
  // well as contents, since 2x3x1 and 3x1x2 both hold 6 voxels and a reshape alone would keep the
  // contents equal.
  const bool untouched = dist_int.W == 2 && dist_int.H == 3 && dist_int.Z == 1 &&
                         Contents(dist_int) == std::vector<int>(6, 7) && dist_real.W == 3 &&
                         dist_real.H == 1 && dist_real.Z == 2 &&
                         Contents(dist_real) == std::vector<double>(6, 0.5);
  return {console, refusal, result, untouched};
}

TEST_P(GeodesicTest, RejectionsReturnOneMessagePrintNothingAndLeaveDistUntouched) {
  const Mask cube = Filled<unsigned char>(10, 10, 10, 255);
  const Mask shorter = Filled<unsigned char>(10, 10, 9, 255);
  const Mask narrower = Filled<unsigned char>(9, 10, 10, 255);
  const Mask lower = Filled<unsigned char>(10, 9, 10, 255);
  const struct {
    bool real;
    const Mask& I;
    std::string choice;
    std::string refusal;
    // A refused choice gives 0 from both overloads, while unequal dimensions give 0 from the
    // integer overload and -1 from the real one.
    int result;
  } cases[] = {
      {false, cube, "Euclidean", WithChoice(kIntegerMessage, "Euclidean"), 0},
      {false, cube, "1234", WithChoice(kIntegerMessage, "1234"), 0},
      {false, cube, "", WithChoice(kIntegerMessage, ""), 0},
      {true, cube, "294150", WithChoice(kRealMessage, "294150"), 0},
      {true, cube, "EUCLIDEAN", WithChoice(kRealMessage, "EUCLIDEAN"), 0},
      {false, shorter, "123", kDimensionMessage, 0},
      {false, narrower, "294150", kDimensionMessage, 0},
      {true, shorter, "Euclidean", kDimensionMessage, -1},
      {true, lower, "EuclideanApprox", kDimensionMessage, -1},
      // The choice is tested first: only its message, and 0 from both overloads.
      {false, shorter, "Euclidean", WithChoice(kIntegerMessage, "Euclidean"), 0},
      {true, shorter, "123", WithChoice(kRealMessage, "123"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    const CallOutcome out = Call(GetParam(), c.real, c.I, cube, c.choice);
    EXPECT_EQ(out.console, "");
    EXPECT_EQ(out.refusal, c.refusal);
    EXPECT_EQ(out.result, c.result);
    EXPECT_TRUE(out.dist_untouched);
  }
}

TEST_P(GeodesicTest, RealChoicesOnEqualDimensionsHaveNoRefusal) {
  const Mask I = Filled<unsigned char>(3, 2, 4, 255);
  // No voxel is a source here: an empty start volume is not a reason to refuse.
  const Mask start = Filled<unsigned char>(3, 2, 4, 0);
  for (const char* choice : {"Euclidean", "EuclideanApprox"})
    EXPECT_EQ(GetParam().geodesic_real_refusal(I, start, choice), std::nullopt) << choice;
}

// The transforms from one source voxel have no start volume: only the choice can be refused.
TEST(GeodesicRefusal, ChoiceAloneIsTheRefusalOfEqualDimensions) {
  // Passed as both domain and start below, which makes the dimensions equal and leaves the choice
  // as the sole possible reason.
  const Mask I = Filled<unsigned char>(2, 2, 2, 255);
  // The names mix choices valid for one overload with "x" and the empty string, valid for neither,
  // so both the accepted and the refused answers are compared for each type.
  for (const char* choice : {"Euclidean", "EuclideanApprox", "294150", "123", "7911", "x", ""}) {
    SCOPED_TRACE(choice);
    EXPECT_EQ(GeodesicDistanceRasterRefusal<double>(choice),
              GeodesicDistanceRasterRefusal<double>(I, I, choice));
    EXPECT_EQ(GeodesicDistanceRasterRefusal<int>(choice),
              GeodesicDistanceRasterRefusal<int>(I, I, choice));
  }
}

// Every integer set, including the four the message does not name, on a full 3 x 3 x 3 cube.
TEST_P(GeodesicTest, EveryIntegerWeightSetGivesItsThreeWeights) {
  const struct {
    const char* choice;
    int face, edge, vertex;
  } sets[] = {{"294150", 29, 41, 50}, {"123", 1, 2, 3}, {"111", 1, 1, 1},
              {"122", 1, 2, 2},       {"345", 3, 4, 5}, {"357", 3, 5, 7},
              {"5711", 5, 7, 11},     {"579", 5, 7, 9}, {"7911", 7, 9, 11}};
  const Mask I = Filled<unsigned char>(3, 3, 3, 255);
  Mask start = Filled<unsigned char>(3, 3, 3, 0);
  // From the centre every other voxel is one step away, so each distance is a single weight and
  // not a sum.
  At(start, 1, 1, 1) = 255;
  for (const auto& s : sets) {
    SCOPED_TRACE(s.choice);
    F3DTModel<int> dist;
    ::testing::internal::CaptureStdout();
    // The first iteration sets all distances and the second lowers nothing, which ends the run at
    // 2, well under the budget of 10.
    EXPECT_EQ(GetParam().geodesic_int(I, start, dist, 10, s.choice), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(GetParam().geodesic_int_refusal(I, start, s.choice), std::nullopt);
    EXPECT_EQ(At(dist, 1, 1, 1), 0);
    // The number of coordinates that differ from (1, 1, 1) selects the weight: one for a face, two
    // for an edge, three for a vertex.
    EXPECT_EQ(At(dist, 1, 1, 0), s.face);
    EXPECT_EQ(At(dist, 0, 1, 1), s.face);
    EXPECT_EQ(At(dist, 2, 0, 1), s.edge);
    EXPECT_EQ(At(dist, 1, 2, 2), s.edge);
    EXPECT_EQ(At(dist, 0, 0, 0), s.vertex);
    EXPECT_EQ(At(dist, 2, 2, 2), s.vertex);
  }
}

TEST_P(GeodesicTest, DiagonalDomainIsCrossedByTheEdgeStep) {
  // The open voxels are (0, 0) and (1, 1), touching only diagonally. With x running fastest the
  // contents are wall-to-wall {0, 0, 0, d}: source, two walls at 0, then the edge weight.
  const Mask I = FromRows({".#", "#."});
  Mask start = Filled<unsigned char>(2, 2, 1, 0);
  At(start, 0, 0, 0) = 255;
  for (const auto& c : {std::pair<const char*, int>{"123", 2}, {"111", 1}}) {
    F3DTModel<int> dist;
    EXPECT_EQ(GetParam().geodesic_int(I, start, dist, 10, c.first), 2);
    EXPECT_EQ(Contents(dist), (std::vector<int>{0, 0, 0, c.second}));
  }
  // The approximate value is 41/29, the edge weight of "294150" over its face weight; the
  // Euclidean one is the square root of 2.
  for (const auto& c : {std::pair<const char*, double>{"Euclidean", 1.4142135623730951},
                        {"EuclideanApprox", 1.4137931034482758}}) {
    F3DTModel<double> dist;
    EXPECT_EQ(GetParam().geodesic_real(I, start, dist, 10, c.first), 2);
    EXPECT_EQ(Contents(dist), (std::vector<double>{0.0, 0.0, 0.0, c.second}));
  }
}

TEST_P(GeodesicTest, SourceOutsideTheDomainSeedsIt) {
  Mask I = Filled<unsigned char>(5, 5, 1, 255);
  // The corner is both the source and outside the domain, yet it holds 0 and its neighbours count
  // from it. With "123" an edge step costs 2, as much as two face steps, so diagonals save nothing
  // and voxel (3, 2) gets 5.
  At(I, 0, 0, 0) = 0;
  Mask start = Filled<unsigned char>(5, 5, 1, 0);
  At(start, 0, 0, 0) = 255;
  F3DTModel<int> dist;
  GetParam().geodesic_int(I, start, dist, 10, "123");
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(At(dist, x, y, 0), x + y) << x << "," << y;
}

// Dots are open and hashes are walls, forming one winding path from the top left to the top right,
// 22 face steps long.
const std::vector<std::string> kCorridor = {".#...#.", ".#.#.#.", ".#.#.#.", ".#.#.#.", "...#..."};
// -1 marks a wall, which holds 0.
const int kCorridorDistances[5][7] = {{0, -1, 10, 11, 12, -1, 22},
                                      {1, -1, 9, -1, 13, -1, 21},
                                      {2, -1, 8, -1, 14, -1, 20},
                                      {3, -1, 7, -1, 15, -1, 19},
                                      {4, 5, 6, -1, 16, 17, 18}};

TEST_P(GeodesicTest, CorridorNeedsThreeIterations) {
  const Mask I = FromRows(kCorridor);
  Mask start = Filled<unsigned char>(7, 5, 1, 0);
  At(start, 0, 0, 0) = 255;
  // One iteration fills the columns up to x = 3, and the second carries the path through to 22.
  // The third lowers nothing, so a budget of 10 also returns 3, while a budget of 2 already has
  // the final map but returns 2.
  const struct {
    int nbIt, result;
    bool right_part_reached;
  } cases[] = {{1, 1, false}, {2, 2, true}, {3, 3, true}, {10, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nbIt);
    F3DTModel<int> dist;
    EXPECT_EQ(GetParam().geodesic_int(I, start, dist, c.nbIt, "123"), c.result);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        // Voxels not reached within the budget hold 0, just like walls, so the value alone cannot
        // tell them apart.
        const bool unreached = !c.right_part_reached && x >= 4;
        const int expected =
            unreached || kCorridorDistances[y][x] < 0 ? 0 : kCorridorDistances[y][x];
        EXPECT_EQ(At(dist, x, y, 0), expected) << x << "," << y;
      }
  }
}

TEST_P(GeodesicTest, EmptyDomainUpdatesNothing) {
  const Mask I = Filled<unsigned char>(4, 5, 3, 0);
  Mask start = Filled<unsigned char>(4, 5, 3, 0);
  At(start, 1, 2, 1) = 255;
  F3DTModel<int> di;
  F3DTModel<double> dr;
  // The iteration that finds nothing to lower is itself counted, hence 1 and not 0.
  EXPECT_EQ(GetParam().geodesic_int(I, start, di, 10, "294150"), 1);
  EXPECT_EQ(GetParam().geodesic_real(I, start, dr, 10, "Euclidean"), 1);
  EXPECT_EQ(Contents(di), std::vector<int>(60, 0));
  EXPECT_EQ(Contents(dr), std::vector<double>(60, 0.0));
}

TEST_P(GeodesicTest, ZeroDimensionGivesTheSameEmptyGrid) {
  const Mask I = Filled<unsigned char>(3, 0, 2, 0);
  const Mask start = Filled<unsigned char>(3, 0, 2, 0);
  F3DTModel<int> di;
  F3DTModel<double> dr;
  EXPECT_EQ(GetParam().geodesic_int(I, start, di, 10, "111"), 1);
  EXPECT_EQ(GetParam().geodesic_real(I, start, dr, 10, "EuclideanApprox"), 1);
  // Packs the sides into decimal digits, 3, 0 and 2 giving 302, so that swapped axes fail even
  // though the size is 0 either way.
  EXPECT_EQ(di.W * 100 + di.H * 10 + di.Z, 302);
  EXPECT_EQ(dr.W * 100 + dr.H * 10 + dr.Z, 302);
  EXPECT_EQ(di.Size() + dr.Size(), 0u);
}

// An unobstructed domain gives DistanceRaster's map and count, on random sources.
TEST_P(GeodesicTest, FullDomainGivesTheChamferMap) {
  std::mt19937 rng(20240611);
  const TransformSet& t = GetParam();
  for (int trial = 0; trial < 12; ++trial) {
    const int W = 1 + rng() % 9, H = 1 + rng() % 9, Z = 1 + rng() % 9;
    const Mask I = Filled<unsigned char>(W, H, Z, 255);
    Mask start = Filled<unsigned char>(W, H, Z, 0);
    // Draws may hit the same voxel twice, so this gives at least one source and at most four.
    for (int s = 0; s < 1 + trial % 4; ++s)
      start[rng() % start.Size()] = 255;
    // Budgets 0, 1 and 2 compare maps that may still be unfinished. As 3 and 4 share no factor,
    // the 12 trials pair each budget with each number of draws once.
    const int nbIt = trial % 3;
    for (const char* choice : {"294150", "123"}) {
      F3DTModel<int> geodesic, chamfer;
      EXPECT_EQ(t.geodesic_int(I, start, geodesic, nbIt, choice),
                t.chamfer_int(start, chamfer, nbIt, choice));
      EXPECT_EQ(Contents(geodesic), Contents(chamfer));
    }
    for (const char* choice : {"Euclidean", "EuclideanApprox"}) {
      F3DTModel<double> geodesic, chamfer;
      EXPECT_EQ(t.geodesic_real(I, start, geodesic, nbIt, choice),
                t.chamfer_real(start, chamfer, nbIt, choice));
      EXPECT_EQ(Contents(geodesic), Contents(chamfer));
    }
  }
}

TEST_P(GeodesicTest, InputsAreNotModified) {
  const Mask I = FromRows(kCorridor);
  Mask start = Filled<unsigned char>(7, 5, 1, 0);
  At(start, 0, 0, 0) = 3;
  // This source lies on a wall and the one before has a value other than 255, so a transform that
  // normalised either volume in place would be noticed.
  At(start, 1, 0, 0) = 255;
  const std::vector<unsigned char> mask_before = Contents(I), start_before = Contents(start);
  F3DTModel<int> di;
  F3DTModel<double> dr;
  GetParam().geodesic_int(I, start, di, 10, "5711");
  GetParam().geodesic_real(I, start, dr, 10, "Euclidean");
  GetParam().geodesic_real(I, start, dr, 10, "EuclideanApprox");
  EXPECT_EQ(Contents(I), mask_before);
  EXPECT_EQ(Contents(start), start_before);
}

// The generator puts each set's name in the test name, so a failure shows which implementation
// broke. The names must be unique and made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Implementations, GeodesicTest,
                         ::testing::Values(testing_support::ProductionTransforms(),
                                           testing_support::ReferenceTransforms()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tort
