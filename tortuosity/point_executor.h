// Where the points of the erosion loop are computed: on a worker of this process, or by another
// process. The loop hands every point to an executor through this one seam, so its order of
// commits, its tables and its mean map do not depend on where a point was computed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tortuosity/compact_point.h"
#include "tortuosity/preview_slice.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {

struct RemotePoints;  // tortuosity/remote_points.h

// A point to compute, with everything its commit will need decided when it is handed out:
// the point, its radius, the preview plane expected, where its reference values come from.
struct PointTask {
  int r = 0;
  int i = 0;
  SlicePlane plane;             // the preview plane expected when the point was handed out
  bool reuseReference = false;  // radius > 0 without the table: no reference transform
  bool referenceTable = false;  // binary mode: reference values from the corner table
  bool referenceSlice = false;  // the reply carries the reference values on `plane` too
  // Radius 0: the mean-map terms follow the reply in `rangeCount` parts of `rangeStep` voxels
  // (the last one shorter), in range order.
  int rangeCount = 0;
  std::int64_t rangeStep = 0;
};

// What a computed point leaves for its commit besides its table rows.
struct PointSlices {
  std::vector<double> geodesic;   // its values on the task's plane, slice element order
  std::vector<double> reference;  // only when the task asks for them
  int unconvergedMaps = 0;        // of its maps, those whose budget ended while still lowering
};

// The per-point path shared by every executor: the point's rows and, for a point that is in,
// its values on the task's plane, from the maps it leaves in `volumes`.
PointStatus MeasurePoint(const PointStepState& state, const PointTask& task, PointVolumes& volumes,
                         std::span<double> geoRow, std::span<double> euclRow, PointSlices& slices);
// The same on compact maps, on the domains of state.phaseRuns and state.referenceRuns: the same
// rows and slice values.
PointStatus MeasurePoint(const PointStepState& state, const PointTask& task, CompactPointMaps& maps,
                         std::span<double> geoRow, std::span<double> euclRow, PointSlices& slices);

// The domains of a state whose radius has its runs.
inline CompactDomains DomainsOf(const PointStepState& state) {
  return CompactDomains{*state.phaseRuns, state.referenceRuns};
}

class PointExecutor {
 public:
  virtual ~PointExecutor() = default;
  // Point task.i of radius state.r: writes its rows of the two tables and its slice values.
  virtual PointStatus Compute(const PointStepState& state, const PointTask& task,
                              std::span<double> geoRow, std::span<double> euclRow,
                              PointSlices& slices) = 0;
  // Radius 0, the point just computed and in: adds its terms on the voxels [begin, end), part k
  // of the mean map, once the points before it have added theirs.
  virtual void AddToMeanMap(const PointStepState& state, const PointTask& task, int k,
                            std::int64_t begin, std::int64_t end, const PhaseBits& phase0,
                            double* mean, VisitCounts& visits) = 0;
  // Gives back what the executor keeps from point to point.
  virtual void Release() {}
};

// A worker of this process, with maps of its own: compact ones on the runs of the state's
// radius, dense ones for a state without runs.
std::unique_ptr<PointExecutor> LocalPointExecutor();

// Slot `slot` of the other processes' points.
std::unique_ptr<PointExecutor> RemotePointExecutor(const RemotePoints& remote, int slot);

}  // namespace tort
