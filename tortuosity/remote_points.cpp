// The helper side of remotely measured points.
#include "tortuosity/remote_points.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "distance/reference_table.h"
#include "tortuosity/erosion_step.h"

namespace tort {

PointServer::PointServer(HelperInput& input) : in_(input) {
  // 0: as many as a loop chooses by itself at most (three, with more than one worker).
  const int ring = in_.radiiInFlight > 0 ? std::max(2, in_.radiiInFlight) : 3;
  ring_.resize(static_cast<std::size_t>(ring));
  std::swap(ring_[0], in_.I);
  made_ = 1;
  MakePhaseBits(ring_[0], phase0_);
}

const F3DTModel<unsigned char>& PointServer::PhaseOf(int r) {
  const int K = static_cast<int>(ring_.size());
  std::lock_guard<std::mutex> lock(mutex_);
  if (r < 0 || r > in_.R || r < made_ - K) {
    throw std::logic_error("a point was requested for a radius no longer kept");
  }
  // The steps run in order of the radius, each from the phase of the radius before it.
  for (; made_ <= r; ++made_) {
    const F3DTModel<unsigned char>& before = ring_[std::size_t((made_ - 1) % K)];
    F3DTModel<unsigned char>& next = ring_[std::size_t(made_ % K)];
    Resize(next, before.GetW(), before.GetH(), before.GetZ());
    std::copy_n(before.Data, before.Size(), next.Data);
    if (in_.R < 255) {
      ErosionStep(next, in_.erosionDistance);
    } else {
      ErosionStep(next, in_.wideErosionDistance);
    }
  }
  return ring_[std::size_t(r % K)];
}

const FoldedReferenceTable* PointServer::Table(bool wanted) {
  if (!wanted) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!table_) {
    // The loop that sends the requests checked that the table stands for the transforms.
    FoldedReferenceTable table;
    if (!FoldedCornerReferenceTable(ring_[0].GetW(), ring_[0].GetH(), ring_[0].GetZ(),
                                    in_.iterations, table, in_.transformThreads)) {
      throw std::runtime_error("the reference table does not fold");
    }
    table_.emplace(std::move(table));
  }
  return &*table_;
}

void PointServer::Measure(const RemoteRequest& request, PointVolumes& volumes, RemoteReply& reply) {
  const F3DTModel<unsigned char>& I = PhaseOf(request.r);
  const FoldedReferenceTable* table = Table(request.referenceTable);
  PointStepState state{I,         in_.mask, in_.maskMode,           in_.Index,
                       request.r, in_.R,    request.reuseReference, table};
  state.iterations = in_.iterations;
  state.transformThreads = in_.transformThreads;
  const std::size_t n = static_cast<std::size_t>(in_.Index.GetW());
  if (request.i < 0 || std::size_t(request.i) >= n) {
    throw std::logic_error("a point was requested that the run does not have");
  }
  reply.geoRow.assign(n, 0.0);
  reply.euclRow.assign(n, 0.0);
  // Later radii need the reference map only when a kept slice is missing.
  if (request.reuseReference && volumes.reference_map.Size() > 1) Release(volumes.reference_map);
  reply.status = ComputePoint(state, request.i, volumes, reply.geoRow, reply.euclRow);
  reply.geodesic.clear();
  reply.reference.clear();
  if (reply.status != PointStatus::kIn) return;
  SliceValues(volumes.geodesic_map, request.plane, reply.geodesic);
  if (request.referenceSlice) SliceValues(volumes.reference_map, request.plane, reply.reference);
}

void PointServer::MeanMapPart(const RemoteRequest& request, const PointVolumes& volumes, int k,
                              MeanMapTerms& terms) const {
  const std::int64_t N = static_cast<std::int64_t>(volumes.geodesic_map.Size());
  const std::int64_t begin = std::min(N, std::int64_t(k) * request.rangeStep);
  const std::int64_t end = std::min(N, begin + request.rangeStep);
  const FoldedReferenceTable* table = request.referenceTable && table_ ? &*table_ : nullptr;
  CollectMeanMapTerms(volumes.geodesic_map, volumes.reference_map, table, in_.Index[request.i],
                      begin, end, phase0_, terms);
}

}  // namespace tort
