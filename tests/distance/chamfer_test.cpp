// Pinned behaviour of DistanceRaster, checked on the production transforms and on the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "distance/chamfer.h"
#include "tests/distance/transform_set.h"

namespace tort {
namespace {

using testing_support::At;
using testing_support::Contents;
using testing_support::Filled;
using testing_support::Mask;
using testing_support::TransformSet;

// The parameter carries the transforms as callables, so each TEST_P body runs once per set listed
// at the end and holds both to the same numbers.
class ChamferTest : public ::testing::TestWithParam<TransformSet> {};

TEST(ChamferMarkers, AreTheDocumentedValues) {
  // This is 10000 below the largest 32-bit int, so adding a step weight such as 50 to an unreached
  // voxel cannot overflow.
  EXPECT_EQ(kUnreachedInt, 0x7FFFD8EF);
  EXPECT_EQ(kUnreachedReal, 1.7976931348623157e+308);
  // The largest double absorbs a small addend by rounding: the sum is neither infinite nor
  // changed, so an unreached neighbour cannot offer a lower distance.
  EXPECT_EQ(kUnreachedReal + std::sqrt(3.0), kUnreachedReal);
}

// One refused choice; real selects which of the two transforms is called and which refusal text is
// compared.
struct Rejection {
  bool real;
  std::string choice;
  std::string message;  // the line the program prints for it
};

TEST_P(ChamferTest, RejectedChoiceIsRefusedSilentlyAndLeavesDistUntouched) {
  // Names must match exactly: a trailing space, a different case, an extra character and an empty
  // string are all refused, and so is a name that belongs to the transform of the other element
  // type.
  const Rejection cases[] = {
      {false, "111", "ERROR: Choice 111 does not correspond to any weights (choice = 294150, 123)"},
      {false, "Euclidean",
       "ERROR: Choice Euclidean does not correspond to any weights (choice = 294150, 123)"},
      {false, "", "ERROR: Choice  does not correspond to any weights (choice = 294150, 123)"},
      {false, "294150 ",
       "ERROR: Choice 294150  does not correspond to any weights (choice = 294150, 123)"},
      {true, "294150",
       "ERROR: Choice 294150 does not correspond to any weights (choice = Euclidean, "
       "EuclideanApprox)"},
      {true, "euclidean",
       "ERROR: Choice euclidean does not correspond to any weights (choice = Euclidean, "
       "EuclideanApprox)"},
      {true, "EuclideanApprox2",
       "ERROR: Choice EuclideanApprox2 does not correspond to any weights (choice = Euclidean, "
       "EuclideanApprox)"},
  };
  const Mask start = Filled<unsigned char>(4, 4, 4, 255);
  for (const Rejection& c : cases) {
    SCOPED_TRACE(c.choice);
    // Both outputs start with a shape other than the 4 x 4 x 4 source and with a nonzero fill, so
    // a resize or a write before the refusal would show in the checks below.
    F3DTModel<int> dist_int = Filled(2, 3, 1, 7);
    F3DTModel<double> dist_real = Filled(3, 1, 2, 0.5);
    ::testing::internal::CaptureStdout();
    const int result = c.real ? GetParam().chamfer_real(start, dist_real, 10, c.choice)
                              : GetParam().chamfer_int(start, dist_int, 10, c.choice);
    // The transform itself prints nothing and signals the refusal by returning 0; the text comes
    // from a separate refusal call.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, 0);
    const TransformSet& t = GetParam();
    EXPECT_EQ(c.real ? t.chamfer_real_refusal(c.choice) : t.chamfer_int_refusal(c.choice),
              c.message);
    EXPECT_EQ(dist_int.W * 100 + dist_int.H * 10 + dist_int.Z, 231);
    EXPECT_EQ(Contents(dist_int), std::vector<int>(6, 7));
    EXPECT_EQ(dist_real.W * 100 + dist_real.H * 10 + dist_real.Z, 312);
    EXPECT_EQ(Contents(dist_real), std::vector<double>(6, 0.5));
  }
}

TEST_P(ChamferTest, AcceptedChoicesHaveNoRefusal) {
  for (const char* choice : {"294150", "123"})
    EXPECT_EQ(GetParam().chamfer_int_refusal(choice), std::nullopt) << choice;
  for (const char* choice : {"Euclidean", "EuclideanApprox"})
    EXPECT_EQ(GetParam().chamfer_real_refusal(choice), std::nullopt) << choice;
}

// Step class of voxel (x, y, z) from the centre of a 3 x 3 x 3 grid: 0 centre, 1 face, ...
int StepClass(int x, int y, int z) {
  // The sum counts the axes on which the voxel differs from the centre, so 2 is an edge and 3 a
  // vertex neighbour. The result indexes the four-entry weight tables of the next test.
  return std::abs(x - 1) + std::abs(y - 1) + std::abs(z - 1);
}

TEST_P(ChamferTest, CentreSourceGivesTheThreeWeights) {
  Mask start = Filled<unsigned char>(3, 3, 3, 0);
  At(start, 1, 1, 1) = 1;
  const int expected_int[4] = {0, 29, 41, 50};
  const double euclidean[4] = {0.0, 1.0, 1.4142135623730951, 1.7320508075688772};
  // These are the integer weights divided by 29: 41 / 29 and 50 / 29.
  const double approx[4] = {0.0, 1.0, 1.4137931034482758, 1.7241379310344827};
  // The first iteration reaches all 26 neighbours and the second finds nothing to lower, so a
  // budget of 2 already gives the same count and map as 10.
  for (int nbIt : {2, 10}) {
    F3DTModel<int> di;
    F3DTModel<double> de, da;
    EXPECT_EQ(GetParam().chamfer_int(start, di, nbIt, "294150"), 2);
    EXPECT_EQ(GetParam().chamfer_real(start, de, nbIt, "Euclidean"), 2);
    EXPECT_EQ(GetParam().chamfer_real(start, da, nbIt, "EuclideanApprox"), 2);
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          const int c = StepClass(x, y, z);
          EXPECT_EQ(At(di, x, y, z), expected_int[c]);
          EXPECT_EQ(At(de, x, y, z), euclidean[c]);
          EXPECT_EQ(At(da, x, y, z), approx[c]);
        }
  }
}

TEST_P(ChamferTest, OffsetTwoOneZeroIsOneFaceAndOneEdgeStep) {
  Mask start = Filled<unsigned char>(9, 8, 7, 0);
  At(start, 3, 3, 3) = 1;
  F3DTModel<int> di;
  F3DTModel<double> de, da;
  GetParam().chamfer_int(start, di, 10, "294150");
  GetParam().chamfer_real(start, de, 10, "Euclidean");
  GetParam().chamfer_real(start, da, 10, "EuclideanApprox");
  // 29 + 41 = 70, and 70 / 29 gives the approximate value. The Euclidean set gives 1 + sqrt(2),
  // not the straight-line sqrt(5), because distances are sums of steps between neighbours.
  EXPECT_EQ(At(di, 5, 4, 3), 70);
  EXPECT_EQ(At(da, 5, 4, 3), 2.413793103448276);
  EXPECT_EQ(At(de, 5, 4, 3), 2.414213562373095);
  // The same offset along the other axes and signs.
  EXPECT_EQ(At(di, 1, 3, 2), 70);
  EXPECT_EQ(At(de, 3, 2, 5), 2.414213562373095);
}

TEST_P(ChamferTest, ThreeVoxelRowCountsTheConfirmingIteration) {
  Mask start = Filled<unsigned char>(3, 1, 1, 0);
  At(start, 0, 0, 0) = 1;
  // A budget below one still runs one iteration, which already settles this row as 0, 1, 2. With a
  // budget of two or more, the second iteration lowers nothing but is counted, hence 2 even for a
  // budget of 10.
  const struct { int nbIt, result; } cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {10, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nbIt);
    F3DTModel<int> dist;
    EXPECT_EQ(GetParam().chamfer_int(start, dist, c.nbIt, "123"), c.result);
    EXPECT_EQ(Contents(dist), (std::vector<int>{0, 1, 2}));
  }
}

