// The compact geodesic transform against the dense one as its oracle: the same doubles at every
// phase voxel, bit for bit, and the same iteration count, for every grid shape, porosity, budget,
// weight set, engine and thread count; and the phase runs and the readers against plain walks of
// the box.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "distance/compact_map.h"
#include "distance/geodesic.h"
#include "distance/phase_runs.h"
#include "tests/distance/transform_set.h"

namespace tort {
namespace {

using testing_support::At;
using testing_support::Filled;
using testing_support::ForEachEngine;
using testing_support::Mask;
using testing_support::SameMap;
using testing_support::Serpentine;

constexpr int kThreadCounts[] = {1, 2, 3, 7, 16};
// 1000 runs every transform until an iteration lowers nothing.
constexpr int kBudgets[] = {1, 2, 3, 10, 1000};
const char* const kChoices[] = {"Euclidean", "EuclideanApprox"};

struct Scene {
  std::string label;
  Mask I;
  std::int64_t source = -1;  // a phase voxel, or -1 when the phase is empty
};

// Phase voxels drawn independently at a porosity of 5 to 95 %, or as rows of random runs (long
// runs go through the blocked row kernel), or only in a band of planes; the source a phase voxel.
Scene RandomScene(std::mt19937& rng, std::array<int, 3> shape) {
  const auto [W, H, Z] = shape;
  const std::int64_t N = std::int64_t(W) * H * Z;
  Scene s{"", Filled<unsigned char>(W, H, Z, 0)};
  const unsigned porosity = 5 + rng() % 91;
  const unsigned kind = rng() % 4;
  const int z_lo = static_cast<int>(rng() % Z), z_hi = z_lo + static_cast<int>(rng() % 3);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < H; ++y) {
      bool in = rng() % 100 < porosity;
      for (int x = 0; x < W; ++x) {
        if (kind == 1) {
          // Runs and gaps of geometric lengths, the runs about `porosity` % of the row.
          if (rng() % 12 == 0) in = rng() % 100 < porosity;
        } else {
          in = rng() % 100 < porosity;
        }
        if (kind == 2 && (z < z_lo || z > z_hi)) in = false;
        if (in) At(s.I, x, y, z) = 255;
      }
    }
  std::vector<std::int64_t> phase;
  for (std::int64_t v = 0; v < N; ++v)
    if (s.I[v] != 0) phase.push_back(v);
  if (!phase.empty()) s.source = phase[rng() % phase.size()];
  s.label = std::to_string(W) + "x" + std::to_string(H) + "x" + std::to_string(Z) + " porosity " +
            std::to_string(porosity) + " kind " + std::to_string(kind) + " source " +
            std::to_string(s.source);
  return s;
}

// The compact map spread over the box equals the dense map, which holds 0.0 off the phase.
void ExpectSameAsDense(const Scene& s, int nbIt, const char* choice, int threads,
                       const PhaseRuns& runs) {
  SCOPED_TRACE(std::string(choice) + " nbIt " + std::to_string(nbIt) + ", " +
               std::to_string(threads) + " threads");
  F3DTModel<double> dense;
  const int dense_count = GeodesicDistanceRaster(s.I, s.source, dense, nbIt, choice, 1);
  FDTModel<double> values;
  ASSERT_EQ(GeodesicDistanceRaster(runs, s.source, values, nbIt, choice, threads), dense_count);
  ASSERT_EQ(values.Size(), static_cast<std::size_t>(runs.Voxels()));
  F3DTModel<double> expanded;
  ExpandCompactMap(runs, values.Data, expanded);
  EXPECT_TRUE(SameMap(expanded, dense));
}

// On each engine, `scenes` scenes of each shape made by make(rng, shape), each with a phase voxel
// and its runs handed to check(scene, runs, rng).
template <typename Make, typename Check>
void ForEachSceneOfShapes(unsigned seed, const std::vector<std::array<int, 3>>& shapes, int scenes,
                          Make make, Check check) {
  ForEachEngine([&] {
    std::mt19937 rng(seed);
    for (const std::array<int, 3>& shape : shapes) {
      for (int scene = 0; scene < scenes; ++scene) {
        const Scene s = make(rng, shape);
        if (s.source < 0) continue;
        SCOPED_TRACE(s.label);
        PhaseRuns runs;
        MakePhaseRuns(s.I, runs);
        check(s, runs, rng);
        if (::testing::Test::HasFailure()) return;
      }
    }
  });
}

void RandomScenesOfShapes(unsigned seed, const std::vector<std::array<int, 3>>& shapes) {
  ForEachSceneOfShapes(
      seed, shapes, 3, RandomScene, [](const Scene& s, const PhaseRuns& runs, std::mt19937& rng) {
        for (int nbIt : kBudgets)
          ExpectSameAsDense(s, nbIt, kChoices[rng() % 2], kThreadCounts[rng() % 5], runs);
        for (int threads : kThreadCounts)
          ExpectSameAsDense(s, 1000, kChoices[rng() % 2], threads, runs);
      });
}

TEST(CompactGeodesic, CubesAndBoxesGiveTheDenseValues) {
  RandomScenesOfShapes(41, {{20, 17, 23}, {6, 6, 5}, {11, 24, 19}, {2, 2, 40}, {16, 16, 16}});
}

// Rows of 32 voxels and more go through the blocked row kernel.
TEST(CompactGeodesic, LongRowsGiveTheDenseValues) {
  RandomScenesOfShapes(42, {{70, 8, 12}, {45, 3, 30}, {130, 5, 4}});
}

// One row per plane, one column, one voxel per row and plane, one plane.
TEST(CompactGeodesic, DegenerateAxesGiveTheDenseValues) {
  RandomScenesOfShapes(43,
                       {{9, 1, 30}, {1, 12, 25}, {1, 1, 17}, {15, 14, 1}, {40, 1, 1}, {1, 1, 1}});
}

// Fewer planes than threads.
TEST(CompactGeodesic, ThinSlabsGiveTheDenseValues) {
  RandomScenesOfShapes(44, {{33, 29, 2}, {25, 31, 3}, {20, 20, 6}});
}

// Rows of runs of every length from 1 to 40 between gaps of 1 to 20 columns, and rows without a
// phase voxel, in planes of 1 to 33 rows: the rows a visit reads are copied run by run into a
// ring of rows (up to 16 values at once without a test of the length), and a row without a
// phase voxel is read as the border.
Scene RunLengthScene(std::mt19937& rng, std::array<int, 3> shape) {
  const auto [W, H, Z] = shape;
  Scene s{
      "runs of 1 to 40, " + std::to_string(W) + "x" + std::to_string(H) + "x" + std::to_string(Z),
      Filled<unsigned char>(W, H, Z, 0)};
  std::vector<std::int64_t> phase;
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < H; ++y) {
      if (rng() % 4 == 0) continue;
      for (int x = static_cast<int>(rng() % 21); x < W;) {
        const int end = std::min(W, x + 1 + static_cast<int>(rng() % 40));
        for (; x < end; ++x) {
          At(s.I, x, y, z) = 255;
          phase.push_back(x + std::int64_t(W) * (y + std::int64_t(H) * z));
        }
        x += 1 + static_cast<int>(rng() % 20);
      }
    }
  if (!phase.empty()) s.source = phase[rng() % phase.size()];
  s.label += " source " + std::to_string(s.source);
  return s;
}

