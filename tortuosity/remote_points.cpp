// The helper side of remotely measured points.
#include "tortuosity/remote_points.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "distance/reference_table.h"
#include "tortuosity/erosion_step.h"
#include "tortuosity/point_executor.h"

namespace tort {

namespace {

// Answers requests to measure single points of the erosion loop from the helper's own phases,
// starting points and tables. Measure turns a request into a PointStepState through StateOf, which
// fetches the phase, the corner table and, for compact maps, the runs, making each on first need
// under one mutex. MeasurePoint then works outside that lock on maps the caller brings.
// MeanMapPart reads those maps afterwards, so it must follow the Measure of the same request
// before the maps are used for another point.
ErosionDistances ErosionDistancesOf(HelperInput& in) {
  if (ErosionDistanceBytes(in.R) == 1) return in.erosionDistance;
  return in.wideErosionDistance;
}

}  // namespace

PointServer::PointServer(HelperInput& input)
    : in_(input),
      radius0_(std::move(input.I)),
      // 0: as many as a loop chooses by itself at most (three, with more than one worker).
      ring_(radius0_, ErosionDistancesOf(input),
            input.radiiInFlight > 0 ? std::max(2, input.radiiInFlight) : 3) {
  MakePhaseBits(radius0_, phase0_, in_.transformThreads);
  runs_.resize(std::size_t(ring_.Slots()));
  // -1 matches no radius, so the first compact request to reach a slot lists its runs.
  runsOf_.assign(std::size_t(ring_.Slots()), -1);
}

const F3DTModel<unsigned char>& PointServer::PhaseOf(int r) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With three slots and five radii made, radii 2 to 4 are kept: radius 1 throws, because its slot
  // now holds radius 4.
  if (r < 0 || r > in_.R || r < ring_.Made() - ring_.Slots()) {
    throw std::logic_error("a point was requested for a radius no longer kept");
  }
  while (ring_.Made() <= r)
    ring_.MakeNext(in_.transformThreads);
  return ring_.Phase(r);
}

// The table is built once and never replaced, so the pointer stays valid after the lock is gone.
// Threads that ask during the build wait for it; a build that throws leaves table_ empty and the
// next request tries again.
const FoldedReferenceTable* PointServer::Table(bool wanted) {
  if (!wanted) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!table_) {
    // The loop that sends the requests checked that the table stands for the transforms.
    FoldedReferenceTable table;
    if (!FoldedCornerReferenceTable(radius0_.GetW(), radius0_.GetH(), radius0_.GetZ(),
                                    in_.iterations, table, in_.transformThreads,
                                    in_.metric.neighbourhood)) {
      throw std::runtime_error("the reference table does not fold");
    }
    table_.emplace(std::move(table));
  }
  return &*table_;
}

PointStepState PointServer::StateOf(const RemoteRequest& request, bool compact) {
  const F3DTModel<unsigned char>& I = PhaseOf(request.r);
  const FoldedReferenceTable* table = Table(request.referenceTable);
  PointStepState state{I,         in_.mask, in_.maskMode,           in_.Index,
                       request.r, in_.R,    request.reuseReference, table};
  state.iterations = in_.iterations;
  state.metric = in_.metric;
  state.transformThreads = in_.transformThreads;
  if (!compact) return state;
  // Locked only here because PhaseOf and Table lock the same mutex themselves, and a std::mutex
  // cannot be locked twice by one thread.
  std::lock_guard<std::mutex> lock(mutex_);
  // The slot's phase stays that of radius r while its requests come (PhaseOf), and so do its
  // runs once listed.
  const std::size_t slot = std::size_t(request.r % ring_.Slots());
  // With three slots, radius 4 finds slot 1 still marked 1 and lists the runs anew; further
  // requests for radius 4 reuse them.
  if (runsOf_[slot] != request.r) {
    MakePhaseRuns(I, runs_[slot], in_.transformThreads);
    runsOf_[slot] = request.r;
  }
  state.phaseRuns = &runs_[slot];
  // The reference domain is the same for every radius, so one listing serves the whole run. A
  // binary request that uses the table goes without it.
  if (in_.maskMode || !request.referenceTable) {
    if (!referenceRuns_) {
      referenceRuns_.emplace();
      if (in_.maskMode) {
        MakePhaseRuns(in_.mask, *referenceRuns_, in_.transformThreads);
      } else {
        WholeBoxRuns(I.GetW(), I.GetH(), I.GetZ(), *referenceRuns_);
      }
    }
    state.referenceRuns = &*referenceRuns_;
  }
  return state;
}