TEST_P(ChamferTest, UniformSourcesGiveZerosInOneIteration) {
  // A mask of zeros has no source at all, yet the map must hold zeros, not the unreached marker.
  // Masks filled with 1 or 255 give the same, since each voxel is then its own source.
  for (unsigned char value : {0, 1, 255}) {
    SCOPED_TRACE(int(value));
    const Mask start = Filled<unsigned char>(4, 3, 5, value);
    for (const char* choice : {"294150", "123"}) {
      // The output starts as a single 9, so it must be both resized to 4 x 3 x 5 and overwritten.
      F3DTModel<int> dist = Filled(1, 1, 1, 9);
      EXPECT_EQ(GetParam().chamfer_int(start, dist, 10, choice), 1);
      EXPECT_EQ(dist.W * 100 + dist.H * 10 + dist.Z, 435);
      EXPECT_EQ(Contents(dist), std::vector<int>(60, 0));
    }
    for (const char* choice : {"Euclidean", "EuclideanApprox"}) {
      F3DTModel<double> dist;
      EXPECT_EQ(GetParam().chamfer_real(start, dist, 10, choice), 1);
      EXPECT_EQ(Contents(dist), std::vector<double>(60, 0.0));
    }
  }
}

TEST_P(ChamferTest, SingleVoxelGridHoldsZero) {
  for (unsigned char value : {0, 255}) {
    const Mask start = Filled<unsigned char>(1, 1, 1, value);
    // The outputs start larger than the source, so they must shrink from eight elements to one.
    F3DTModel<int> di = Filled(2, 2, 2, 5);
    F3DTModel<double> dr = Filled(2, 2, 2, 5.0);
    EXPECT_EQ(GetParam().chamfer_int(start, di, 10, "294150"), 1);
    EXPECT_EQ(GetParam().chamfer_real(start, dr, 10, "Euclidean"), 1);
    EXPECT_EQ(Contents(di), std::vector<int>{0});
    EXPECT_EQ(Contents(dr), std::vector<double>{0.0});
  }
}

