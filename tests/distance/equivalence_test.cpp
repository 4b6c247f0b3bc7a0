// The production transforms against the literal oracle on seeded random grids: identical maps
// (bit for bit) and identical iteration counts for every weight set, budget and domain shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "distance/raster_transform.h"
#include "tests/distance/reference_transforms.h"
#include "tests/distance/transform_set.h"

namespace tort {
namespace {

using testing_support::At;
using testing_support::Contents;
using testing_support::Filled;
using testing_support::ForEachEngine;
using testing_support::Mask;
using testing_support::SameMap;
using testing_support::Serpentine;

const char* const kChamferInt[] = {"294150", "123"};
const char* const kReal[] = {"Euclidean", "EuclideanApprox"};
const char* const kGeodesicInt[] = {"294150", "123",  "111", "122", "345",
                                    "357",    "5711", "579", "7911"};

// Index of the first voxel where two maps of the same shape differ, for the failure message.
template <typename T>
std::size_t FirstDifference(const F3DTModel<T>& a, const F3DTModel<T>& b) {
  std::size_t i = 0;
  while (i < a.Size() && std::memcmp(&a[i], &b[i], sizeof(T)) == 0)
    ++i;
  return i;
}

struct Scene {
  std::string label;
  Mask I;
  Mask start;
};

int Axis(std::mt19937& rng, int largest) {
  switch (rng() % 5) {
    case 0:
      return 1;
    case 1:
      return 2;
    default:
      return 1 + static_cast<int>(rng() % largest);
  }
}

// Axes of 1 to `largest` voxels; a `width` above 0 fixes W instead.
Scene RandomScene(std::mt19937& rng, int largest, int width = 0) {
  const int W = width > 0 ? width : Axis(rng, largest);
  const int H = Axis(rng, largest), Z = Axis(rng, largest);
  const std::size_t N = static_cast<std::size_t>(W) * H * Z;
  Scene s{"", Filled<unsigned char>(W, H, Z, 255), Filled<unsigned char>(W, H, Z, 0)};
  const int mask_kind = rng() % 6;
  if (mask_kind == 1) {
    for (std::size_t i = 0; i < N; ++i)
      s.I[i] = 0;
  } else if (mask_kind == 2 || mask_kind == 3) {
    const unsigned density = 30 + rng() % 65;
    for (std::size_t i = 0; i < N; ++i)
      s.I[i] = rng() % 100 < density ? 1 + rng() % 255 : 0;
  } else if (mask_kind >= 4) {
    s.I = Serpentine(W, H, Z);
    for (std::size_t i = 0; i < N; ++i)
      if (rng() % 50 == 0) s.I[i] = 0;
  }
  const int source_kind = rng() % 5;
  int sources = source_kind == 0 ? 0 : source_kind <= 2 ? 1 : 2 + rng() % 6;
  if (source_kind == 4) sources = static_cast<int>(N / 10) + 1;
  for (int k = 0; k < sources; ++k)
    s.start[rng() % N] = 1 + rng() % 255;
  // A source on a voxel outside the domain, which must seed its neighbours anyway.
  if (rng() % 4 == 0) {
    for (std::size_t i = 0; i < N; ++i)
      if (s.I[i] == 0) {
        s.start[i] = 255;
        break;
      }
  }
  s.label = std::to_string(W) + "x" + std::to_string(H) + "x" + std::to_string(Z) + " mask " +
            std::to_string(mask_kind) + " sources " + std::to_string(sources);
  return s;
}

// Runs both implementations of every overload and weight set on one scene and budget.
void ExpectIdentical(const Scene& s, int nbIt, std::mt19937& rng) {
  SCOPED_TRACE(s.label + " nbIt " + std::to_string(nbIt));
  const std::vector<unsigned char> mask_before = Contents(s.I), start_before = Contents(s.start);
  // Former dimensions and contents of Dist must not matter.
  auto stale_int = [&] { return Filled(1 + rng() % 4, 1 + rng() % 4, 1, int(rng() % 9)); };
  auto stale_real = [&] { return Filled(1 + rng() % 4, 1, 1 + rng() % 4, double(rng() % 9)); };
  for (const char* choice : kChamferInt) {
    F3DTModel<int> fast = stale_int(), slow = stale_int();
    EXPECT_EQ(DistanceRaster(s.start, fast, nbIt, choice),
              reference::DistanceRaster(s.start, slow, nbIt, choice))
        << choice;
    EXPECT_TRUE(SameMap(fast, slow))
        << choice << " first difference at " << FirstDifference(fast, slow);
  }
  for (const char* choice : kReal) {
    F3DTModel<double> fast = stale_real(), slow = stale_real();
    EXPECT_EQ(DistanceRaster(s.start, fast, nbIt, choice),
              reference::DistanceRaster(s.start, slow, nbIt, choice))
        << choice;
    EXPECT_TRUE(SameMap(fast, slow))
        << choice << " first difference at " << FirstDifference(fast, slow);
  }
  for (const char* choice : kGeodesicInt) {
    F3DTModel<int> fast = stale_int(), slow = stale_int();
    EXPECT_EQ(GeodesicDistanceRaster(s.I, s.start, fast, nbIt, choice),
              reference::GeodesicDistanceRaster(s.I, s.start, slow, nbIt, choice))
        << choice;
    EXPECT_TRUE(SameMap(fast, slow))
        << choice << " first difference at " << FirstDifference(fast, slow);
  }
  for (const char* choice : kReal) {
    F3DTModel<double> fast = stale_real(), slow = stale_real();
    EXPECT_EQ(GeodesicDistanceRaster(s.I, s.start, fast, nbIt, choice),
              reference::GeodesicDistanceRaster(s.I, s.start, slow, nbIt, choice))
        << choice;
    EXPECT_TRUE(SameMap(fast, slow))
        << choice << " first difference at " << FirstDifference(fast, slow);
  }
  EXPECT_EQ(Contents(s.I), mask_before);
  EXPECT_EQ(Contents(s.start), start_before);
}

TEST(TransformEquivalence, RandomSmallGridsMatchTheOracle) {
  ForEachEngine([] {
    std::mt19937 rng(7411);
    for (int trial = 0; trial < 400; ++trial) {
      const Scene s = RandomScene(rng, 20);
      ExpectIdentical(s, -1 + static_cast<int>(rng() % 14), rng);
      if (::testing::Test::HasFailure()) return;
    }
  });
}

TEST(TransformEquivalence, RandomWideGridsMatchTheOracle) {
  ForEachEngine([] {
    std::mt19937 rng(90210);
    for (int trial = 0; trial < 12; ++trial) {
      const Scene s = RandomScene(rng, 48);
      ExpectIdentical(s, 10, rng);
      if (::testing::Test::HasFailure()) return;
    }
  });
}

// Rows of 32 voxels and more, where runs are long enough for the blocked row kernel, with its
// border columns and the blocks' remainders.
TEST(TransformEquivalence, RandomLongRowsMatchTheOracle) {
  ForEachEngine([] {
    std::mt19937 rng(3131);
    for (int trial = 0; trial < 60; ++trial) {
      const Scene s = RandomScene(rng, 5, 32 + static_cast<int>(rng() % 170));
      ExpectIdentical(s, -1 + static_cast<int>(rng() % 14), rng);
      if (::testing::Test::HasFailure()) return;
    }
  });
}

// A serpentine needs more iterations than any budget tried here, so every budget cuts it short:
// the count is the budget and far voxels stay unreached or too large, identically in both.
void BudgetCutsSerpentinesShort() {
  std::mt19937 rng(5);
  for (const auto& shape : {std::array<int, 3>{61, 6, 1}, std::array<int, 3>{55, 5, 3}}) {
    Scene seeded{"serpentine", Serpentine(shape[0], shape[1], shape[2]),
                 Filled<unsigned char>(shape[0], shape[1], shape[2], 0)};
    At(seeded.start, shape[0] - 1, 0, 0) = 255;
    for (int nbIt = -1; nbIt <= 12; ++nbIt) {
      F3DTModel<double> dist;
      EXPECT_EQ(reference::GeodesicDistanceRaster(seeded.I, seeded.start, dist, nbIt, "Euclidean"),
                std::max(1, nbIt));
      ExpectIdentical(seeded, nbIt, rng);
    }
  }
}

TEST(TransformEquivalence, BudgetCutsTortuousDomainsShortIdentically) {
  ForEachEngine(BudgetCutsSerpentinesShort);
}

// The entries from one source voxel against the same transforms from a start volume holding only
// that voxel: the oracle is the start-volume transform, already checked against the literal one.
void ExpectSingleSourceIdentical(const Scene& s, std::int64_t source, int nbIt) {
  SCOPED_TRACE(s.label + " source " + std::to_string(source) + " nbIt " + std::to_string(nbIt));
  Mask start = Filled<unsigned char>(s.I.W, s.I.H, s.I.Z, 0);
  start[source] = 255;
  for (const char* choice : kReal) {
    F3DTModel<double> fromStart = Filled(2, 1, 1, 7.0), fromSource = Filled(1, 3, 1, 5.0);
    EXPECT_EQ(GeodesicDistanceRaster(s.I, source, fromSource, nbIt, choice),
              GeodesicDistanceRaster(s.I, start, fromStart, nbIt, choice))
        << choice;
    EXPECT_TRUE(SameMap(fromSource, fromStart))
        << choice << " first difference at " << FirstDifference(fromSource, fromStart);
    EXPECT_EQ(DistanceRaster(s.I.W, s.I.H, s.I.Z, source, fromSource, nbIt, choice),
              DistanceRaster(start, fromStart, nbIt, choice))
        << choice;
    EXPECT_TRUE(SameMap(fromSource, fromStart))
        << "unobstructed " << choice << " first difference at "
        << FirstDifference(fromSource, fromStart);
  }
}

TEST(TransformEquivalence, OneSourceVoxelGivesTheStartVolumesMaps) {
  ForEachEngine([] {
    std::mt19937 rng(1212);
    for (int trial = 0; trial < 200; ++trial) {
      const Scene s = RandomScene(rng, trial % 4 == 0 ? 40 : 16);
      const std::int64_t N = static_cast<std::int64_t>(s.I.Size());
      // Corners, a random voxel (inside the domain or not), and a random budget.
      for (std::int64_t source : {std::int64_t(0), N - 1, std::int64_t(rng() % N)}) {
        ExpectSingleSourceIdentical(s, source, -1 + static_cast<int>(rng() % 14));
      }
      if (::testing::Test::HasFailure()) return;
    }
    // Budgets that cut a serpentine short.
    const Scene cut{"serpentine", Serpentine(55, 5, 3), Filled<unsigned char>(55, 5, 3, 0)};
    for (int nbIt : {1, 3, 10})
      ExpectSingleSourceIdentical(cut, 54, nbIt);
  });
}

TEST(TransformEquivalence, OneSourceVoxelOutsideTheGridIsRejected) {
  const Mask I = Filled<unsigned char>(3, 2, 1, 255);
  F3DTModel<double> dist = Filled(2, 2, 1, 4.0);
  EXPECT_EQ(GeodesicDistanceRaster(I, -1, dist, 10, "Euclidean"), -1);
  EXPECT_EQ(GeodesicDistanceRaster(I, 6, dist, 10, "Euclidean"), -1);
  EXPECT_EQ(DistanceRaster(3, 2, 1, 6, dist, 10, "Euclidean"), -1);
  EXPECT_EQ(Contents(dist), std::vector<double>(4, 4.0));
}

// The baseline engine runs everywhere; AVX2 can be chosen exactly where it is supported, and
// stays the active one then.
TEST(TransformEquivalence, EnginesAreSelectable) {
  using detail::RasterEngine;
  EXPECT_TRUE(detail::RasterEngineSupported(RasterEngine::kBaseline));
  EXPECT_TRUE(detail::UseRasterEngine(RasterEngine::kBaseline));
  EXPECT_EQ(detail::UseRasterEngine(RasterEngine::kAvx2),
            detail::RasterEngineSupported(RasterEngine::kAvx2));
}

}  // namespace
}  // namespace tort
