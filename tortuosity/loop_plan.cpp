// The loop's memory estimate and the plan of its workers.
#include "tortuosity/loop_plan.h"

#include <algorithm>

#include "distance/reference_table.h"
#include "tortuosity/erosion_step.h"
#include "tortuosity/reference_slices.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {

std::int64_t PhaseVoxels(const F3DTModel<unsigned char>& I) {
  const std::int64_t N = static_cast<std::int64_t>(I.Size());
  std::int64_t count = 0;
  for (std::int64_t v = 0; v < N; ++v)
    count += I.Data[v] != 0;
  return count;
}

LoopShape LoopShapeOf(const F3DTModel<unsigned char>& I, int n, int R, bool maskMode) {
  LoopShape shape;
  shape.W = I.GetW();
  shape.H = I.GetH();
  shape.Z = I.GetZ();
  shape.phaseVoxels = PhaseVoxels(I);
  shape.n = n;
  shape.R = R;
  shape.maskMode = maskMode;
  return shape;
}

int RadiiInFlight(int workers) {
  return workers > 1 ? 3 : 2;
}

LoopMemory EstimateLoopMemory(const LoopShape& shape) {
  const int W = shape.W, H = shape.H, Z = shape.Z;
  const std::int64_t N = std::int64_t(W) * H * Z;
  const std::int64_t n = shape.n;
  const bool table = shape.referenceTable && !shape.maskMode;
  const std::int64_t largestSlice =
      std::max({std::int64_t(W) * H, std::int64_t(Z) * W, std::int64_t(H) * Z});
  // One phase and the two n x n tables of a radius in flight.
  const std::int64_t radius = N + 2 * n * n * 8;
  // Held through the whole loop: a radius in flight, the erosion distances (two bytes from
  // radius 255 on), the mask, the phase voxels of radius 0 as bits with their counts and the
  // mean map of those voxels, and the reference table or the references kept from radius 0
  // (the rows, and the preview-slice values within their budget).
  const std::int64_t erosion = ErosionDistanceBytes(shape.R);
  std::int64_t always =
      radius + N * erosion + (shape.maskMode ? N : 0) + (N + 63) / 64 * 12 + shape.phaseVoxels * 8;
  // Each axis keeps the volumes of its transform through the loop: sources and distances.
  always += std::int64_t(shape.directionAxes) * N * 9;
  const std::int64_t sliceBudget =
      std::int64_t(DefaultReferenceSliceBudget(static_cast<std::size_t>(N)));
  const bool everySliceKept = n * largestSlice * 8 <= sliceBudget;
  if (table) {
    // The shared table, folded: the unfolded corner map it is built from (8 bytes per voxel) is
    // given back before the mean map and the workers' maps, which take more.
    always += FoldedTableBytes(W, H, Z);
  } else {
    always += n * n * 8 + std::min(sliceBudget, n * largestSlice * 8);
  }
  // Radius 0 only: the visit counts (one byte up to 255 points).
  const std::int64_t visits = shape.phaseVoxels * VisitCountBytes(shape.n);
  // The geodesic map, a reference map without the table, and the transform's lists of domain
  // runs and lowered spans (about 2 bytes per voxel in porous samples); the results of the
  // points per worker that may wait for their commit (a slice or two each). After radius 0 the
  // reference maps are needed only for slices beyond the budget.
  const std::int64_t results = kResultsPerWorker * (table ? 1 : 2) * largestSlice * 8;
  LoopMemory m;
  m.perWorker = N * (8 + (table ? 0 : 8) + 2) + results;
  const std::int64_t laterWorker = N * (8 + (table || everySliceKept ? 0 : 8) + 2) + results;
  m.shared = always + visits + radius;
  m.manyWorkers = radius;
  // One worker opens the second radius only once radius 0 is over.
  m.oneWorker = std::max(always + visits + m.perWorker, always + radius + laterWorker);
  // The end of the loop spreads the mean map over the box (8 bytes per voxel) only once the
  // workers' maps (more than 8 bytes per voxel) are given back, so it adds no peak of its own.
  return m;
}

WorkerPlan PlanWorkers(int threads, std::int64_t budgetBytes, const LoopMemory& memory, int n) {
  const int wanted = std::max(1, std::min(threads, n));
  auto peak = [&memory](int workers) {
    return workers > 1 ? memory.shared + memory.manyWorkers + memory.perWorker * workers
                       : memory.oneWorker;
  };
  int fit = wanted;
  if (budgetBytes > 0) {
    const std::int64_t perWorker = std::max<std::int64_t>(memory.perWorker, 1);
    const std::int64_t room = budgetBytes - memory.shared - memory.manyWorkers;
    fit = room < 2 * perWorker ? 0
                               : static_cast<int>(std::min<std::int64_t>(wanted, room / perWorker));
    // One worker needs no third radius in flight, nor the second during radius 0.
    if (fit < 2) fit = peak(1) <= budgetBytes ? 1 : 0;
  }
  WorkerPlan plan;
  plan.workers = fit;
  plan.peakBytes = peak(std::max(fit, 1));
  return plan;
}

LoopShape PlannedLoopShape(const F3DTModel<unsigned char>& I, int n, int R, bool maskMode,
                           int iterations) {
  LoopShape shape = LoopShapeOf(I, n, R, maskMode);
  shape.referenceTable =
      !maskMode && ReferenceTableKnownExact(I.GetW(), I.GetH(), I.GetZ(), iterations);
  return shape;
}

WorkerPlan PlanWorkers(int threads, std::int64_t budgetBytes, const LoopShape& shape) {
  return PlanWorkers(threads, budgetBytes, EstimateLoopMemory(shape), shape.n);
}

}  // namespace tort