TEST_P(ChamferTest, ZeroDimensionGivesTheSameEmptyGrid) {
  // An empty grid still counts as one iteration and returns 1, not the 0 of a refusal. The sizes
  // that are not zero must be kept as well, so 0 x 3 x 2 does not collapse to 0 x 0 x 0.
  const int shapes[][3] = {{0, 3, 2}, {3, 0, 2}, {3, 2, 0}, {0, 0, 0}};
  for (const auto& s : shapes) {
    const Mask start = Filled<unsigned char>(s[0], s[1], s[2], 0);
    F3DTModel<int> di;
    F3DTModel<double> de, da;
    EXPECT_EQ(GetParam().chamfer_int(start, di, 10, "123"), 1);
    EXPECT_EQ(GetParam().chamfer_real(start, de, 10, "Euclidean"), 1);
    EXPECT_EQ(GetParam().chamfer_real(start, da, 10, "EuclideanApprox"), 1);
    auto expect_shape = [&](int W, int H, int Z) {
      EXPECT_EQ(W, s[0]);
      EXPECT_EQ(H, s[1]);
      EXPECT_EQ(Z, s[2]);
    };
    expect_shape(di.W, di.H, di.Z);
    expect_shape(de.W, de.H, de.Z);
    expect_shape(da.W, da.H, da.Z);
    EXPECT_EQ(di.Size() + de.Size() + da.Size(), 0u);
  }
}

// Closed forms of the converged integer distance for an offset: city block for "123", and for
// "294150" vertex steps along the shortest axis, edge steps, then face steps.
int ClosedForm(const std::string& choice, int dx, int dy, int dz) {
  int d[3] = {std::abs(dx), std::abs(dy), std::abs(dz)};
  // Ascending order makes d[0] the number of vertex steps, d[1] - d[0] the edge steps and d[2] -
  // d[1] the face steps. Offset (2, 1, 0) sorts to 0, 1, 2 and gives 0 + 41 + 29 = 70.
  std::sort(d, d + 3);
  if (choice == "123") return d[0] + d[1] + d[2];
  return 50 * d[0] + 41 * (d[1] - d[0]) + 29 * (d[2] - d[1]);
}

