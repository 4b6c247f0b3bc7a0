// The neighbourhoods a distance map can be measured with, as data: each metric's steps in the
// forward raster order, their Euclidean lengths, and the voxels each step crosses.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace tort {

// k3x3x3: the 26 neighbours with the weights the caller names. k5x5x5: every offset of the
// 5 x 5 x 5 cube that is not a multiple of a shorter one, with its Euclidean length.
enum class Metric { k3x3x3, k5x5x5 };

// "3x3x3", "5x5x5": the names the parameter file and Python take, compared exactly.
std::string_view MetricName(Metric metric);
std::optional<Metric> MetricFromName(std::string_view name);

// A step to the voxel (dx, dy, dz) away. It is taken only when every voxel whose interior the
// straight segment between the two voxel centres crosses is in the domain; those voxels, as
// offsets from the step's start, are the first `crossedCount` of `crossed`. A 26-neighbour step
// crosses none (its segment meets the other voxels at edges and corners only).
struct MetricStep {
  static constexpr int kMaxCrossed = 4;
  int dx = 0, dy = 0, dz = 0;
  double length = 0.0;
  int crossedCount = 0;
  std::array<std::array<int, 3>, kMaxCrossed> crossed{};
};

// The steps from the voxels that precede a voxel in forward raster order (dz < 0, or dz = 0 and
// dy < 0, or dz = dy = 0 and dx < 0), as offsets from the voxel to them; the backward pass takes
// the mirrored ones. 13 steps for k3x3x3 (the half-mask's order), 49 for k5x5x5.
std::span<const MetricStep> ForwardSteps(Metric metric);

}  // namespace tort
