// The row visit built for the cubic 5x5x5 table against the plain visit over any step table: the
// same maps and counts bit for bit, on seeded random domains, sources, budgets and thread counts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "distance/chamfer.h"
#include "distance/metric.h"
#include "distance/phase_runs.h"
#include "distance/wide_raster.h"
#include "distance/wide_raster_cube5.h"
#include "tests/distance/transform_set.h"

namespace tort {
namespace {

using detail::WideKernel;
using testing_support::Filled;
using testing_support::Mask;

// Makes later transforms use `kernel` while in scope, then the best one again.
struct KernelInUse {
  explicit KernelInUse(WideKernel kernel) : granted(detail::UseWideKernel(kernel)) {}
  ~KernelInUse() {
    detail::UseWideKernel(WideKernel::kCubeFiveAvx2) ||
        detail::UseWideKernel(WideKernel::kCubeFive);
  }
  bool granted;
};

TEST(CubeFiveKernel, AppliesToTheCubicTableOnly) {
  EXPECT_TRUE(detail::IsCubeFiveTable(ForwardSteps(Metric::k5x5x5)));
  EXPECT_FALSE(detail::IsCubeFiveTable(ForwardSteps(Metric::k3x3x3)));
  const auto cube = ForwardSteps(Metric::k5x5x5);
  std::vector<MetricStep> changed(cube.begin(), cube.end());
  changed.back().length += 1e-9;  // another voxel size would stretch a step
  EXPECT_FALSE(detail::IsCubeFiveTable(changed));
  changed.assign(cube.begin(), cube.end());
  for (MetricStep& s : changed) {
    if (s.crossedCount == 2) {
      s.crossedCount = 1;  // a step that crosses one voxel fewer
      break;
    }
  }
  EXPECT_FALSE(detail::IsCubeFiveTable(changed));
  changed.assign(cube.begin(), cube.end());
  changed.pop_back();
  EXPECT_FALSE(detail::IsCubeFiveTable(changed));
}

// A map and its count under one kernel.
struct MapRun {
  std::vector<double> dist;
  TransformCount count;
};

bool Same(const MapRun& a, const MapRun& b) {
  return a.count.iterations == b.count.iterations && a.count.converged == b.count.converged &&
         a.dist.size() == b.dist.size() &&
         std::memcmp(a.dist.data(), b.dist.data(), a.dist.size() * sizeof(double)) == 0;
}

struct Shape {
  int W, H, Z;
};
// Rows shorter than a block of four and than the interior, rows that end inside a block and
// past a 64-column word of the masks, flat and thin boxes.
constexpr Shape kShapes[] = {{3, 7, 6},  {6, 5, 5},  {9, 8, 7},   {13, 11, 10},
                             {70, 6, 5}, {33, 3, 9}, {20, 20, 2}, {1, 9, 9}};

TEST(CubeFiveKernel, SameMapsAsThePlainVisit) {
  std::mt19937 rng(51);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<WideKernel> fast{WideKernel::kCubeFive};
  if (KernelInUse(WideKernel::kCubeFiveAvx2).granted) fast.push_back(WideKernel::kCubeFiveAvx2);
  for (const Shape& sh : kShapes) {
    for (int trial = 0; trial < 3; ++trial) {
      const std::int64_t N = std::int64_t(sh.W) * sh.H * sh.Z;
      // Pores as likely as 0.45 to 0.95, so that some blocks hold no domain voxel and some
      // cross only open voxels.
      const double open = 0.45 + 0.5 * unit(rng);
      Mask domain = Filled<unsigned char>(sh.W, sh.H, sh.Z, 0),
           start = Filled<unsigned char>(sh.W, sh.H, sh.Z, 0);
      for (std::int64_t i = 0; i < N; ++i)
        domain[static_cast<std::size_t>(i)] = unit(rng) < open ? 255 : 0;
      std::uniform_int_distribution<std::int64_t> pick(0, N - 1);
      for (int k = 0, sources = 1 + trial; k < sources; ++k)  // some may sit off the domain
        start[static_cast<std::size_t>(pick(rng))] = 255;
      const std::int64_t source = pick(rng);
      PhaseRuns runs;
      MakePhaseRuns(domain, runs);
      std::int64_t phaseSource = -1;
      for (std::int64_t i = 0; i < N && phaseSource < 0; ++i)
        if (domain[static_cast<std::size_t>((source + i) % N)] != 0) phaseSource = (source + i) % N;
      for (int nbIt : {1, 2, 3, kUntilConverged}) {
        for (int threads : {1, 3}) {
          SCOPED_TRACE(std::to_string(sh.W) + "x" + std::to_string(sh.H) + "x" +
                       std::to_string(sh.Z) + " #" + std::to_string(trial) + " nbIt " +
                       std::to_string(nbIt) + " threads " + std::to_string(threads));
          // The geodesic map from the start volume, the open grid's map from one voxel, and
          // the compact map in the phase from a phase voxel.
          auto all = [&] {
            std::vector<MapRun> out(3);
            for (MapRun& r : out)
              r.dist.assign(static_cast<std::size_t>(N), -1.0);
            out[0].count = detail::MetricRaster(domain.Data, start.Data, -1, sh.W, sh.H, sh.Z,
                                                out[0].dist.data(), nbIt, Metric::k5x5x5, threads);
            out[1].count = detail::MetricRaster(nullptr, nullptr, source, sh.W, sh.H, sh.Z,
                                                out[1].dist.data(), nbIt, Metric::k5x5x5, threads);
            if (phaseSource >= 0) {
              out[2].dist.resize(static_cast<std::size_t>(runs.Voxels()));
              out[2].count = detail::MetricRasterCompact(runs, phaseSource, out[2].dist.data(),
                                                         nbIt, Metric::k5x5x5, threads);
            }
            return out;
          };
          std::vector<MapRun> plain;
          {
            const KernelInUse use(WideKernel::kPlain);
            plain = all();
          }
          for (WideKernel kernel : fast) {
            SCOPED_TRACE(kernel == WideKernel::kCubeFiveAvx2 ? "AVX2 build" : "baseline build");
            const KernelInUse use(kernel);
            ASSERT_TRUE(use.granted);
            const std::vector<MapRun> got = all();
            EXPECT_TRUE(Same(got[0], plain[0])) << "geodesic from the start volume";
            EXPECT_TRUE(Same(got[1], plain[1])) << "open grid from one voxel";
            EXPECT_TRUE(Same(got[2], plain[2])) << "compact map in the phase";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tort