// Neighbours past a row's or plane's end have a valid linear index; they must not be used.
TEST_P(ChamferTest, ThinAndFlatGridsDoNotWrapAround) {
  // Sources sit at the ends of rows, columns or planes, where wrapping would show. In the 4 x 3 x
  // 1 grid the source has index 3 and voxel (0, 1, 0) has index 4, yet their "123" distance is 3 +
  // 1 = 4, not 1. Cases with one source list it twice.
  const struct {
    int W, H, Z;
    int sources[2][3];
  } cases[] = {
      {5, 1, 1, {{4, 0, 0}, {4, 0, 0}}}, {1, 6, 1, {{0, 5, 0}, {0, 5, 0}}},
      {1, 1, 7, {{0, 0, 0}, {0, 0, 0}}}, {4, 3, 1, {{3, 0, 0}, {3, 0, 0}}},
      {1, 4, 3, {{0, 3, 0}, {0, 0, 2}}}, {3, 1, 4, {{2, 0, 1}, {0, 0, 3}}},
      {2, 2, 2, {{1, 1, 0}, {1, 1, 0}}}, {6, 5, 4, {{5, 0, 0}, {0, 4, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << "x" << c.Z);
    Mask start = Filled<unsigned char>(c.W, c.H, c.Z, 0);
    for (const auto& s : c.sources)
      At(start, s[0], s[1], s[2]) = 255;
    for (const std::string choice : {"123", "294150"}) {
      F3DTModel<int> dist;
      GetParam().chamfer_int(start, dist, 10, choice);
      for (int z = 0; z < c.Z; ++z)
        for (int y = 0; y < c.H; ++y)
          for (int x = 0; x < c.W; ++x) {
            // The closed form holds for one source in an open box, so the expected value is the
            // minimum over the sources; the marker is merely a starting value above any real
            // distance here.
            int expected = kUnreachedInt;
            for (const auto& s : c.sources)
              expected = std::min(expected, ClosedForm(choice, x - s[0], y - s[1], z - s[2]));
            ASSERT_EQ(At(dist, x, y, z), expected) << choice << " at " << x << "," << y << "," << z;
          }
    }
  }
}

TEST_P(ChamferTest, EuclideanApproxIsTheIntegerTransformOverTwentyNine) {
  Mask start = Filled<unsigned char>(7, 6, 5, 0);
  At(start, 1, 2, 3) = 255;
  At(start, 6, 0, 0) = 255;
  F3DTModel<int> di;
  F3DTModel<double> da;
  // A budget of 1 compares the maps before any confirming iteration, and the counts must agree
  // too. The outputs are reused, so the second run must not depend on what the first left in them.
  for (int nbIt : {1, 10}) {
    EXPECT_EQ(GetParam().chamfer_int(start, di, nbIt, "294150"),
              GetParam().chamfer_real(start, da, nbIt, "EuclideanApprox"));
    // The comparison is exact: the real value must equal a single division of the integer
    // distance, although adding up rounded weights could differ in the last bit.
    for (std::size_t i = 0; i < di.Size(); ++i)
      ASSERT_EQ(da[i], di[i] / 29.0);
  }
}

TEST_P(ChamferTest, SourceImageIsNotModified) {
  Mask start = Filled<unsigned char>(5, 4, 3, 0);
  // A value of 7 would expose a transform that rewrites the mask to 0 and 255 in place.
  At(start, 2, 1, 1) = 7;
  At(start, 4, 3, 2) = 255;
  const std::vector<unsigned char> before = Contents(start);
  F3DTModel<int> di;
  F3DTModel<double> dr;
  GetParam().chamfer_int(start, di, 10, "294150");
  GetParam().chamfer_real(start, dr, 10, "Euclidean");
  GetParam().chamfer_real(start, dr, 10, "EuclideanApprox");
  EXPECT_EQ(Contents(start), before);
}

// The last argument names each instance after its set, so a failure tells which one broke;
// GoogleTest requires these names to be unique.
INSTANTIATE_TEST_SUITE_P(Implementations, ChamferTest,
                         ::testing::Values(testing_support::ProductionTransforms(),
                                           testing_support::ReferenceTransforms()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tort