template <typename Maps>
void PointServer::MeasureWith(const RemoteRequest& request, Maps& maps, RemoteReply& reply) {
  const PointStepState state = StateOf(request, std::is_same_v<Maps, CompactPointMaps>);
  const std::size_t n = static_cast<std::size_t>(in_.Index.GetW());
  if (request.i < 0 || std::size_t(request.i) >= n) {
    throw std::logic_error("a point was requested that the run does not have");
  }
  reply.geoRow.assign(n, 0.0);
  reply.euclRow.assign(n, 0.0);
  PointSlices slices;
  // Lends the reply's vectors to `slices`, so their storage is used again from request to request;
  // the swaps after the measurement hand them back.
  std::swap(slices.geodesic, reply.geodesic);
  std::swap(slices.reference, reply.reference);
  reply.status = MeasurePoint(state, request, maps, reply.geoRow, reply.euclRow, slices);
  reply.unconvergedMaps = slices.unconvergedMaps;
  std::swap(slices.geodesic, reply.geodesic);
  std::swap(slices.reference, reply.reference);
}

void PointServer::Measure(const RemoteRequest& request, PointVolumes& volumes, RemoteReply& reply) {
  MeasureWith(request, volumes, reply);
}

void PointServer::Measure(const RemoteRequest& request, CompactPointMaps& maps,
                          RemoteReply& reply) {
  MeasureWith(request, maps, reply);
}

void PointServer::MeanMapPart(const RemoteRequest& request, const PointVolumes& volumes, int k,
                              MeanMapTerms& terms) const {
  const std::int64_t N = static_cast<std::int64_t>(volumes.geodesic_map.Size());
  // Both ends are clamped to N: with N = 1000 and a rangeStep of 400, part 2 is [800, 1000) and
  // part 3 is empty.
  const std::int64_t begin = std::min(N, std::int64_t(k) * request.rangeStep);
  const std::int64_t end = std::min(N, begin + request.rangeStep);
  // Read without the mutex: the Measure of this request has already been through Table, so a
  // wanted table exists by now.
  const FoldedReferenceTable* table = request.referenceTable && table_ ? &*table_ : nullptr;
  CollectMeanMapTerms(volumes.geodesic_map, volumes.reference_map, table, in_.Index[request.i],
                      begin, end, phase0_, terms);
}

void PointServer::MeanMapPart(const RemoteRequest& request, const CompactPointMaps& maps, int k,
                              MeanMapTerms& terms) const {
  // Radius 0, whose runs are still those of its slot: the loop asks for no later radius in that
  // slot before every point of radius 0 has sent its terms.
  const PhaseRuns& phase = runs_[0];
  // Rows times row width is the voxel count of the volume, so part k covers the same voxels here
  // as in the dense form.
  const std::int64_t N = phase.Rows() * phase.W;
  const std::int64_t begin = std::min(N, std::int64_t(k) * request.rangeStep);
  const std::int64_t end = std::min(N, begin + request.rangeStep);
  const FoldedReferenceTable* table = request.referenceTable && table_ ? &*table_ : nullptr;
  const double* reference = in_.maskMode ? maps.reference_map.Data : maps.unobstructed.Data;
  CollectMeanMapTerms(phase, maps.geodesic_map.Data, referenceRuns_ ? &*referenceRuns_ : nullptr,
                      reference, table, in_.Index[request.i], begin, end, terms);
}

}  // namespace tort