TEST(CompactGeodesic, RunsOfEveryLengthInPlanesOfEveryHeightGiveTheDenseValues) {
  ForEachSceneOfShapes(
      46, {{60, 1, 9}, {50, 3, 8}, {64, 4, 6}, {41, 5, 7}, {37, 17, 11}, {70, 33, 3}}, 2,
      RunLengthScene, [](const Scene& s, const PhaseRuns& runs, std::mt19937& rng) {
        for (int nbIt : kBudgets)
          for (int threads : {1, 2, 5})
            ExpectSameAsDense(s, nbIt, kChoices[rng() % 2], threads, runs);
      });
}

// Serpentines whose paths turn against every scan direction: every budget cuts the transform
// short while voxels are still lowered in every pass.
TEST(CompactGeodesic, BudgetsCutTortuousDomainsShortAsTheDenseOne) {
  ForEachEngine([] {
    for (const std::array<int, 3> shape : {std::array<int, 3>{21, 13, 9}, {40, 11, 3}}) {
      Scene s{"serpentine", Serpentine(shape[0], shape[1], shape[2])};
      s.source = 0;
      ASSERT_NE(s.I[0], 0);
      PhaseRuns runs;
      MakePhaseRuns(s.I, runs);
      for (int nbIt : {1, 2, 3, 4, 6, 9, 12})
        for (int threads : {1, 3, 16})
          ExpectSameAsDense(s, nbIt, "Euclidean", threads, runs);
    }
  });
}

