// Convergence through Measure: a serpentine whose shortest path takes more iterations than the
// default budget (its axis still measured exactly, its points' maps counted unconverged), and the
// statuses an axis keeps once it is no longer measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "distance/chamfer.h"
#include "measurement/measure.h"
#include "tools/validation_fixtures.h"
#include "tortuosity/directions.h"

namespace tort {
namespace {

MeasureOptions Options(int points, std::string directions, int iterations) {
  MeasureOptions o;
  o.sampling = SamplingMethod::kStratified;
  o.points = points;
  o.seed = 5;
  o.threads = 2;
  o.iterations = iterations;
  o.directions = AxesNamed(directions);
  return o;
}

Measurement Completed(const F3DTModel<unsigned char>& v, const MeasureOptions& o) {
  MeasureObserver quiet;
  MeasureInput in;
  in.volume.view = VolumeView{v.Data, VoxelType::kUint8, v.W, v.H, v.Z};
  MeasureOutcome outcome = Measure(std::move(in), o, quiet);
  if (const MeasureError* e = std::get_if<MeasureError>(&outcome)) {
    ADD_FAILURE() << "refused: " << e->message;
    return {};
  }
  return std::get<Measurement>(std::move(outcome));
}

int Unconverged(const Measurement& m) {
  int total = 0;
  for (const RadiusResult& r : m.radii)
    total += r.unconvergedMaps;
  return total;
}

// 30 columns: the corridor turns against the raster passes more often than ten iterations
// follow (the 30-wall meander read `blocked` with the budget of ten).
const ValidationFixture& LongMeander() {
  static const ValidationFixture f = Meander(30, 7, 3);
  return f;
}

TEST(Convergence, TheLongMeanderNeedsMoreThanTheDefaultBudget) {
  // The premise of the tests below: ten iterations leave the axis map unfinished.
  const ValidationFixture& f = LongMeander();
  DirectionFaces faces;
  faces.axes = {0};
  faces.planes[0] = f.volume.W, faces.planes[1] = f.volume.H, faces.planes[2] = f.volume.Z;
  const DirectionResult budgeted = MeasureDirection(f.volume, faces, 0, 0, kDistanceIterations, 1);
  EXPECT_EQ(budgeted.converged, false);
  EXPECT_FALSE(budgeted.Percolates() && budgeted.reachedFraction == 1.0);
  const DirectionResult full = MeasureDirection(f.volume, faces, 0, 0, kUntilConverged, 1);
  EXPECT_EQ(full.converged, true);
}

TEST(Convergence, TheAxisOfTheLongMeanderIsExactAndConvergedWithTheDefaultBudget) {
  const ValidationFixture& f = LongMeander();
  for (const int points : {0, 6}) {
    SCOPED_TRACE(points);
    const Measurement m = Completed(f.volume, Options(points, "x", kDistanceIterations));
    ASSERT_FALSE(m.directions.empty());
    const DirectionResult& d = m.directions.front();
    ASSERT_EQ(d.r, 0);
    ASSERT_EQ(d.status, DirectionStatus::kPercolates);
    EXPECT_EQ(d.converged, true);
    EXPECT_EQ(d.reachedFraction, 1.0);
    EXPECT_NEAR(d.minTortuosity, f.chamferTortuosity, 1e-12);
    EXPECT_NEAR(d.meanTortuosity, f.chamferTortuosity, 1e-12);
  }
}

TEST(Convergence, ThePointsMapsOfTheLongMeanderAreCountedUnconvergedWithinTenIterations) {
  const ValidationFixture& f = LongMeander();
  const Measurement budgeted = Completed(f.volume, Options(8, "x", 10));
  ASSERT_FALSE(budgeted.radii.empty());
  // The reference values come from the corner table, exact by its check: only the geodesic maps
  // can stop short, one per point in at most.
  const RadiusResult& r0 = budgeted.radii.front();
  EXPECT_GT(r0.unconvergedMaps, 0);
  EXPECT_LE(r0.unconvergedMaps, int(r0.status.size()));
  for (const DirectionResult& d : budgeted.directions)
    EXPECT_NE(d.converged, false) << "radius " << d.r;

  const Measurement converged = Completed(f.volume, Options(8, "x", 0));
  ASSERT_FALSE(converged.radii.empty());
  EXPECT_EQ(Unconverged(converged), 0);
  // Converged maps give other coefficients than the budgeted ones: the budget hid paths.
  EXPECT_NE(converged.radii.front().reported, r0.reported);
}

TEST(Convergence, MaskModeCountsTheReferenceMapsToo) {
  // The meander's first two planes are the phase (128), its third is mask alone (255): the
  // reference maps, in the mask, take as many iterations as the geodesic ones, and stop short
  // as often, so a radius counts more maps than points.
  const ValidationFixture& f = LongMeander();
  F3DTModel<unsigned char> masked(f.volume.W, f.volume.H, f.volume.Z);
  const std::int64_t plane = std::int64_t(f.volume.W) * f.volume.H;
  for (std::int64_t v = 0; v < std::int64_t(f.volume.Size()); ++v)
    masked.Data[v] = f.volume.Data[v] == 0 ? 0 : v < 2 * plane ? 128 : 255;
  for (const int iterations : {10, 0}) {
    SCOPED_TRACE(iterations);
    const Measurement m = Completed(masked, Options(6, "", iterations));
    ASSERT_TRUE(m.maskMode);
    ASSERT_FALSE(m.radii.empty());
    const RadiusResult& r0 = m.radii.front();
    const int in = int(r0.status.size()) - r0.pointsOut;
    if (iterations == 0) {
      EXPECT_EQ(r0.unconvergedMaps, 0);
    } else {
      EXPECT_GT(r0.unconvergedMaps, in);
      EXPECT_LE(r0.unconvergedMaps, 2 * in);
    }
  }
}

// Two channels and two stubs in a 21^3 box: a 7 x 7 channel along z at x, y in 1..7, a 7 x 7
// channel along x at y in 12..18, z in 7..13 narrowed to 3 x 3 for x in 8..12, and two 3 x 3
// stubs touching the y faces that join nothing.
F3DTModel<unsigned char> ChannelsAndStubs() {
  F3DTModel<unsigned char> v(21, 21, 21);
  std::fill_n(v.Data, v.Size(), static_cast<unsigned char>(0));
  auto set = [&](int x, int y, int z) { v.Data[(std::int64_t(z) * 21 + y) * 21 + x] = 255; };
  for (int z = 0; z < 21; ++z)
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 21; ++x) {
        const int half = x >= 8 && x <= 12 ? 1 : 3;
        const bool alongZ = x >= 1 && x <= 7 && y >= 1 && y <= 7;
        const bool alongX = std::abs(y - 15) <= half && std::abs(z - 10) <= half;
        const bool inletStub = x >= 12 && x <= 14 && y <= 2 && z >= 1 && z <= 3;
        const bool outletStub = x >= 12 && x <= 14 && y >= 18 && z >= 16 && z <= 18;
        if (alongZ || alongX || inletStub || outletStub) set(x, y, z);
      }
  return v;
}

TEST(Convergence, AnAxisIsClosedOnlyAfterItPercolated) {
  F3DTModel<unsigned char> constricted;
  ConstrictedChannel(constricted);
  const F3DTModel<unsigned char> channels = ChannelsAndStubs();
  using S = DirectionStatus;
  const S P = S::kPercolates, B = S::kBlocked, C = S::kClosed, I = S::kNoInlet;
  const struct {
    const char* name;
    const F3DTModel<unsigned char>& volume;
    int points;
    const char* axes;
    // Per axis, its status at radius 0, 1, ...: the run's radii.
    std::map<int, std::vector<S>> statuses;
  } cases[] = {
      // x stops percolating at the constriction's radius; y never has an inlet.
      {"constriction, axes alone", constricted, 0, "xy", {{0, {P, P, B}}, {1, {I, I, I}}}},
      // The z channel keeps the run going until it is eroded away at radius 4: x, measured
      // blocked at radius 2, is closed after it; y, whose stubs never join, is blocked
      // throughout.
      {"channels and stubs, axes alone",
       channels,
       0,
       "xyz",
       {{0, {P, P, B, C, C}}, {1, {B, B, B, B, B}}, {2, {P, P, P, P, I}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Measurement m = Completed(c.volume, Options(c.points, c.axes, kDistanceIterations));
    std::map<int, std::vector<S>> got;
    for (const DirectionResult& d : m.directions) {
      got[d.axis].push_back(d.status);
      // Only a measured axis has a map, and every map converged.
      const std::vector<S>& so_far = got[d.axis];
      const bool measured = so_far.size() == 1 || so_far[so_far.size() - 2] == P;
      EXPECT_EQ(d.converged.has_value(), measured && d.status != I)
          << AxisName(d.axis) << " radius " << d.r;
      EXPECT_NE(d.converged, false);
    }
    EXPECT_EQ(got, c.statuses);
    EXPECT_EQ(Unconverged(m), 0);
  }
}

}  // namespace
}  // namespace tort
