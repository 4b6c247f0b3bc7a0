// The loop's memory estimate and the plan of its workers.
#include "tortuosity/loop_plan.h"

#include <algorithm>

#include "distance/reference_table.h"
#include "tortuosity/erosion_step.h"
#include "tortuosity/reference_slices.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {
namespace {

constexpr std::int64_t kProgramBytes = std::int64_t(16) << 20;
// A block of the result image and its writer's own buffers (imagefile/).
constexpr std::int64_t kStreamedImageBytes = std::int64_t(2) << 20;

}  // namespace

std::int64_t PhaseVoxels(const F3DTModel<unsigned char>& I) {
  const std::int64_t N = static_cast<std::int64_t>(I.Size());
  std::int64_t count = 0;
  for (std::int64_t v = 0; v < N; ++v)
    count += I.Data[v] != 0;
  return count;
}

void CountRuns(const F3DTModel<unsigned char>& I, std::int64_t& voxels, std::int64_t& runs) {
  const std::int64_t W = I.GetW();
  const std::int64_t rows = W > 0 ? static_cast<std::int64_t>(I.Size()) / W : 0;
  voxels = 0;
  runs = 0;
  for (std::int64_t r = 0; r < rows; ++r) {
    const unsigned char* row = I.Data + r * W;
    unsigned char before = 0;
    for (std::int64_t x = 0; x < W; ++x) {
      const unsigned char in = row[x] != 0;
      voxels += in;
      runs += in & (before ^ 1);
      before = in;
    }
  }
}

LoopShape LoopShapeOf(const F3DTModel<unsigned char>& I, int n, int R, bool maskMode,
                      const F3DTModel<unsigned char>* mask) {
  LoopShape shape;
  shape.W = I.GetW();
  shape.H = I.GetH();
  shape.Z = I.GetZ();
  CountRuns(I, shape.phaseVoxels, shape.phaseRuns);
  shape.n = n;
  shape.R = R;
  shape.maskMode = maskMode;
  if (maskMode && mask != nullptr) CountRuns(*mask, shape.maskVoxels, shape.maskRuns);
  return shape;
}

int RadiiInFlight(int workers) {
  return workers > 1 ? 3 : 2;
}

