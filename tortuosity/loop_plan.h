// How many points of the erosion loop run at once, and the memory they take: the estimate that
// every plan of workers, in this process and on every MPI rank, is made from.
#pragma once

#include <cstdint>

#include "containers/image.h"
#include "distance/metric.h"

namespace tort {

// Computed points per worker that may wait for their commit.
inline constexpr int kResultsPerWorker = 3;

// Radii in flight for a number of workers: one worker is never kept waiting by the end of a
// radius, so it needs no more than the two that the erosion after a radius writes beside.
int RadiiInFlight(int workers);

// The non-zero voxels of a phase.
std::int64_t PhaseVoxels(const F3DTModel<unsigned char>& I);

// What the loop's memory depends on.
struct LoopShape {
  int W = 1, H = 1, Z = 1;       // the cropped box
  std::int64_t phaseVoxels = 0;  // non-zero voxels of the phase at radius 0
  // Runs of the phase at radius 0 along x (PhaseRuns), and in mask mode the mask's voxels and
  // runs; -1 when not counted: the most the box can hold.
  std::int64_t phaseRuns = -1;
  std::int64_t maskVoxels = -1;
  std::int64_t maskRuns = -1;
  int n = 0;  // starting points
  int R = 0;  // largest radius
  // The sweep ends after this radius (MaxRadius); -1: after R, and the estimate assumes radii
  // in flight beside radius 0 whatever R is.
  int lastRadius = -1;
  bool maskMode = false;
  bool referenceTable = true;  // binary mode may use the shared reference table
  int directionAxes = 0;       // axes measured face to face
  // The transforms of the wide raster (5x5x5, and 3x3x3 on non-cubic voxels) make a worker's
  // compact maps through a dense map and domain of the box.
  DistanceMetric metric{};
  // The end of the loop spreads the mean map over the box; false: the map is written from its
  // compact form a block at a time while the later radii run (ErosionLoopOptions).
  bool spreadMeanMap = true;
};

// The shape of a loop on phase `I` at radius 0, with the reference table allowed; in mask mode
// the voxels and runs of `mask` are counted when it is given.
LoopShape LoopShapeOf(const F3DTModel<unsigned char>& I, int n, int R, bool maskMode,
                      const F3DTModel<unsigned char>* mask = nullptr);

// The non-zero voxels of a volume and their runs along x.
void CountRuns(const F3DTModel<unsigned char>& I, std::int64_t& voxels, std::int64_t& runs);

// The memory of the run while the loop goes on, for the choice of the number of workers:
// with w > 1 workers, shared + manyWorkers + w * perWorker; with one, oneWorker.
struct LoopMemory {
  // The loop's input (phase, erosion distances, mask), the phase of a second radius in flight,
  // the mean map and visit counts of the phase voxels, the radii's tables, the reference table.
  std::int64_t shared = 0;
  std::int64_t perWorker = 0;    // one point's maps, on the phase (and the mask) alone
  std::int64_t manyWorkers = 0;  // a third radius in flight: its phase and tables
  // The peak with one worker, which holds one phase during radius 0 and no visit counts after.
  std::int64_t oneWorker = 0;
  // The end of the loop, whatever the workers: the mean map spread over the box, unless it is
  // written from its compact form.
  std::int64_t end = 0;
  // Before the points start, whatever the workers: the shared reference table made from the
  // unfolded corner map beside the loop's input (0 without the table).
  std::int64_t tableBuild = 0;
};
LoopMemory EstimateLoopMemory(const LoopShape& shape);

struct WorkerPlan {
  int workers = 0;             // 0: not even one worker fits the budget
  std::int64_t peakBytes = 0;  // estimated, with `workers` workers (with one when none fits)
  // Radius 0: point maps beside the workers' own that wait for their turn on the mean map
  // (ErosionLoopOptions::parkedMaps), counted in `peakBytes`; only the loop's own plan has them.
  int parkedMaps = 0;
};
// Workers = min(threads, n, what `budgetBytes` holds beside the shared memory), at least 1 when
// one fits; `budgetBytes` 0 means no limit.
WorkerPlan PlanWorkers(int threads, std::int64_t budgetBytes, const LoopMemory& memory, int n);

// Adds to a plan of several workers up to workers - 1 parked maps, while the estimate stays within
// half the budget: memory the run would leave unused buys workers that need not wait at radius 0,
// and the other half stays for the rest of the machine. One worker has none.
void PlanParkedMaps(std::int64_t budgetBytes, const LoopMemory& memory, WorkerPlan& plan);
// LoopShapeOf, with the reference table counted only where it is known in advance to serve the
// per-point transforms of budget `iterations`: binary mode with a budget below the surveyed one
// (Iterations 1 to 7) may fall back on a reference map per point, which then needs its room.
LoopShape PlannedLoopShape(const F3DTModel<unsigned char>& I, int n, int R, bool maskMode,
                           int iterations, const F3DTModel<unsigned char>* mask = nullptr,
                           const DistanceMetric& metric = {});

// The same for a loop of `shape`: the one plan of the program, of every MPI rank and of the loop
// when it finds it must run without the reference table.
WorkerPlan PlanWorkers(int threads, std::int64_t budgetBytes, const LoopShape& shape);

}  // namespace tort
