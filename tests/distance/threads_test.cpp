// The transforms on several threads against the same transforms on one: identical maps (bit for
// bit) and iteration counts for every thread count, budget and grid shape, on both engines.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "containers/spare_threads.h"
#include "distance/chamfer.h"
#include "distance/compact_map.h"
#include "distance/geodesic.h"
#include "distance/raster_transform.h"
#include "tests/distance/transform_set.h"

namespace tort {
namespace {

using testing_support::At;
using testing_support::Filled;
using testing_support::ForEachEngine;
using testing_support::Mask;
using testing_support::SameMap;
using testing_support::Serpentine;

constexpr int kThreadCounts[] = {2, 3, 7, 16};
// 1000 runs every transform here until an iteration lowers nothing.
constexpr int kBudgets[] = {1, 2, 3, 10, 1000};

struct Scene {
  std::string label;
  Mask I;
  Mask start;
  std::int64_t source = 0;
};

// Pores at a random porosity, or only in a band of planes (most planes then have nothing to
// do), a source voxel inside the pores when there is one, and a few more in the start volume.
Scene RandomScene(std::mt19937& rng, std::array<int, 3> shape) {
  const auto [W, H, Z] = shape;
  const std::int64_t N = std::int64_t(W) * H * Z;
  Scene s{"", Filled<unsigned char>(W, H, Z, 0), Filled<unsigned char>(W, H, Z, 0)};
  const unsigned porosity = 10 + rng() % 86;
  const bool band = rng() % 4 == 0;
  const int z_lo = static_cast<int>(rng() % Z), z_hi = z_lo + static_cast<int>(rng() % 3);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if ((!band || (z >= z_lo && z <= z_hi)) && rng() % 100 < porosity) At(s.I, x, y, z) = 255;
  s.source = static_cast<std::int64_t>(rng() % N);
  for (int tries = 0; tries < 20 && s.I[s.source] == 0; ++tries)
    s.source = static_cast<std::int64_t>(rng() % N);
  s.start[s.source] = 255;
  for (int k = static_cast<int>(rng() % 4); k > 0; --k)
    s.start[rng() % N] = 1 + rng() % 255;
  s.label = std::to_string(W) + "x" + std::to_string(H) + "x" + std::to_string(Z) + " porosity " +
            std::to_string(porosity) + (band ? " band" : "") + " source " +
            std::to_string(s.source);
  return s;
}

// Runs `transform(threads, dist)` on one thread and on each count of kThreadCounts.
template <typename T, typename Transform>
void ExpectSameOnThreads(const char* what, Transform transform) {
  F3DTModel<T> serial;
  const int serial_count = transform(1, serial);
  for (int threads : kThreadCounts) {
    F3DTModel<T> shared = Filled(2, 1, 3, T(7));
    EXPECT_EQ(transform(threads, shared), serial_count) << what << ", " << threads << " threads";
    EXPECT_TRUE(SameMap(shared, serial)) << what << ", " << threads << " threads";
  }
}

const char* const kReal[] = {"Euclidean", "EuclideanApprox"};
const char* const kGeodesicInt[] = {"294150", "123",  "111", "122", "345",
                                    "357",    "5711", "579", "7911"};

// Every entry point that takes a thread count, on one scene and budget, each with a weight set
// drawn from `rng`.
void ExpectThreadCountsIdentical(const Scene& s, int nbIt, std::mt19937& rng) {
  SCOPED_TRACE(s.label + " nbIt " + std::to_string(nbIt));
  const char* choice = kReal[rng() % 2];
  ExpectSameOnThreads<double>(choice, [&](int threads, F3DTModel<double>& dist) {
    return GeodesicDistanceRaster(s.I, s.source, dist, nbIt, choice, threads);
  });
  choice = kReal[rng() % 2];
  ExpectSameOnThreads<double>(choice, [&](int threads, F3DTModel<double>& dist) {
    return GeodesicDistanceRaster(s.I, s.start, dist, nbIt, choice, threads);
  });
  choice = kReal[rng() % 2];
  ExpectSameOnThreads<double>(choice, [&](int threads, F3DTModel<double>& dist) {
    return DistanceRaster(s.I.W, s.I.H, s.I.Z, s.source, dist, nbIt, choice, threads);
  });
  choice = kGeodesicInt[rng() % 9];
  ExpectSameOnThreads<int>(choice, [&](int threads, F3DTModel<int>& dist) {
    return GeodesicDistanceRaster(s.I, s.start, dist, nbIt, choice, threads);
  });
}

void RandomScenesOfShapes(unsigned seed, const std::vector<std::array<int, 3>>& shapes) {
  ForEachEngine([&] {
    std::mt19937 rng(seed);
    for (const std::array<int, 3>& shape : shapes) {
      for (int scene = 0; scene < 2; ++scene) {
        const Scene s = RandomScene(rng, shape);
        for (int nbIt : kBudgets)
          ExpectThreadCountsIdentical(s, nbIt, rng);
        if (::testing::Test::HasFailure()) return;
      }
    }
  });
}

TEST(TransformThreads, CubesAndBoxesGiveTheSerialMaps) {
  RandomScenesOfShapes(31, {{20, 17, 23}, {6, 6, 5}, {11, 24, 19}, {2, 2, 40}});
}

// Rows of 32 voxels and more go through the blocked row kernel.
TEST(TransformThreads, LongRowsGiveTheSerialMaps) {
  RandomScenesOfShapes(32, {{70, 8, 12}, {45, 3, 30}});
}

// One row per plane, one column, one voxel per row and plane, and one plane (which has no second
// plane to share).
TEST(TransformThreads, DegenerateAxesGiveTheSerialMaps) {
  RandomScenesOfShapes(33, {{9, 1, 30}, {1, 12, 25}, {1, 1, 17}, {15, 14, 1}, {40, 1, 1}});
}

// Fewer planes than threads: thin slabs.
TEST(TransformThreads, ThinSlabsGiveTheSerialMaps) {
  RandomScenesOfShapes(34, {{33, 29, 2}, {25, 31, 3}, {20, 20, 6}});
}

// Serpentines across x whose gaps turn between the low-z and the high-z end, so the paths cross
// the planes back and forth: every budget tried cuts the transform short while the planes still
// lower voxels in every pass.
TEST(TransformThreads, BudgetsCutTortuousDomainsShortIdentically) {
  ForEachEngine([] {
    std::mt19937 rng(35);
    for (const std::array<int, 3>& shape : {std::array<int, 3>{81, 5, 9}, {81, 3, 14}}) {
      const auto [W, H, Z] = shape;
      Scene s{"serpentine", Serpentine(W, H, Z), Filled<unsigned char>(W, H, Z, 0)};
      s.source = W - 1;
      s.start[s.source] = 255;
      F3DTModel<double> dist;
      ASSERT_EQ(GeodesicDistanceRaster(s.I, s.source, dist, 12, "Euclidean"), 12);
      for (int nbIt = 1; nbIt <= 12; ++nbIt)
        ExpectThreadCountsIdentical(s, nbIt, rng);
      if (::testing::Test::HasFailure()) return;
    }
  });
}

// The whole-volume transforms of pre-processing (from every non-zero voxel of a start volume):
// here the start volume is the scene's phase, so most rows hold sources.
TEST(TransformThreads, WholeVolumeTransformsGiveTheSerialMaps) {
  const char* const kChamferInt[] = {"294150", "123"};
  ForEachEngine([&] {
    std::mt19937 rng(35);
    for (const std::array<int, 3> shape :
         {std::array<int, 3>{20, 17, 23}, {70, 8, 12}, {1, 12, 25}, {33, 29, 2}, {15, 14, 1}}) {
      const Scene s = RandomScene(rng, shape);
      for (int nbIt : kBudgets) {
        SCOPED_TRACE(s.label + " nbIt " + std::to_string(nbIt));
        const char* choice = kReal[rng() % 2];
        ExpectSameOnThreads<double>(choice, [&](int threads, F3DTModel<double>& dist) {
          return DistanceRaster(s.I, dist, nbIt, choice, threads);
        });
        choice = kChamferInt[rng() % 2];
        ExpectSameOnThreads<int>(choice, [&](int threads, F3DTModel<int>& dist) {
          return DistanceRaster(s.I, dist, nbIt, choice, threads);
        });
      }
      if (::testing::Test::HasFailure()) return;
    }
  });
}

// Transforms run on a thread bound to lent threads: those join the passes that can share them,
// between passes, however many arrive and whenever; the maps and counts stay those of one
// thread, dense and compact, from one transform thread of their own or two.
TEST(TransformThreads, LentThreadsJoiningBetweenPassesGiveTheSerialMaps) {
  SpareThreads spare;
  const LentThreads lent(spare, 5);
  ForEachEngine([&] {
    std::mt19937 rng(36);
    for (const std::array<int, 3> shape :
         {std::array<int, 3>{40, 30, 36}, {70, 8, 12}, {33, 29, 2}, {24, 60, 40}, {9, 1, 30}}) {
      const Scene s = RandomScene(rng, shape);
      PhaseRuns runs;
      MakePhaseRuns(s.I, runs, 1);
      for (int nbIt : kBudgets) {
        const char* choice = kReal[rng() % 2];
        SCOPED_TRACE(s.label + " nbIt " + std::to_string(nbIt) + " " + choice);
        F3DTModel<double> dense;
        const int dense_count = GeodesicDistanceRaster(s.I, s.source, dense, nbIt, choice, 1);
        FDTModel<double> compact;
        const TransformCount compact_count =
            GeodesicDistanceRaster(runs, s.source, compact, nbIt, choice, 1);
        for (int own : {1, 2}) {
          SCOPED_TRACE(std::to_string(own) + " own threads");
          const SpareThreads::Scope bound({&spare, 0, 8});
          F3DTModel<double> shared = Filled(2, 1, 3, 7.0);
          EXPECT_EQ(GeodesicDistanceRaster(s.I, s.source, shared, nbIt, choice, own), dense_count);
          EXPECT_TRUE(SameMap(shared, dense));
          // A source off the phase leaves no compact map.
          if (s.I[s.source] == 0) continue;
          FDTModel<double> values;
          const TransformCount count =
              GeodesicDistanceRaster(runs, s.source, values, nbIt, choice, own);
          EXPECT_EQ(count.iterations, compact_count.iterations);
          EXPECT_EQ(count.converged, compact_count.converged);
          ASSERT_EQ(values.Size(), compact.Size());
          EXPECT_EQ(std::memcmp(values.Data, compact.Data, values.Size() * sizeof(double)), 0);
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  });
  // Otherwise the lent path was never taken and the comparison proves nothing.
  EXPECT_GT(spare.Helped(), 0);
}

}  // namespace
}  // namespace tort
