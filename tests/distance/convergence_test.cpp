// Whether a transform's budget ended while an iteration still lowered a value: every entry point
// (dense from a start volume, from one voxel, compact, unobstructed) against the literal oracle,
// whose count with one more iteration says whether the last one allowed lowered anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "distance/chamfer.h"
#include "distance/compact_map.h"
#include "distance/geodesic.h"
#include "distance/phase_runs.h"
#include "tests/distance/reference_transforms.h"
#include "tests/distance/transform_set.h"

namespace tort {
namespace {

using testing_support::Filled;
using testing_support::Mask;
using testing_support::Serpentine;

constexpr int kBudgets[] = {1, 2, 3, 4, 6, 10, kUntilConverged};
constexpr int kThreadCounts[] = {1, 3, 8};
const char* const kChoices[] = {"Euclidean", "EuclideanApprox"};

struct Scene {
  std::string label;
  Mask I;
  std::int64_t source = 0;  // a phase voxel
};

std::vector<Scene> Scenes() {
  std::vector<Scene> scenes;
  scenes.push_back({"serpentine 2-D", Serpentine(15, 6, 1), 0});
  scenes.push_back({"serpentine 3-D", Serpentine(9, 5, 4), 0});
  std::mt19937 rng(31);
  for (int k = 0; k < 4; ++k) {
    Mask I = Filled<unsigned char>(11, 9, 7, 0);
    std::bernoulli_distribution phase(0.55 + 0.1 * k);
    for (std::size_t v = 0; v < I.Size(); ++v)
      I[v] = phase(rng) ? 255 : 0;
    I[0] = 255;
    scenes.push_back({"random " + std::to_string(k), std::move(I), 0});
  }
  return scenes;
}

// The oracle's answer: with budget nbIt + 1 the literal passes stop within nbIt iterations
// exactly when iteration nbIt (or one before it) lowered nothing.
bool OracleConverged(const Mask& I, std::int64_t source, int nbIt, const char* choice) {
  Mask start = Filled<unsigned char>(I.W, I.H, I.Z, 0);
  start[static_cast<std::size_t>(source)] = 255;
  F3DTModel<double> dist;
  const int budget = nbIt == kUntilConverged ? nbIt : nbIt + 1;
  return reference::GeodesicDistanceRaster(I, start, dist, budget, choice) <= nbIt;
}

TEST(TransformConvergence, EveryEntryPointSaysWhetherItsLastIterationLowered) {
  for (const Scene& scene : Scenes()) {
    SCOPED_TRACE(scene.label);
    PhaseRuns runs;
    MakePhaseRuns(scene.I, runs);
    Mask start = Filled<unsigned char>(scene.I.W, scene.I.H, scene.I.Z, 0);
    start[static_cast<std::size_t>(scene.source)] = 255;
    for (const char* choice : kChoices) {
      for (int nbIt : kBudgets) {
        SCOPED_TRACE(std::string(choice) + " budget " + std::to_string(nbIt));
        const bool expected = OracleConverged(scene.I, scene.source, nbIt, choice);
        for (int threads : kThreadCounts) {
          SCOPED_TRACE(threads);
          F3DTModel<double> dense;
          FDTModel<double> compact;
          const TransformCount fromStart =
              GeodesicDistanceRaster(scene.I, start, dense, nbIt, choice, threads);
          const TransformCount fromSource =
              GeodesicDistanceRaster(scene.I, scene.source, dense, nbIt, choice, threads);
          const TransformCount onPhase =
              GeodesicDistanceRaster(runs, scene.source, compact, nbIt, choice, threads);
          EXPECT_EQ(fromStart.converged, expected);
          EXPECT_EQ(fromSource.converged, expected);
          EXPECT_EQ(onPhase.converged, expected);
          EXPECT_EQ(fromStart.iterations, fromSource.iterations);
          EXPECT_EQ(onPhase.iterations, fromSource.iterations);
        }
      }
    }
  }
}

TEST(TransformConvergence, UnobstructedMapsConvergeAfterOneIterationThatLowers) {
  // From any voxel of a box the forward and backward passes reach every voxel at once: the
  // first iteration lowers, the second confirms.
  F3DTModel<double> dist;
  Mask box = Filled<unsigned char>(6, 5, 4, 0);
  box[37] = 255;
  for (const char* choice : kChoices) {
    SCOPED_TRACE(choice);
    const TransformCount one = DistanceRaster(6, 5, 4, 37, dist, 1, choice, 2);
    EXPECT_EQ(one.iterations, 1);
    EXPECT_FALSE(one.converged);
    const TransformCount two = DistanceRaster(6, 5, 4, 37, dist, 2, choice, 2);
    EXPECT_EQ(two.iterations, 2);
    EXPECT_TRUE(two.converged);
    EXPECT_TRUE(DistanceRaster(box, dist, 2, choice, 3).converged);
    EXPECT_FALSE(DistanceRaster(box, dist, 1, choice, 3).converged);
  }
}

TEST(TransformConvergence, RefusedArgumentsNeverConverge) {
  F3DTModel<double> dist;
  const Mask I = Filled<unsigned char>(3, 3, 1, 255);
  const TransformCount refused = GeodesicDistanceRaster(I, 4, dist, 5, "294150", 1);
  EXPECT_EQ(refused.iterations, 0);
  EXPECT_FALSE(refused.converged);
  const TransformCount outside = GeodesicDistanceRaster(I, 9, dist, 5, "Euclidean", 1);
  EXPECT_EQ(outside.iterations, -1);
  EXPECT_FALSE(outside.converged);
}

}  // namespace
}  // namespace tort
