// The measuring stage: radius after radius, per-point tortuosity maps, coefficients, erosion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "containers/image.h"
#include "tortuosity/directions.h"
#include "tortuosity/erosion_step.h"
#include "tortuosity/loop_events.h"
#include "tortuosity/loop_plan.h"
#include "tortuosity/remote_points.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {

// Everything pre-processing hands to the loop. All volumes share the cropped dimensions.
struct ErosionLoopInput {
  F3DTModel<unsigned char>& I;  // 255 = phase; eroded in place
  // Whole numbers 0 .. R, decremented in place; after an early end it may hold the steps of the
  // radii opened ahead as well (the phase left in `I` is the one after the last measured radius).
  ErosionDistances erosionDistance;
  const F3DTModel<unsigned char>& mask;  // mask mode only; 1 x 1 x 1 otherwise
  bool maskMode = false;
  int R = 0;                          // largest radius
  const FDTModel<int>& Index;         // starting points, linear indices
  const FDTModel<double>& DistFromC;  // distance of each point from the centre of mass
  bool twoDInput = false;
  // The axes measured face to face at every radius; null or no axes: none.
  const DirectionFaces* directions = nullptr;
};

// Seconds of real time spent in each part of the loop; the parts that run on the workers are
// summed over the workers.
struct LoopTimes {
  double table = 0.0;       // building and checking the reference table
  double transforms = 0.0;  // the per-point computations (transforms and table rows)
  double meanMap = 0.0;     // radius 0: adding to the mean map, waits for the turn included
  double commit = 0.0;      // the commit stage: console lines, previews, radius ends
  double wall = 0.0;        // the whole loop
};

// How the loop runs; every choice gives the same outputs to the bit.
struct ErosionLoopOptions {
  // Points computed at once, each with its own per-point volumes; 1 runs point after point on
  // the calling thread.
  int workers = 1;
  // Threads of the whole loop: with fewer workers, each worker's transforms share them.
  int threads = 1;
  // A transform, and a point's additions to the mean map, take one thread per this many voxels
  // at most: on small volumes the threads' start and waits cost more than they save.
  std::int64_t voxelsPerTransformThread = std::int64_t(1) << 20;
  // Radii whose points may be computed at once (at least 2): the points of the next radii keep
  // the workers busy while the last points of a radius finish. Each costs a phase volume.
  // 0: RadiiInFlight of the number of workers.
  int radiiInFlight = 0;
  // Radius 0: maps that may wait for their turn on the mean map beside the workers' own, so a
  // worker whose point waits for an earlier one takes the next point (0: the worker waits).
  int parkedMaps = 0;
  // The workers' maps on the phase (and mask) voxels alone; false keeps the dense maps over the
  // box, which the tests hold as the measure of the compact ones.
  bool compactMaps = true;
  // Bytes the run may hold during the loop (0: no limit); only consulted when the reference
  // table cannot be used and the per-point reference maps need room of their own.
  std::int64_t memoryBudget = 0;
  // The budget of the per-point transforms (PointTransformBudget); the reference table is used
  // only where it is shown to equal the transforms of this budget.
  int iterations = kDistanceIterations;
  // The steps of every per-point and axis map, over the run's voxels; the shared reference table
  // is made and checked with the same steps, and only for cubic voxels (non-cubic ones run a
  // reference transform per point).
  DistanceMetric metric{};
  // Binary mode: take every reference value from one shared table of the corner source, where
  // it is shown to equal the per-point transform; false runs a reference transform per point.
  bool referenceTable = true;
  // Skip the check of the table's corners for boxes inside a box whose corners were surveyed;
  // false checks them in every run.
  bool trustSurveyedBoxes = true;
  // Per-point references: compute each point's reference map at radius 0 only and keep what
  // later radii read from it (its table row, and its preview-slice values within
  // `referenceSliceBytes`); false runs the reference transform at every point of every radius.
  bool reuseReference = true;
  std::optional<std::size_t> referenceSliceBytes;  // unset: DefaultReferenceSliceBudget
  // When set, other processes measure points beside the workers, one per slot at a time.
  const RemotePoints* remote = nullptr;
  // The sweep ends after this radius (or R, when smaller); none: after R. Unlike the choices
  // above it decides which radii are measured, never their numbers.
  std::optional<int> maxRadius;
  // Spread the mean map over the box for the result's `meanMap` at the end; false leaves it
  // 1 x 1 x 1 for a caller that takes the compact map (MeanMapReady, `compactMeanMap`).
  bool spreadMeanMap = true;
};

// What a loop leaves besides the events it sent.
struct ErosionLoopResult {
  // The mean tortuosity map of radius 0; 1 x 1 x 1 when radius 0 did not finish or the options
  // asked for no spread.
  F3DTModel<double> meanMap;
  // The same map on the phase voxels of radius 0 alone; null when radius 0 did not finish.
  std::shared_ptr<const CompactMeanMap> compactMeanMap;
  LoopTimes times;
  std::int64_t referenceTransforms = 0;  // per-point reference transforms run
  bool usedReferenceTable = false;       // whether the shared reference table stood for them
  int parkedPoints = 0;  // radius-0 points whose maps waited for their turn (parkedMaps)
};

// Runs radii 0..R (0..maxRadius when smaller), or until the M-scalar is 0.0 or the observer asks
// to stop.
ErosionLoopResult ErosionLoop(const ErosionLoopInput& in, LoopObserver& observer,
                              const ErosionLoopOptions& options = {});

// The threads of each transform of a box of N voxels when `workers` workers share the loop's
// `threads`: the threads the workers leave over, and one per `voxelsPerTransformThread` voxels
// at most.
int TransformThreads(const ErosionLoopOptions& options, int workers, std::int64_t N);

}  // namespace tort
