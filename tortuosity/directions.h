// Tortuosity along an axis, face to face: one geodesic transform from every phase voxel of the
// input's first plane across the axis, read at the last plane and at every plane between.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/image.h"
#include "distance/metric.h"

namespace tort {

// Every face-to-face transform takes this weight set; its unobstructed distance from a plane is
// the number of planes crossed times their spacing (the axis's voxel edge in the smallest one),
// so distance / (k times the spacing) is a tortuosity at plane k.
inline constexpr std::string_view kDirectionTransformChoice = "Euclidean";

// A set of the axes: bit 0 x, bit 1 y, bit 2 z.
using AxisSet = std::bitset<3>;

// The axes a run measures, and where the crop box sits in the input: the faces are the input's.
struct DirectionFaces {
  std::vector<int> axes;      // 0 x, 1 y, 2 z, increasing, each once
  int planes[3] = {0, 0, 0};  // N_a: the input's W, H, Z
  int offset[3] = {0, 0, 0};  // the crop box's corner in the input
};

// The axes named by `text` ("x", "yz", "xyz", any order, repeats allowed), increasing; none for
// an empty text, and nullopt when a character is not one of x, y, z.
std::optional<std::vector<int>> ParseDirections(std::string_view text);
// "x", "y" or "z".
char AxisName(int axis);

enum class DirectionStatus {
  kPercolates,  // some outlet voxel is reached from the inlet
  kBlocked,     // inlet and outlet, but no path between them
  kNoInlet,     // no phase voxel on the first plane (off the crop box or the mask)
  kNoOutlet,    // no phase voxel on the last plane
  kClosed,      // the axis stopped percolating at an earlier radius: not measured again
};

// "percolates", "blocked", "no inlet", "no outlet", "closed".
std::string_view DirectionStatusName(DirectionStatus status);

// One axis at one radius. Tortuosities are 0 where nothing was reached.
struct DirectionResult {
  int r = 0;
  int axis = 0;
  int planes = 0;  // N_a
  DirectionStatus status = DirectionStatus::kClosed;
  std::int64_t inletVoxels = 0;
  std::int64_t outletVoxels = 0;
  std::int64_t outletReached = 0;
  double reachedFraction = 0.0;  // outletReached / outletVoxels; 0 without outlet
  // Over the reached outlet voxels, distance / (N_a - 1), both in the smallest voxel edge.
  double meanTortuosity = 0.0;
  double minTortuosity = 0.0;
  // Planes k = 1 .. N_a - 1 (element k - 1): the mean over the plane's reached phase voxels of
  // distance / k (plane spacings), and how many were reached. Empty when no transform ran.
  std::vector<double> profile;
  std::vector<std::int64_t> profileReached;
  // Whether the transform's last iteration lowered nothing; none when no transform ran.
  std::optional<bool> converged;
  bool Percolates() const { return status == DirectionStatus::kPercolates; }
};

// The volumes of one transform, kept from use to use: a first write to 150 MB of fresh pages
// costs more than the sums over them. `start` is all 0 between uses (each use marks and clears
// its inlet plane only).
struct DirectionScratch {
  F3DTModel<unsigned char> start;
  F3DTModel<double> dist;
};

// The result of `axis` at radius r on `phase` (255 = phase, the crop box), with the transform
// budget `nbIt` on up to `threads` threads; the same for every thread count. The domain is the
// phase: in mask mode it lies inside the mask already. The map's steps are those of `metric`.
DirectionResult MeasureDirection(const F3DTModel<unsigned char>& phase, const DirectionFaces& faces,
                                 int axis, int r, int nbIt, int threads, DirectionScratch& scratch,
                                 const DistanceMetric& metric = {});
// The same with volumes of its own.
DirectionResult MeasureDirection(const F3DTModel<unsigned char>& phase, const DirectionFaces& faces,
                                 int axis, int r, int nbIt, int threads,
                                 const DistanceMetric& metric = {});

// What an axis closed at an earlier radius reports, without any work.
DirectionResult ClosedDirection(const DirectionFaces& faces, int axis, int r);

}  // namespace tort
