// The metric transforms: their step tables against steps found independently, their maps against
// a literal raster (every budget) and Dijkstra's search (converged), on seeded random domains,
// for every thread count and in the compact form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "distance/chamfer.h"
#include "distance/compact_map.h"
#include "distance/geodesic.h"
#include "distance/metric.h"
#include "distance/phase_runs.h"
#include "tests/distance/metric_reference.h"
#include "tests/distance/reference_transforms.h"
#include "tests/distance/transform_set.h"

namespace tort {
namespace {

using testing_support::At;
using testing_support::Filled;
using testing_support::FromRows;
using testing_support::Mask;
using testing_support::SameMap;
using Voxel = std::array<int, 3>;

TEST(MetricNames, RoundTripAndExactComparison) {
  for (Metric m : {Metric::k3x3x3, Metric::k5x5x5})
    EXPECT_EQ(MetricFromName(MetricName(m)), m);
  for (const char* bad : {"", " ", "5X5X5", "5x5", "7x7x7", "5x5x5 ", "3x3x3x3"})
    EXPECT_FALSE(MetricFromName(bad).has_value()) << '"' << bad << '"';
}

// Both metrics on cubic voxels of size 1 and on the non-cubic voxels the tests measure with:
// finer along one axis, coarser along one, three different edges, and a ratio of 3.
const std::vector<DistanceMetric>& Metrics() {
  static const std::vector<DistanceMetric> metrics = [] {
    std::vector<DistanceMetric> out;
    for (Metric m : {Metric::k3x3x3, Metric::k5x5x5})
      for (VoxelSize v : {VoxelSize{}, VoxelSize{1, 1, 0.5}, VoxelSize{1, 2, 1},
                          VoxelSize{0.7, 1, 1.3}, VoxelSize{1, 1, 3}})
        out.emplace_back(m, v);
    return out;
  }();
  return metrics;
}

std::string Name(const DistanceMetric& m) {
  return std::string(MetricName(m.neighbourhood)) + " voxel " + std::to_string(m.voxel.x) + " " +
         std::to_string(m.voxel.y) + " " + std::to_string(m.voxel.z);
}

// The table's steps, mirrored too, are the oracle's, of its lengths; their crossed voxels are
// those the oracle finds from the segment's pieces.
TEST(MetricSteps, TablesMatchTheIndependentSteps) {
  for (const DistanceMetric& m : Metrics()) {
    SCOPED_TRACE(Name(m));
    std::set<Voxel> table;
    std::map<Voxel, double> lengths;
    for (const reference::CubeStep& s : reference::CubeSteps(m))
      lengths[s.d] = s.length;
    for (const MetricStep& s : ForwardSteps(m)) {
      const Voxel d{s.dx, s.dy, s.dz};
      EXPECT_TRUE(s.dz < 0 || (s.dz == 0 && (s.dy < 0 || (s.dy == 0 && s.dx < 0))));
      EXPECT_EQ(s.length, lengths[d]) << s.dx << ' ' << s.dy << ' ' << s.dz;
      std::vector<Voxel> crossed(s.crossed.begin(), s.crossed.begin() + s.crossedCount);
      std::sort(crossed.begin(), crossed.end());
      EXPECT_EQ(crossed, reference::CrossedBySegment(d)) << s.dx << ' ' << s.dy << ' ' << s.dz;
      table.insert(d);
      table.insert({-s.dx, -s.dy, -s.dz});
    }
    std::set<Voxel> oracle;
    for (const auto& [d, length] : lengths)
      oracle.insert(d);
    EXPECT_EQ(table, oracle);
    EXPECT_EQ(ForwardSteps(m).size() * 2, oracle.size());
  }
  EXPECT_EQ(ForwardSteps(Metric::k3x3x3).size(), 13u);
  EXPECT_EQ(ForwardSteps(Metric::k5x5x5).size(), 49u);
  for (const MetricStep& s : ForwardSteps(Metric::k5x5x5))
    EXPECT_EQ(s.length, std::sqrt(double(s.dx * s.dx + s.dy * s.dy + s.dz * s.dz)));
}

// The box covers the same physical neighbourhood along every axis: voxels 1 x 1 x 0.5 reach two
// coarse voxels along x and y and four fine ones along z with 5x5x5, and a ratio no table could
// hold is cut at the cap. Cubic voxels of any size have the unit tables themselves.
TEST(MetricSteps, ReachOfEachVoxelSize) {
  struct Case {
    Metric metric;
    VoxelSize voxel;
    std::array<int, 3> reach;
  };
  const Case cases[] = {
      {Metric::k5x5x5, {1, 1, 0.5}, {2, 2, 4}},     {Metric::k3x3x3, {1, 1, 0.5}, {1, 1, 2}},
      {Metric::k5x5x5, {2.5, 2.5, 2.5}, {2, 2, 2}}, {Metric::k3x3x3, {1, 2, 1}, {2, 1, 2}},
      {Metric::k5x5x5, {0.7, 1, 1.3}, {4, 3, 2}},   {Metric::k3x3x3, {1, 1, 1.2}, {1, 1, 1}},
      {Metric::k5x5x5, {1, 1, 20}, {8, 8, 2}},      {Metric::k3x3x3, {1e-10, 1, 1e10}, {8, 8, 1}}};
  for (const Case& c : cases) {
    const DistanceMetric m(c.metric, c.voxel);
    SCOPED_TRACE(Name(m));
    EXPECT_EQ(MetricReach(m), c.reach);
    std::array<int, 3> extent{};
    for (const MetricStep& s : ForwardSteps(m)) {
      extent[0] = std::max(extent[0], std::abs(s.dx));
      extent[1] = std::max(extent[1], std::abs(s.dy));
      extent[2] = std::max(extent[2], std::abs(s.dz));
    }
    EXPECT_EQ(extent, c.reach);
  }
  for (Metric m : {Metric::k3x3x3, Metric::k5x5x5})
    EXPECT_EQ(ForwardSteps(DistanceMetric(m, {2.5, 2.5, 2.5})).data(), ForwardSteps(m).data());
  // The planes of crossed voxels a pass keeps: none but its own for the 26 neighbours, one
  // behind for the knight's moves, and as many as a long step along z spans.
  EXPECT_EQ(CrossedPlanes(Metric::k3x3x3), 1);
  EXPECT_EQ(CrossedPlanes(Metric::k5x5x5), 2);
  EXPECT_EQ(CrossedPlanes(DistanceMetric(Metric::k5x5x5, {1, 1, 0.5})), 4);
  EXPECT_TRUE(DistanceMetric(Metric::k3x3x3, {0.3, 0.3, 0.3}).TwentySixWeights());
  EXPECT_FALSE(DistanceMetric(Metric::k3x3x3, {1, 1, 0.5}).TwentySixWeights());
  EXPECT_FALSE(DistanceMetric(Metric::k5x5x5).TwentySixWeights());
}

// One representative of each class of the docs' table (the others are its mirrors and axis
// swaps): the knight's moves cross two voxels, the 26 neighbours none.
TEST(MetricSteps, CrossedVoxelsOfEachClass) {
  struct Case {
    Voxel d;
    std::vector<Voxel> crossed;
  };
  const Case cases[] = {{{1, 0, 0}, {}},
                        {{1, 1, 0}, {}},
                        {{1, 1, 1}, {}},
                        {{2, 1, 0}, {{1, 0, 0}, {1, 1, 0}}},
                        {{2, 1, 1}, {{1, 0, 0}, {1, 1, 1}}},
                        {{2, 2, 1}, {{1, 1, 0}, {1, 1, 1}}},
                        {{-1, 2, -2}, {{-1, 1, -1}, {0, 1, -1}}}};
  for (const Case& c : cases)
    EXPECT_EQ(reference::CrossedBySegment(c.d), c.crossed) << c.d[0] << c.d[1] << c.d[2];
  for (const MetricStep& s : ForwardSteps(Metric::k5x5x5)) {
    const int longest = std::max({std::abs(s.dx), std::abs(s.dy), std::abs(s.dz)});
    EXPECT_EQ(s.crossedCount, longest == 2 ? 2 : 0) << s.dx << ' ' << s.dy << ' ' << s.dz;
  }
}

// A random domain (porosity `open`) and sources in it; `sources` of them.
struct Sample {
  Mask domain, start;
};

Sample RandomSample(std::mt19937& rng, int W, int H, int Z, double open, int sources) {
  Sample s{Filled<unsigned char>(W, H, Z, 0), Filled<unsigned char>(W, H, Z, 0)};
  std::bernoulli_distribution in(open);
  for (std::size_t i = 0; i < s.domain.Size(); ++i)
    s.domain[i] = in(rng) ? 255 : 0;
  std::uniform_int_distribution<std::size_t> pick(0, s.domain.Size() - 1);
  for (int k = 0; k < sources; ++k)
    s.start[pick(rng)] = 255;
  return s;
}

struct Shape {
  int W, H, Z;
  double open;
  int sources;
};
// Thin and flat boxes (steps reaching past the grid), porous ones (many detours), and one with
// a source that may sit off the domain.
constexpr Shape kShapes[] = {{9, 7, 6, 0.7, 1},   {13, 3, 5, 0.55, 2}, {1, 11, 9, 0.8, 1},
                             {10, 10, 1, 0.6, 3}, {6, 6, 6, 0.45, 2},  {2, 2, 12, 0.9, 1}};

TEST(MetricTransform, ConvergedMapsEqualDijkstra) {
  std::mt19937 rng(31);
  for (const DistanceMetric& m : Metrics()) {
    for (const Shape& sh : kShapes) {
      for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(Name(m) + " " + std::to_string(sh.W) + "x" + std::to_string(sh.H) + "x" +
                     std::to_string(sh.Z) + " #" + std::to_string(trial));
        const Sample s = RandomSample(rng, sh.W, sh.H, sh.Z, sh.open, sh.sources);
        F3DTModel<double> fast, oracle;
        GeodesicDistanceRaster(s.domain, s.start, fast, kUntilConverged, "Euclidean", 1, m);
        reference::MetricDijkstra(&s.domain, s.start, oracle, m);
        EXPECT_TRUE(SameMap(fast, oracle));
        DistanceRaster(s.start, fast, kUntilConverged, "Euclidean", 1, m);
        reference::MetricDijkstra(nullptr, s.start, oracle, m);
        EXPECT_TRUE(SameMap(fast, oracle));
      }
    }
  }
}

// Every budget, converged or not: the same map and count as the literal raster; with 3x3x3 the
// literal raster is the 26-neighbour oracle itself.
TEST(MetricTransform, BudgetedMapsEqualTheLiteralRaster) {
  std::mt19937 rng(32);
  for (const DistanceMetric& m : Metrics()) {
    for (const Shape& sh : kShapes) {
      const Sample s = RandomSample(rng, sh.W, sh.H, sh.Z, sh.open, sh.sources);
      for (int nbIt : {1, 2, 3, 10}) {
        SCOPED_TRACE(Name(m) + " nbIt " + std::to_string(nbIt));
        F3DTModel<double> fast, literal;
        const int count = GeodesicDistanceRaster(s.domain, s.start, fast, nbIt, "Euclidean", 1, m);
        EXPECT_EQ(count, reference::MetricRaster(&s.domain, s.start, literal, nbIt, m));
        EXPECT_TRUE(SameMap(fast, literal));
        if (m.TwentySixWeights() && m.voxel == VoxelSize{}) {
          F3DTModel<double> chamfer;
          reference::GeodesicDistanceRaster(s.domain, s.start, chamfer, nbIt, "Euclidean");
          EXPECT_TRUE(SameMap(literal, chamfer));
        }
      }
    }
  }
}

// The serpentine needs many passes against the scan order: a budget stops the transform early.
TEST(MetricTransform, SerpentineBudgetsAndCounts) {
  const Mask domain = testing_support::Serpentine(15, 9, 3);
  Mask start = Filled<unsigned char>(15, 9, 3, 0);
  for (std::size_t i = 0; i < domain.Size(); ++i)
    if (domain[i] != 0) {
      start[i] = 255;
      break;
    }
  for (int nbIt : {1, 2, 4, kUntilConverged}) {
    F3DTModel<double> fast, literal;
    const TransformCount count =
        GeodesicDistanceRaster(domain, start, fast, nbIt, "Euclidean", 3, Metric::k5x5x5);
    EXPECT_EQ(count, reference::MetricRaster(&domain, start, literal, nbIt, Metric::k5x5x5));
    EXPECT_TRUE(SameMap(fast, literal)) << nbIt;
    // Converged when the last pass pair lowered nothing: one more pair would not have run.
    if (nbIt == kUntilConverged) {
      EXPECT_TRUE(count.converged);
    } else {
      F3DTModel<double> more;
      EXPECT_EQ(count.converged,
                reference::MetricRaster(&domain, start, more, nbIt + 1, Metric::k5x5x5) <= nbIt)
          << nbIt;
    }
  }
}

TEST(MetricTransform, SameBytesForEveryThreadCount) {
  std::mt19937 rng(33);
  const Sample s = RandomSample(rng, 23, 17, 19, 0.6, 2);
  for (const DistanceMetric& m :
       {DistanceMetric(Metric::k5x5x5), DistanceMetric(Metric::k5x5x5, {1, 1, 0.5}),
        DistanceMetric(Metric::k3x3x3, {0.7, 1, 1.3}), DistanceMetric(Metric::k5x5x5, {1, 3, 1})}) {
    for (int nbIt : {1, 2, kUntilConverged}) {
      F3DTModel<double> one, geo_one;
      const int count = DistanceRaster(s.start, one, nbIt, "Euclidean", 1, m);
      const int geo_count =
          GeodesicDistanceRaster(s.domain, s.start, geo_one, nbIt, "Euclidean", 1, m);
      for (int threads : {2, 3, 5, 19, 40}) {
        SCOPED_TRACE(Name(m) + " threads " + std::to_string(threads) + " nbIt " +
                     std::to_string(nbIt));
        F3DTModel<double> many, geo_many;
        EXPECT_EQ(DistanceRaster(s.start, many, nbIt, "Euclidean", threads, m), count);
        EXPECT_TRUE(SameMap(one, many));
        EXPECT_EQ(
            GeodesicDistanceRaster(s.domain, s.start, geo_many, nbIt, "Euclidean", threads, m),
            geo_count);
        EXPECT_TRUE(SameMap(geo_one, geo_many));
      }
    }
  }
}

// The single-source entry points and the compact map agree with the transforms of a start
// volume, at the phase voxels, for both metrics and several thread counts.
TEST(MetricTransform, SingleSourceAndCompactMapsAgree) {
  std::mt19937 rng(34);
  for (const DistanceMetric& m : Metrics()) {
    const Sample s = RandomSample(rng, 14, 11, 9, 0.65, 0);
    PhaseRuns runs;
    MakePhaseRuns(s.domain, runs);
    for (std::size_t v = 0; v < s.domain.Size(); v += 97) {
      if (s.domain[v] == 0) continue;
      Mask start = Filled<unsigned char>(14, 11, 9, 0);
      start[v] = 255;
      for (int nbIt : {2, kUntilConverged}) {
        SCOPED_TRACE(Name(m) + " source " + std::to_string(v));
        F3DTModel<double> dense, from, unobstructed, unobstructed_from, expanded;
        const int count = GeodesicDistanceRaster(s.domain, start, dense, nbIt, "Euclidean", 1, m);
        for (int threads : {1, 4}) {
          EXPECT_EQ(GeodesicDistanceRaster(s.domain, static_cast<std::int64_t>(v), from, nbIt,
                                           "Euclidean", threads, m),
                    count);
          EXPECT_TRUE(SameMap(dense, from));
          FDTModel<double> compact;
          EXPECT_EQ(GeodesicDistanceRaster(runs, static_cast<std::int64_t>(v), compact, nbIt,
                                           "Euclidean", threads, m),
                    count);
          ExpandCompactMap(runs, compact.Data, expanded);
          for (std::size_t i = 0; i < s.domain.Size(); ++i)
            if (s.domain[i] == 0) dense[i] = 0.0;  // the compact map has no value off the phase
          EXPECT_TRUE(SameMap(dense, expanded));
        }
        DistanceRaster(start, unobstructed, nbIt, "Euclidean", 1, m);
        DistanceRaster(14, 11, 9, static_cast<std::int64_t>(v), unobstructed_from, nbIt,
                       "Euclidean", 2, m);
        EXPECT_TRUE(SameMap(unobstructed, unobstructed_from));
      }
    }
  }
}

// A long step never jumps a solid voxel: with the voxel between them solid, the knight's move
// from (0, 0) to (2, 1) goes round it, and with it open it is one step of sqrt 5.
TEST(MetricTransform, LongStepsDoNotCrossSolidVoxels) {
  struct Case {
    std::vector<std::string> rows;
    double expected;
  };
  const Case cases[] = {{{"...", "..."}, std::sqrt(5.0)},
                        {{".#.", "..."}, 1.0 + std::sqrt(2.0)},
                        {{"...", ".#."}, 1.0 + std::sqrt(2.0)},
                        {{".#.", ".#."}, 0.0}};
  for (const Case& c : cases) {
    const Mask domain = FromRows(c.rows);
    Mask start = Filled<unsigned char>(3, 2, 1, 0);
    At(start, 0, 0, 0) = 255;
    F3DTModel<double> dist;
    GeodesicDistanceRaster(domain, start, dist, kUntilConverged, "Euclidean", 1, Metric::k5x5x5);
    EXPECT_EQ(At(dist, 2, 1, 0), c.expected) << c.rows[0] << '/' << c.rows[1];
  }
}

// On an open grid a digital line along a step of the 5x5x5 table has its Euclidean length, where
// the 26 neighbours make it 1 + sqrt 2 per (2, 1, 0).
TEST(MetricTransform, OpenLinesAlongLongSteps) {
  Mask start = Filled<unsigned char>(21, 11, 11, 0);
  At(start, 0, 0, 0) = 255;
  F3DTModel<double> fine, coarse;
  DistanceRaster(start, fine, kUntilConverged, "Euclidean", 2, Metric::k5x5x5);
  DistanceRaster(start, coarse, kUntilConverged, "Euclidean", 2, Metric::k3x3x3);
  EXPECT_NEAR(At(fine, 20, 10, 0), 10 * std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(At(fine, 20, 10, 10), 10 * std::sqrt(6.0), 1e-12);
  EXPECT_NEAR(At(fine, 20, 10, 5), 5 * std::sqrt(5.0) + 5 * std::sqrt(6.0), 1e-12);
  EXPECT_NEAR(At(coarse, 20, 10, 0), 10 * (1 + std::sqrt(2.0)), 1e-12);
}

TEST(MetricTransform, RefusesApproximateWeightsAndKeepsTheDefaultMetric) {
  EXPECT_EQ(DistanceRasterRefusal("EuclideanApprox", Metric::k5x5x5),
            "ERROR: Choice EuclideanApprox does not correspond to any weights of metric 5x5x5 "
            "(choice = Euclidean)");
  EXPECT_FALSE(DistanceRasterRefusal("Euclidean", Metric::k5x5x5).has_value());
  // Non-cubic voxels have no integer weights: the 26 neighbours take their physical lengths.
  EXPECT_EQ(DistanceRasterRefusal("EuclideanApprox", DistanceMetric(Metric::k3x3x3, {1, 1, 2})),
            "ERROR: Choice EuclideanApprox does not correspond to any weights of metric 3x3x3 "
            "with non-cubic voxels (choice = Euclidean)");
  EXPECT_FALSE(DistanceRasterRefusal("EuclideanApprox", DistanceMetric(Metric::k3x3x3, {2, 2, 2})));
  EXPECT_EQ(DistanceRasterRefusal("Euclid", Metric::k3x3x3),
            DistanceRasterRefusal<double>("Euclid"));
  const Mask start = FromRows({"#..", "..."});
  F3DTModel<double> dist = Filled(2, 2, 1, 0.5), approx;
  EXPECT_EQ(DistanceRaster(start, dist, 10, "EuclideanApprox", 1, Metric::k5x5x5), 0);
  EXPECT_EQ(dist.W, 2);  // untouched
  EXPECT_EQ(GeodesicDistanceRaster(start, start, dist, 10, "EuclideanApprox", 1, Metric::k5x5x5),
            0);
  // The default metric is the 26-neighbour transform, weight sets and all.
  F3DTModel<double> direct;
  DistanceRaster(start, approx, 10, "EuclideanApprox", 1, Metric::k3x3x3);
  DistanceRaster(start, direct, 10, "EuclideanApprox", 1);
  EXPECT_TRUE(SameMap(approx, direct));
}

}  // namespace
}  // namespace tort
