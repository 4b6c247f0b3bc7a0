// Face-to-face tortuosity of one axis: inlet and outlet faces of the input, one multi-source
// geodesic transform, and its values read plane by plane.
#include "tortuosity/directions.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "distance/geodesic.h"

namespace tort {

namespace {

// The box's extent across `axis`, which bounds plane indices in box coordinates; W, H and Z belong
// to the crop box, not the input.
int BoxPlanes(const F3DTModel<unsigned char>& phase, int axis) {
  return axis == 0 ? phase.W : axis == 1 ? phase.H : phase.Z;
}

// Calls visit(v, b) for every voxel v of plane b (box coordinates) across `axis`, in increasing
// linear index.
template <typename Visit>
void ForEachInPlane(const F3DTModel<unsigned char>& phase, int axis, int b, Visit visit) {
  // Widened to 64 bits so that the products forming a linear index do not overflow int on large
  // boxes.
  const std::int64_t W = phase.W, H = phase.H, Z = phase.Z;
  // A plane across x is one voxel per row: with W = 4 and b = 1 the visits are 1, 5, 9 and so on.
  if (axis == 0) {
    for (std::int64_t row = 0; row < H * Z; ++row)
      visit(row * W + b);
  } else if (axis == 1) {
    // A plane across y is one row per z: with W = 4, H = 3 and b = 2 the visits are 8 to 11, then
    // 20 to 23.
    for (std::int64_t z = 0; z < Z; ++z)
      for (std::int64_t x = 0; x < W; ++x)
        visit((z * H + b) * W + x);
  } else {
    const std::int64_t begin = b * W * H;
    for (std::int64_t v = begin; v < begin + W * H; ++v)
      visit(v);
  }
}

std::int64_t PhaseInPlane(const F3DTModel<unsigned char>& phase, int axis, int b) {
  std::int64_t count = 0;
  ForEachInPlane(phase, axis, b, [&](std::int64_t v) { count += phase.Data[v] != 0; });
  return count;
}

}  // namespace

std::optional<std::vector<int>> ParseDirections(std::string_view text) {
  bool wanted[3] = {false, false, false};
  for (const char c : text) {
    // This check also keeps the index c - 'x' within 0 to 2.
    if (c < 'x' || c > 'z') return std::nullopt;
    wanted[c - 'x'] = true;
  }
  std::vector<int> axes;
  // Reading the flags in axis order sorts the result and drops repeats: "zxz" gives {0, 2}.
  for (int a = 0; a < 3; ++a)
    if (wanted[a]) axes.push_back(a);
  return axes;
}

char AxisName(int axis) {
  return static_cast<char>('x' + axis);
}

std::string_view DirectionStatusName(DirectionStatus status) {
  switch (status) {
    case DirectionStatus::kPercolates:
      return "percolates";
    case DirectionStatus::kBlocked:
      return "blocked";
    case DirectionStatus::kNoInlet:
      return "no inlet";
    case DirectionStatus::kNoOutlet:
      return "no outlet";
    case DirectionStatus::kClosed:
      break;
  }
  return "closed";
}

// MeasureDirection starts from this result too, so each of its returns must set its own status
// first.
DirectionResult ClosedDirection(const DirectionFaces& faces, int axis, int r) {
  DirectionResult result;
  result.r = r;
  result.axis = axis;
  result.planes = faces.planes[axis];
  result.status = DirectionStatus::kClosed;
  return result;
}

DirectionResult MeasureDirection(const F3DTModel<unsigned char>& phase, const DirectionFaces& faces,
                                 int axis, int r, int nbIt, int threads,
                                 const DistanceMetric& metric) {
  DirectionScratch scratch;
  return MeasureDirection(phase, faces, axis, r, nbIt, threads, scratch, metric);
}

DirectionResult MeasureDirection(const F3DTModel<unsigned char>& phase, const DirectionFaces& faces,
                                 int axis, int r, int nbIt, int threads, DirectionScratch& scratch,
                                 const DistanceMetric& metric) {
  DirectionResult result = ClosedDirection(faces, axis, r);
  const int N = faces.planes[axis];
  const int offset = faces.offset[axis];
  const int boxPlanes = BoxPlanes(phase, axis);
  // The input's faces in box coordinates; a face outside the box holds no phase voxel.
  const int inlet = -offset;
  // With N = 100, an offset of 10 and 80 box planes, the faces fall at -10 and 89, both outside 0
  // to 79. Such planes must not be visited, as their indices would leave the volume.
  const int outlet = N - 1 - offset;
  const bool inletInBox = inlet >= 0 && inlet < boxPlanes;
  const bool outletInBox = outlet >= 0 && outlet < boxPlanes;
  result.inletVoxels = inletInBox ? PhaseInPlane(phase, axis, inlet) : 0;
  result.outletVoxels = outletInBox ? PhaseInPlane(phase, axis, outlet) : 0;
  // Returning before the transform leaves the profile empty and `converged` unset. A missing
  // outlet does not return here, because the planes in between can still be profiled.
  if (result.inletVoxels == 0) {
    result.status = DirectionStatus::kNoInlet;
    return result;
  }

  F3DTModel<unsigned char>& start = scratch.start;
  // Only a change of shape clears the whole volume; otherwise the code relies on the previous use
  // having cleared its inlet plane.
  if (start.W != phase.W || start.H != phase.H || start.Z != phase.Z) {
    Resize(start, phase.W, phase.H, phase.Z);
    std::fill_n(start.Data, start.Size(), static_cast<unsigned char>(0));
  }
  // Copying the phase values makes sources of the plane's phase voxels alone.
  ForEachInPlane(phase, axis, inlet, [&](std::int64_t v) { start.Data[v] = phase.Data[v]; });
  F3DTModel<double>& dist = scratch.dist;
  result.converged =
      GeodesicDistanceRaster(phase, start, dist, nbIt, kDirectionTransformChoice, threads, metric)
          .converged;
  // Restores the all-zero state that the next use with this scratch expects, on whichever axis it
  // runs.
  ForEachInPlane(phase, axis, inlet, [&](std::int64_t v) { start.Data[v] = 0; });

  // Unreached voxels hold 0, as the sources do; only the sources lie in plane 0. Plane k lies
  // k voxel edges along the axis from the inlet, counted in the smallest edge as the map is.
  const double edge = EdgesInSmallest(metric.voxel)[static_cast<std::size_t>(axis)];
  std::vector<double> sums(static_cast<std::size_t>(std::max(N - 1, 0)), 0.0);
  result.profileReached.assign(sums.size(), 0);
  const std::int64_t W = phase.W, H = phase.H, Z = phase.Z;
  const unsigned char* p = phase.Data;
  const double* d = dist.Data;
  for (std::int64_t z = 0; z < Z; ++z) {
    for (std::int64_t y = 0; y < H; ++y) {
      const std::int64_t row = (z * H + y) * W;
      for (std::int64_t x = 0; x < W; ++x) {
        const std::int64_t v = row + x;
        // Besides unreached voxels this skips the sources at k = 0, whose element k - 1 would lie
        // before the arrays.
        if (p[v] == 0 || d[v] == 0.0) continue;
        const std::int64_t k = (axis == 0 ? x : axis == 1 ? y : z) + offset;
        // With an edge of 2, a distance of 7.5 at plane 3 adds 7.5 / 6 = 1.25.
        sums[std::size_t(k - 1)] += d[v] / (double(k) * edge);
        ++result.profileReached[std::size_t(k - 1)];
      }
    }
  }
  result.profile.resize(sums.size());
  for (std::size_t k = 0; k < sums.size(); ++k) {
    const std::int64_t count = result.profileReached[k];
    // A plane nobody reached reports 0 instead of dividing by zero.
    result.profile[k] = count > 0 ? sums[k] / double(count) : 0.0;
  }

  if (result.outletVoxels == 0) {
    result.status = DirectionStatus::kNoOutlet;
    return result;
  }
  // Infinity never reaches the result: `low` is stored only after at least one outlet voxel was
  // reached.
  double low = std::numeric_limits<double>::infinity();
  ForEachInPlane(phase, axis, outlet, [&](std::int64_t v) {
    if (p[v] == 0 || d[v] == 0.0) return;
    ++result.outletReached;
    low = std::min(low, d[v] / (double(N - 1) * edge));
  });
  result.reachedFraction = double(result.outletReached) / double(result.outletVoxels);
  // An input of one plane ends here too: its outlet voxels are the sources at distance 0, so none
  // count as reached and the empty profile is not read below.
  if (result.outletReached == 0) {
    result.status = DirectionStatus::kBlocked;
    return result;
  }
  result.status = DirectionStatus::kPercolates;
  // The last profile element is plane N - 1, the outlet, so its mean covers the same voxels as
  // outletReached.
  result.meanTortuosity = result.profile.back();
  result.minTortuosity = low;
  return result;
}

}  // namespace tort
