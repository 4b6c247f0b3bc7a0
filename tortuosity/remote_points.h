// Points of the erosion loop measured by other processes: what the loop asks for and gets back,
// and the helper side that measures them on its own copies of the phases.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "containers/image.h"
#include "distance/phase_runs.h"
#include "distance/reference_table.h"
#include "tortuosity/compact_point.h"
#include "tortuosity/erosion_schedule.h"
#include "tortuosity/point_executor.h"
#include "tortuosity/preview_slice.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {

// One point to measure elsewhere: the task as the local executor would take it, sent whole.
using RemoteRequest = PointTask;

// What the local compute would leave: status, the point's rows of the two tables and its
// values on the expected plane.
struct RemoteReply {
  PointStatus status = PointStatus::kOut;
  std::vector<double> geoRow;     // n entries
  std::vector<double> euclRow;    // n entries
  std::vector<double> geodesic;   // slice element order; empty for a point out
  std::vector<double> reference;  // only when the request asked for it and the point is in
  int unconvergedMaps = 0;        // of the point's maps, those that did not converge
};

// The loop's hook for other processes. `slots` points may be out at once; slot k is served by a
// thread of the loop of its own, so each callback may block until the other side answers.
struct RemotePoints {
  int slots = 0;
  // Sends the request and waits for its reply.
  std::function<void(int slot, const RemoteRequest&, RemoteReply&)> point;
  // After the reply of a radius-0 point that is in: the terms of part k, for k = 0, 1, ... in
  // order, each asked for once the points before it have added theirs; the part's range holds
  // `phaseVoxels` phase voxels of radius 0, one bit of the terms each.
  std::function<void(int slot, int k, std::int64_t phaseVoxels, MeanMapTerms&)> meanMapPart;
};

// What a helper process holds of the run: the phase of radius 0, the erosion distances, the
// mask in mask mode and the starting points.
struct HelperInput {
  F3DTModel<unsigned char> I;
  // Whole numbers 0 .. R: one byte per voxel while R < 255, two from 255 on (as pre-processing
  // makes them); the one not used is 1 x 1 x 1.
  F3DTModel<std::uint8_t> erosionDistance;
  F3DTModel<std::uint16_t> wideErosionDistance;
  F3DTModel<unsigned char> mask;
  bool maskMode = false;
  FDTModel<int> Index;
  int R = 0;
  // At least as many as the loop that sends the requests; 0: as many as a loop chooses itself.
  int radiiInFlight = 3;
  int iterations = kDistanceIterations;  // the budget of the per-point transforms
  DistanceMetric metric{};               // and their steps over the run's voxels
  int transformThreads = 1;              // threads of each transform
};

// The helper side: measures requested points on several threads at once, each with its own
// maps (compact ones, as the loop's workers keep, or the dense PointVolumes), by the loop's own
// per-point path. The phase of a radius is made on first
// request, erosion step after erosion step, in a ring as long as the radii the loop keeps in
// flight: once the loop asks for radius r, it
// has every point of radius r - radiiInFlight committed, so that phase is free.
class PointServer {
 public:
  explicit PointServer(HelperInput& input);
  PointServer(const PointServer&) = delete;
  PointServer& operator=(const PointServer&) = delete;

  void Measure(const RemoteRequest& request, PointVolumes& volumes, RemoteReply& reply);
  void Measure(const RemoteRequest& request, CompactPointMaps& maps, RemoteReply& reply);
  // Builds the corner table of binary mode now rather than at the first request that wants it,
  // while the loop that sends the requests prepares its own.
  void PrepareTable() { Table(true); }
  // Part k of the mean-map terms of the point `Measure` just left in `volumes`.
  void MeanMapPart(const RemoteRequest& request, const PointVolumes& volumes, int k,
                   MeanMapTerms& terms) const;
  void MeanMapPart(const RemoteRequest& request, const CompactPointMaps& maps, int k,
                   MeanMapTerms& terms) const;

 private:
  const F3DTModel<unsigned char>& PhaseOf(int r);
  const FoldedReferenceTable* Table(bool wanted);
  // The state of a request; with `compact`, the runs of its radius and reference domain too.
  PointStepState StateOf(const RemoteRequest& request, bool compact);
  template <typename Maps>
  void MeasureWith(const RemoteRequest& request, Maps& maps, RemoteReply& reply);

  HelperInput& in_;
  std::mutex mutex_;
  F3DTModel<unsigned char> radius0_;
  PhaseRing ring_;  // radius r at r % radiiInFlight, made on first request
  // The runs of the phase in each slot of the ring, listed on first compact request of its radius
  // (runsOf_ says which radius), and of the reference domain (the mask, or the whole box).
  std::vector<PhaseRuns> runs_;
  std::vector<int> runsOf_;
  std::optional<PhaseRuns> referenceRuns_;
  PhaseBits phase0_;  // the phase voxels of radius 0, where the mean-map terms are
  std::optional<FoldedReferenceTable> table_;
};

}  // namespace tort