TEST(CompactGeodesic, RejectsAChoiceAndASourceOffThePhase) {
  Mask I = Filled<unsigned char>(4, 3, 2, 255);
  At(I, 1, 1, 1) = 0;
  PhaseRuns runs;
  MakePhaseRuns(I, runs);
  FDTModel<double> values;
  EXPECT_EQ(GeodesicDistanceRaster(runs, 0, values, 10, "294150", 1), 0);
  EXPECT_EQ(GeodesicDistanceRaster(runs, 1 + 4 * (1 + 3 * 1), values, 10, "Euclidean", 1), -1);
  EXPECT_EQ(GeodesicDistanceRaster(runs, 4 * 3 * 2, values, 10, "Euclidean", 1), -1);
  EXPECT_EQ(GeodesicDistanceRaster(runs, -1, values, 10, "Euclidean", 1), -1);
}

// Each run of the structure, against a walk of the box voxel by voxel.
TEST(PhaseRuns, ListTheRunsAndElementsOfEveryRowForEveryThreadCount) {
  std::mt19937 rng(45);
  for (const std::array<int, 3> shape :
       {std::array<int, 3>{1, 1, 1}, {7, 1, 1}, {1, 9, 4}, {70, 5, 6}, {13, 11, 17}, {5, 4, 0}}) {
    Scene s = RandomScene(rng, {shape[0], shape[1], shape[2] > 0 ? shape[2] : 1});
    Mask& I = s.I;
    if (shape[2] == 0) Resize(I, shape[0], shape[1], 0);
    std::vector<int> bounds;
    std::vector<std::int64_t> row_start{0}, row_first{0};
    std::int64_t voxels = 0;
    for (std::int64_t r = 0; r < std::int64_t(I.H) * I.Z; ++r) {
      for (int x = 0; x < I.W; ++x) {
        const bool in = I[r * I.W + x] != 0;
        if (in && (x == 0 || I[r * I.W + x - 1] == 0)) bounds.push_back(x);
        if (in && (x == I.W - 1 || I[r * I.W + x + 1] == 0)) bounds.push_back(x);
        voxels += in ? 1 : 0;
      }
      row_start.push_back(static_cast<std::int64_t>(bounds.size()));
      row_first.push_back(voxels);
    }
    for (int threads : {1, 2, 5, 32}) {
      SCOPED_TRACE(s.label + ", " + std::to_string(threads) + " threads");
      PhaseRuns runs;
      MakePhaseRuns(I, runs, threads);
      EXPECT_EQ(runs.bounds, bounds);
      EXPECT_EQ(runs.row_start, row_start);
      EXPECT_EQ(runs.row_first, row_first);
      EXPECT_EQ(runs.Voxels(), voxels);
      EXPECT_EQ(PhaseRunsBytes(runs),
                static_cast<std::int64_t>(4 * bounds.size() + 16 * row_start.size()));
    }
  }
}

// Every voxel's element and value, every row expanded, against the count of phase voxels before
// it and a map whose element k holds k + 0.5.
TEST(CompactReaders, ElementsValuesAndRowsMatchTheBox) {
  std::mt19937 rng(46);
  for (const std::array<int, 3> shape :
       {std::array<int, 3>{1, 1, 1}, {9, 1, 4}, {70, 5, 6}, {13, 11, 17}}) {
    const Scene s = RandomScene(rng, shape);
    SCOPED_TRACE(s.label);
    PhaseRuns runs;
    MakePhaseRuns(s.I, runs);
    std::vector<double> values(static_cast<std::size_t>(runs.Voxels()));
    for (std::size_t k = 0; k < values.size(); ++k)
      values[k] = double(k) + 0.5;
    F3DTModel<double> dense = Filled(s.I.W, s.I.H, s.I.Z, 0.0);
    std::int64_t before = 0;
    for (std::int64_t v = 0; v < static_cast<std::int64_t>(s.I.Size()); ++v) {
      const bool in = s.I[v] != 0;
      EXPECT_EQ(CompactElement(runs, v), in ? before : -1) << "voxel " << v;
      EXPECT_EQ(ElementsBefore(runs, v), before) << "voxel " << v;
      EXPECT_EQ(CompactValue(runs, values.data(), v), in ? double(before) + 0.5 : 0.0);
      if (in) dense[v] = double(before++) + 0.5;
    }
    EXPECT_EQ(ElementsBefore(runs, static_cast<std::int64_t>(s.I.Size())), before);
    EXPECT_EQ(CompactElement(runs, -1), -1);
    EXPECT_EQ(CompactElement(runs, static_cast<std::int64_t>(s.I.Size())), -1);
    F3DTModel<double> expanded;
    ExpandCompactMap(runs, values.data(), expanded);
    EXPECT_TRUE(SameMap(expanded, dense));
  }
}

}  // namespace
}  // namespace tort