LoopMemory EstimateLoopMemory(const LoopShape& shape) {
  const int W = shape.W, H = shape.H, Z = shape.Z;
  const std::int64_t N = std::int64_t(W) * H * Z;
  const std::int64_t rows = std::int64_t(H) * Z;
  const std::int64_t n = shape.n;
  // The runs of a domain (distance/phase_runs.h): a pair of ints per run, two offsets per row.
  // Uncounted, a domain has as many as its row can hold.
  const std::int64_t mostRuns = rows * ((W + 1) / 2);
  auto runsBytes = [rows](std::int64_t runs) { return runs * 8 + (rows + 1) * 16; };
  const std::int64_t phaseRuns =
      shape.phaseRuns >= 0 ? shape.phaseRuns : std::min(shape.phaseVoxels, mostRuns);
  const std::int64_t maskVoxels = shape.maskVoxels >= 0 ? shape.maskVoxels : N;
  const std::int64_t maskRuns =
      shape.maskRuns >= 0 ? shape.maskRuns : std::min(maskVoxels, mostRuns);
  const bool table = shape.referenceTable && !shape.maskMode;
  const std::int64_t largestSlice =
      std::max({std::int64_t(W) * H, std::int64_t(Z) * W, std::int64_t(H) * Z});
  // One phase, its runs (those of radius 0 stand for the eroded ones, which mostly have fewer)
  // and the two n x n tables of a radius in flight.
  const std::int64_t radius = N + runsBytes(phaseRuns) + 2 * n * n * 8;
  // Held through the whole loop: a radius in flight, the erosion distances (two bytes from
  // radius 255 on), the mask, the phase voxels of radius 0 as bits with their counts and the
  // mean map of those voxels, and the reference table or the references kept from radius 0
  // (the rows, and the preview-slice values within their budget).
  const std::int64_t erosion = ErosionDistanceBytes(shape.R);
  std::int64_t always =
      radius + N * erosion + (shape.maskMode ? N : 0) + (N + 63) / 64 * 12 + shape.phaseVoxels * 8;
  // The program itself: code and libraries, thread stacks, buffers and the heap's own slack.
  always += kProgramBytes;
  // Each axis keeps the volumes of its transform through the loop: sources and distances.
  always += std::int64_t(shape.directionAxes) * N * 9;
  // The domain of the reference maps through the loop: the mask's runs, or one run per row of
  // the whole box for the unobstructed maps; and a listing of runs as it goes (its blocks'
  // lists, reserved for a run per 16 voxels, before they are joined).
  if (shape.maskMode) {
    always += runsBytes(maskRuns);
  } else if (!table) {
    always += runsBytes(rows);
  }
  always += N / 2 + rows * 16;
  const std::int64_t sliceBudget =
      std::int64_t(DefaultReferenceSliceBudget(static_cast<std::size_t>(N)));
  const bool everySliceKept = n * largestSlice * 8 <= sliceBudget;
  const std::int64_t tablePlanes =
      table ? std::min<std::int64_t>(shape.metric == Metric::k5x5x5 ? 4 : 3, Z) * W * H * 8 +
                  std::int64_t(W) * 16
            : 0;
  if (table) {
    // The shared table, folded, and the planes of the corner map it is made from a plane at a
    // time, which may be made beside the first points.
    always += FoldedTableBytes(W, H, Z) + tablePlanes;
  } else {
    always += n * n * 8 + std::min(sliceBudget, n * largestSlice * 8);
  }
  // Radius 0 only: the visit counts (one byte up to 255 points).
  const std::int64_t visits = shape.phaseVoxels * VisitCountBytes(shape.n);
  // The geodesic map on the phase voxels, a reference map without the table (on the mask's
  // voxels in mask mode; over the box in binary mode, whose dense transform also reserves its
  // runs, a run per 16 voxels), and each transform's lists: the lowered spans of every row and
  // two planes of kept rows. The results of the points per worker that may wait for their
  // commit (a slice or two each). After radius 0 the reference maps are needed only for slices
  // beyond the budget.
  const std::int64_t results = kResultsPerWorker * (table ? 1 : 2) * largestSlice * 8;
  const std::int64_t lists =
      16 * (std::int64_t(H) + 2) * (std::int64_t(Z) + 2) + 16 * std::int64_t(W) * H;
  const std::int64_t reference = table            ? 0
                                 : shape.maskMode ? maskVoxels * 8
                                                  : N * 8 + N / 2 + rows * 8;
  // A wide raster's dense map and domain (9 bytes per voxel), its rows' history (three passes
  // and, for two of them, the columns lowered as bits) and the crossing penalties of the planes
  // its steps cross, per thread.
  const std::int64_t metricScratch =
      shape.metric.TwentySixWeights() ? 0
                                      : N * 9 + rows * (20 + 16 * ((std::int64_t(W) + 63) / 64)) +
                                            std::int64_t(W) * H * 8 * CrossedPlanes(shape.metric);
  // A sweep that ends at radius 0 opens no second radius, and one that ends at radius 1 no third:
  // each of those holds only the phase that the erosion after the last radius makes.
  const int last =
      shape.lastRadius < 0 ? std::max(shape.R, 2) : std::min(shape.R, shape.lastRadius);
  const std::int64_t second = last >= 1 ? radius : N;
  const std::int64_t third = last >= 2 ? radius : last == 1 ? N : 0;
  LoopMemory m;
  m.perWorker = shape.phaseVoxels * 8 + reference + lists + results + metricScratch;
  const std::int64_t laterWorker = shape.phaseVoxels * 8 +
                                   (table || everySliceKept ? 0 : reference) + lists + results +
                                   metricScratch;
  m.shared = always + visits + second;
  m.manyWorkers = third;
  // One worker opens the second radius only once radius 0 is over.
  m.oneWorker = std::max(always + visits + m.perWorker, always + second + laterWorker);
  // The end of the loop spreads the mean map over the box (8 bytes per voxel) once the workers'
  // maps, the visit counts and the radii's runs and tables are given back: with maps on the
  // phase alone, that can be the peak. Written from the compact map, the image takes a block
  // of the box at a time and a row or two for its writer (while the later radii run, that is
  // within the program's own buffers).
  m.end = always + (shape.spreadMeanMap ? N * 8 : kStreamedImageBytes + std::int64_t(W) * 16);
  // The corner map is made a plane at a time and folded into the table as it comes: beside the
  // loop's input, the table, the planes its steps read and the plane checked against them (3, or
  // 4 for the 5x5x5 steps) and a few rows per thread.
  if (table) {
    m.tableBuild = N + N * erosion + kProgramBytes + FoldedTableBytes(W, H, Z) + tablePlanes;
  }
  return m;
}

