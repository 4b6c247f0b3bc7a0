// The neighbourhoods a distance map can be measured with, as data: each metric's steps in the
// forward raster order, their Euclidean lengths, and the voxels each step crosses.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "containers/voxel_size.h"

namespace tort {

// k3x3x3: the 26 neighbours with the weights the caller names. k5x5x5: every offset of the
// 5 x 5 x 5 cube that is not a multiple of a shorter one, with its Euclidean length.
enum class Metric { k3x3x3, k5x5x5 };

// "3x3x3", "5x5x5": the names the parameter file and Python take, compared exactly.
std::string_view MetricName(Metric metric);
std::optional<Metric> MetricFromName(std::string_view name);

// A metric over voxels of a size. On cubic voxels (of any size) the steps are the unit tables
// above. Otherwise the box of offsets covers the same physical neighbourhood along every axis:
// its reach along axis a is round(R * Largest() / size_a), R = 1 for k3x3x3 and 2 for k5x5x5,
// at most kMaxReach (past it the neighbourhood is cut), and a step's length is its physical
// Euclidean length. Lengths are counted in the smallest edge, so cubic voxels of any size give
// the unit lengths.
struct DistanceMetric {
  Metric neighbourhood = Metric::k3x3x3;
  VoxelSize voxel{};

  DistanceMetric() = default;
  DistanceMetric(Metric m, VoxelSize v = {})  // NOLINT(google-explicit-constructor)
      : neighbourhood(m), voxel(v) {}
  // The 26-neighbour transforms with their weight sets: k3x3x3 on cubic voxels.
  bool TwentySixWeights() const { return neighbourhood == Metric::k3x3x3 && voxel.Cubic(); }
  // A Metric compares as that metric on unit voxels: compare `neighbourhood` when that is meant.
  friend bool operator==(const DistanceMetric&, const DistanceMetric&) = default;
};

// The most offsets a step table reaches along an axis, whatever the ratio of the voxel's edges.
inline constexpr int kMaxReach = 8;

// A step to the voxel (dx, dy, dz) away. It is taken only when every voxel whose interior the
// straight segment between the two voxel centres crosses is in the domain; those voxels, as
// offsets from the step's start, are the first `crossedCount` of `crossed`. A 26-neighbour step
// crosses none (its segment meets the other voxels at edges and corners only).
struct MetricStep {
  // A segment between centres crosses at most |dx| + |dy| + |dz| - 1 voxels, and only two axes
  // of a table reach past 2.
  static constexpr int kMaxCrossed = 2 * kMaxReach + 1;
  int dx = 0, dy = 0, dz = 0;
  double length = 0.0;
  int crossedCount = 0;
  std::array<std::array<int, 3>, kMaxCrossed> crossed{};
};

// The steps from the voxels that precede a voxel in forward raster order (dz < 0, or dz = 0 and
// dy < 0, or dz = dy = 0 and dx < 0), as offsets from the voxel to them; the backward pass takes
// the mirrored ones. 13 steps for k3x3x3 (the half-mask's order), 49 for k5x5x5.
std::span<const MetricStep> ForwardSteps(Metric metric);
// The same over voxels of a size: the unit tables for cubic voxels, otherwise the table of the
// size's box, made at its first use and kept for the process (it depends on the edges' ratios
// alone).
std::span<const MetricStep> ForwardSteps(const DistanceMetric& metric);

// The reach of the metric's box along x, y and z (1 or 2 on cubic voxels).
std::array<int, 3> MetricReach(const DistanceMetric& metric);

// The planes a forward step's crossed voxels lie in, counted back from the step's start, itself
// included: 1 for the 26 neighbours, 2 for 5x5x5 on cubic voxels.
int CrossedPlanes(const DistanceMetric& metric);

// The voxel's edges in its smallest one: the lengths of the steps (1, 0, 0), (0, 1, 0), (0, 0, 1).
std::array<double, 3> EdgesInSmallest(const VoxelSize& voxel);

}  // namespace tort
