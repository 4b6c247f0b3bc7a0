// The two executors of the loop's points: a local worker and a slot of another process.
#include "tortuosity/point_executor.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>

#include "containers/parallel_parts.h"
#include "tortuosity/preview_slice.h"
#include "tortuosity/remote_points.h"

namespace tort {

// The rows are filled by ComputePoint and the slices are read afterwards from the maps it leaves
// in `volumes`, so those maps must stay untouched until any later use of the same point, such as
// its mean-map terms.
PointStatus MeasurePoint(const PointStepState& state, const PointTask& task, PointVolumes& volumes,
                         std::span<double> geoRow, std::span<double> euclRow, PointSlices& slices) {
  // Later radii need the reference map only when a kept slice is missing.
  if (task.reuseReference && volumes.reference_map.Size() > 1) Release(volumes.reference_map);
  const PointStatus status = ComputePoint(state, task.i, volumes, geoRow, euclRow);
  // Set before the status is looked at, so a point that is not in still reports its count.
  slices.unconvergedMaps = volumes.unconvergedMaps;
  // Emptied ahead of the early return: `slices` may be reused from point to point, and a point
  // that is not in must not hand on an earlier point's values.
  slices.geodesic.clear();
  slices.reference.clear();
  if (status != PointStatus::kIn) return status;
  SliceValues(volumes.geodesic_map, task.plane, slices.geodesic);
  if (task.referenceSlice) SliceValues(volumes.reference_map, task.plane, slices.reference);
  return status;
}

PointStatus MeasurePoint(const PointStepState& state, const PointTask& task, CompactPointMaps& maps,
                         std::span<double> geoRow, std::span<double> euclRow, PointSlices& slices) {
  // Later radii need the reference map only when a kept slice is missing.
  if (task.reuseReference) {
    // One element is left, so the size test fails at the next point and the shrinking is not
    // repeated unless the map has grown again.
    if (maps.reference_map.Size() > 1) Resize(maps.reference_map, 1);
    if (maps.unobstructed.Size() > 1) Release(maps.unobstructed);
  }
  // DomainsOf dereferences state.phaseRuns, so this overload needs a state with runs;
  // LocalExecutor::Compute tests for that before choosing it.
  const CompactDomains domains = DomainsOf(state);
  const PointStatus status = ComputePoint(state, domains, task.i, maps, geoRow, euclRow);
  slices.unconvergedMaps = maps.unconvergedMaps;
  slices.geodesic.clear();
  slices.reference.clear();
  if (status != PointStatus::kIn) return status;
  // The geodesic values lie on the phase's runs and the reference values on the mask's, so each
  // slice is read through its own domain.
  SliceValues(domains.phase, maps.geodesic_map.Data, task.plane, slices.geodesic);
  if (task.referenceSlice) {
    SliceValues(*domains.mask, ReferenceValues(state, maps), task.plane, slices.reference);
  }
  return status;
}

namespace {

// Compute leaves the point's maps in the members and AddToMeanMap reads them back, so no other
// point may be computed on the same executor in between. Both choose dense or compact maps by the
// same test on state.phaseRuns.
class LocalExecutor : public PointExecutor {
 public:
  PointStatus Compute(const PointStepState& state, const PointTask& task, std::span<double> geoRow,
                      std::span<double> euclRow, PointSlices& slices) override {
    if (state.phaseRuns == nullptr)
      return MeasurePoint(state, task, volumes_, geoRow, euclRow, slices);
    return MeasurePoint(state, task, maps_, geoRow, euclRow, slices);
  }
  void AddToMeanMap(const PointStepState& state, const PointTask& task, int, std::int64_t begin,
                    std::int64_t end, const PhaseBits& phase0, double* mean,
                    VisitCounts& visits) override {
    const std::int64_t s = state.Index[task.i];
    // The point's transform threads share its range: each voxel gets this point's term once,
    // so the sums are those of one thread.
    ForEachPart(end - begin, state.transformThreads, state.voxelsPerThread,
                [&](std::int64_t from, std::int64_t to, int) {
                  // The counter type is resolved once per part, outside the voxel loop.
                  std::visit(
                      [&](auto& counts) {
                        if (state.phaseRuns == nullptr) {
                          // Parts are counted from the start of the range: with begin = 1000, a
                          // part from 200 to 400 covers voxels 1200 to 1400.
                          AccumulateMeanMap(volumes_.geodesic_map, volumes_.reference_map,
                                            state.referenceTable, s, begin + from, begin + to,
                                            phase0, mean, counts.data());
                        } else {
                          // Radius 0: the elements of its phase's runs are those of the mean map.
                          AccumulateMeanMap(*state.phaseRuns, maps_.geodesic_map.Data,
                                            state.referenceRuns, ReferenceValues(state, maps_),
                                            state.referenceTable, s, begin + from, begin + to, mean,
                                            counts.data());
                        }
                      },
                      visits);
                });
  }
  // Frees both kinds of map, as one executor can serve states with runs and without. The last
  // point's mean-map terms must have been added before.
  void Release() override {
    ReleasePointVolumes(volumes_);
    ReleaseCompactPointMaps(maps_);
  }

 private:
  PointVolumes volumes_;
  CompactPointMaps maps_;
};

class RemoteExecutor : public PointExecutor {
 public:
  RemoteExecutor(const RemotePoints& remote, int slot) : remote_(remote), slot_(slot) {}

  PointStatus Compute(const PointStepState&, const PointTask& task, std::span<double> geoRow,
                      std::span<double> euclRow, PointSlices& slices) override {
    remote_.point(slot_, task, reply_);
    // Checked before copying: a reply of 500 values would run 100 past the end of a row of 400,
    // and a shorter one would leave old cells in place.
    if (reply_.geoRow.size() != geoRow.size() || reply_.euclRow.size() != euclRow.size()) {
      throw std::runtime_error("the table rows of a remote point do not fit the run");
    }
    std::copy(reply_.geoRow.begin(), reply_.geoRow.end(), geoRow.begin());
    std::copy(reply_.euclRow.begin(), reply_.euclRow.end(), euclRow.begin());
    // Swapping avoids a copy and leaves the caller's old buffers in `reply_`, which no longer
    // holds this point's slices.
    std::swap(slices.geodesic, reply_.geodesic);
    std::swap(slices.reference, reply_.reference);
    slices.unconvergedMaps = reply_.unconvergedMaps;
    return reply_.status;
  }
  void AddToMeanMap(const PointStepState&, const PointTask&, int k, std::int64_t begin,
                    std::int64_t end, const PhaseBits& phase0, double* mean,
                    VisitCounts& visits) override {
    // The voxel count tells how many terms to expect, and AddMeanMapTerms places them by the same
    // `phase0`, so both sides must agree on the phase.
    remote_.meanMapPart(slot_, k, PhaseVoxelsIn(phase0, begin, end), terms_);
    const bool added = std::visit(
        [&](auto& counts) {
          return AddMeanMapTerms(terms_, phase0, begin, end, mean, counts.data());
        },
        visits);
    if (!added)
      throw std::runtime_error("the mean-map terms of a remote point do not fit its range");
  }

 private:
  // Held by reference, so it must outlive the executor.
  const RemotePoints& remote_;
  int slot_;
  RemoteReply reply_;
  MeanMapTerms terms_;
};

}  // namespace

std::unique_ptr<PointExecutor> LocalPointExecutor() {
  return std::make_unique<LocalExecutor>();
}

std::unique_ptr<PointExecutor> RemotePointExecutor(const RemotePoints& remote, int slot) {
  return std::make_unique<RemoteExecutor>(remote, slot);
}

}  // namespace tort