WorkerPlan PlanWorkers(int threads, std::int64_t budgetBytes, const LoopMemory& memory, int n) {
  const int wanted = std::max(1, std::min(threads, n));
  auto peak = [&memory](int workers) {
    return std::max({memory.end, memory.tableBuild,
                     workers > 1 ? memory.shared + memory.manyWorkers + memory.perWorker * workers
                                 : memory.oneWorker});
  };
  int fit = wanted;
  if (budgetBytes > 0) {
    const std::int64_t perWorker = std::max<std::int64_t>(memory.perWorker, 1);
    const std::int64_t room = budgetBytes - memory.shared - memory.manyWorkers;
    fit = room < 2 * perWorker ? 0
                               : static_cast<int>(std::min<std::int64_t>(wanted, room / perWorker));
    // One worker needs no third radius in flight, nor the second during radius 0.
    if (fit < 2) fit = peak(1) <= budgetBytes ? 1 : 0;
    if (std::max(memory.end, memory.tableBuild) > budgetBytes) fit = 0;
  }
  WorkerPlan plan;
  plan.workers = fit;
  plan.peakBytes = peak(std::max(fit, 1));
  return plan;
}

void PlanParkedMaps(std::int64_t budgetBytes, const LoopMemory& memory, WorkerPlan& plan) {
  plan.parkedMaps = 0;
  const int w = plan.workers;
  if (w < 2) return;
  const std::int64_t perWorker = std::max<std::int64_t>(memory.perWorker, 1);
  const std::int64_t loop = memory.shared + memory.manyWorkers + perWorker * w;
  const std::int64_t room = budgetBytes > 0 ? budgetBytes / 2 - loop : perWorker * w;
  plan.parkedMaps = static_cast<int>(std::clamp<std::int64_t>(room / perWorker, 0, w - 1));
  plan.peakBytes = std::max(plan.peakBytes, loop + perWorker * plan.parkedMaps);
}

LoopShape PlannedLoopShape(const F3DTModel<unsigned char>& I, int n, int R, bool maskMode,
                           int iterations, const F3DTModel<unsigned char>* mask,
                           const DistanceMetric& metric) {
  LoopShape shape = LoopShapeOf(I, n, R, maskMode, mask);
  shape.metric = metric;
  shape.referenceTable =
      !maskMode && ReferenceTableKnownExact(I.GetW(), I.GetH(), I.GetZ(), iterations, metric);
  return shape;
}

WorkerPlan PlanWorkers(int threads, std::int64_t budgetBytes, const LoopShape& shape) {
  return PlanWorkers(threads, budgetBytes, EstimateLoopMemory(shape), shape.n);
}

}  // namespace tort
