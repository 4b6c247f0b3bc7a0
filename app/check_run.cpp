// The check of a run before it starts: headers, sampling and memory, printed as a plan. The loop's
// memory depends on the phase, unknown before the volume is read, so its estimate takes the whole
// input as box and phase: an upper bound.
#include "app/check_run.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/input.h"
#include "config/parameter_file.h"
#include "containers/units.h"
#include "distance/metric.h"
#include "measurement/preprocess.h"
#include "measurement/resources.h"
#include "measurement/run_warnings.h"
#include "output/console.h"
#include "output/text_format.h"
#include "sampling/sampling.h"
#include "tortuosity/loop_plan.h"

namespace tort {

namespace {

// Prints what a run would do, using header data alone. CheckRun fills an InputHeader through
// HeaderOf, gets an upper bound on the starting points from PlannedPoints, and feeds both into the
// memory estimates and the worker plans for binary and mask mode. Each refusal prints its message
// and returns at once, so the plan stops at the first one and later lines don't appear. Sizes stay
// in bytes until they are printed.
std::string MiB(std::int64_t bytes) {
  return FormatInt(MiBRoundedUp(bytes));
}

std::string Dimensions(const InputHeader& h) {
  // The first factor is widened so that the whole product is computed in 64 bits: 2048 x 2048 x
  // 2048 gives 8589934592, more than a 32-bit int holds.
  const std::int64_t voxels = std::int64_t(h.W) * h.H * h.Z;
  return h.twoD ? Substitute("{0} x {1} ({2} voxels)",
                             {FormatInt(h.W), FormatInt(h.H), FormatInt(voxels)})
                : Substitute("{0} x {1} x {2} ({3} voxels)",
                             {FormatInt(h.W), FormatInt(h.H), FormatInt(h.Z), FormatInt(voxels)});
}

// On failure the refusal is already printed here, so the caller only has to return the exit code.
// On success `h` is filled and one line describes it, with `key` naming the parameter the path
// came from.
bool HeaderOf(const std::string& key, const std::string& path, InputHeader& h) {
  std::string refusal, detail;
  if (!ReadInputHeader(path, h, refusal, detail)) {
    ConsoleLine(refusal);
    if (!detail.empty()) ErrorStreamLine(detail);
    return false;
  }
  ConsoleLine(Substitute("{0} '{1}': {2}, {3}{4}",
                         {key, path, h.format, Dimensions(h),
                          h.integers ? "; converted to 8 bits, values must be 0 to 255" : ""}));
  return true;
}

// The points the sampling can give at most, or -1 (with the run's refusal printed).
std::int64_t PlannedPoints(const Parameters& p, const InputHeader& h) {
  const OrRefusal<SamplingMethod> method = SamplingMethodNamed(p.Type);
  // This test must come before the std::get below: `method` may hold a refusal text instead of a
  // method, and std::get would then throw.
  if (const std::optional<std::string> refusal = SamplingRefusal(method, p.nbStartPts)) {
    ConsoleLine(*refusal);
    return -1;
  }
  const std::int64_t voxels = std::int64_t(h.W) * h.H * h.Z;
  if (std::get<SamplingMethod>(method) == SamplingMethod::kOneD) {
    // A phase can't have more voxels than the input, so a target of 1000 on a 10 x 10 x 1 input is
    // bounded at 100.
    const std::int64_t n = std::min<std::int64_t>(p.nbStartPts, voxels);
    ConsoleLine(Substitute(
        "Starting points: 1D, target {0} (at most the phase's voxels away from its centre)",
        {FormatInt(p.nbStartPts)}));
    return n;
  }
  const GridCells g = StratifiedCells(h.W, h.H, h.Z, p.nbStartPts);
  // The bound returned is the number of cells, not the target, because each cell gives at most one
  // point: a grid of 10 x 10 x 4 cells gives 400.
  const std::int64_t cells = g.x * g.y * g.z;
  ConsoleLine(Substitute(
      "Starting points: Stratified, target {0}; over the whole input the grid has {1} x {2} x {3} "
      "= {4} cells, at most one point each (the run lays it over the cropped box, and cells "
      "without phase give none)",
      {FormatInt(p.nbStartPts), FormatInt(g.x), FormatInt(g.y), FormatInt(g.z), FormatInt(cells)}));
  return cells;
}

}  // namespace

ExitCode CheckRun(const Parameters& p, bool strict, const VoxelSize& voxelSize) {
  ConsoleLine("Check of the run: nothing is read beyond the headers, nothing is written");
  InputHeader in;
  if (!HeaderOf("IN", p.IN, in)) return ExitCode::kRefusedInput;
  if (p.withSke) {
    InputHeader second;
    if (!HeaderOf("IN2", p.IN2, second)) return ExitCode::kRefusedInput;
    // IN2 must match IN on all three axes, since the estimates below use the dimensions of IN
    // alone.
    if (second.W != in.W || second.H != in.H || second.Z != in.Z) {
      ConsoleLine(
          Substitute("ERROR DIMENSIONS: IMAGE ('{0}') HAS NOT THE SAME DIMENSIONS AS I", {p.IN2}));
      return ExitCode::kRefusedInput;
    }
    ConsoleLine(
        "Mode: IN must be binary (two intensities); IN2 decides it when loaded: two intensities "
        "give binary mode, three or four mask mode");
  } else if (!p.Threshold.empty()) {
    ConsoleLine(Substitute("Mode: binary, the voxels of IN above Threshold {0} are the phase",
                           {p.Threshold}));
  } else {
    ConsoleLine(
        "Mode: decided when IN is loaded: two intensities give binary mode, three or four mask "
        "mode");
  }
  // The run warns of unequal edges first, as it loads the input.
  const Metric metric = MetricFromName(p.Metric).value_or(Metric::k3x3x3);
  // Under strict the check ends at this warning, before the sampling is looked at, so the refusal
  // counts one warning.
  if (const auto warning = ElongatedVoxelsWarning(voxelSize, in.twoD, metric)) {
    ErrorStreamLine(*warning);
    if (strict) {
      ErrorStreamLine(StrictRefusal(1));
      return ExitCode::kRefusedInput;
    }
  }
  const std::int64_t points = PlannedPoints(p, in);
  // Only -1 means refused, with the message already printed; a bound of 0 goes on to the next
  // test.
  if (points < 0) return ExitCode::kRefusedInput;
  // At most `points` are drawn, so fewer than two is certain here; without any, a run that
  // measures axes measures them alone.
  const std::optional<std::string> axesOnly = AxesOnlyLine(p.Directions);
  // With no points and some axes to measure, the run is still useful and no warning is given, even
  // under strict. Otherwise the bound is cut to 2 before it becomes an int, so that 5000000000 is
  // passed as 2 instead of overflowing.
  if (points == 0 && axesOnly) {
    ConsoleLine(*axesOnly);
  } else if (const auto warning =
                 FewStartingPointsWarning(int(std::min<std::int64_t>(points, 2)))) {
    ErrorStreamLine(*warning);
    if (strict) {
      ErrorStreamLine(StrictRefusal(1));
      return ExitCode::kRefusedInput;
    }
  }

  // A Threads or MemoryLimit of zero or less means no setting, and the machine's own figure is
  // used. MemoryLimit counts MiB, while `limit` is in bytes.
  const int threads = p.Threads > 0 ? p.Threads : UsableCpuCount();
  const std::int64_t limit = p.MemoryLimit > 0 ? p.MemoryLimit * kMiB : UsableMemoryBytes();
  const std::int64_t voxels = std::int64_t(in.W) * in.H * in.Z;
  // Loading is counted as 5 bytes per voxel for integer input and 1 otherwise: a 100 x 100 x 100
  // volume takes 5000000 or 1000000 bytes.
  const std::int64_t loading = voxels * (in.integers ? 5 : 1);
  const std::int64_t binaryPre = EstimatePreprocessMemory(in.W, in.H, in.Z, false, voxelSize);
  const std::int64_t maskPre = EstimatePreprocessMemory(in.W, in.H, in.Z, true, voxelSize);

  LoopShape shape;
  shape.W = in.W;
  shape.H = in.H;
  shape.Z = in.Z;
  shape.phaseVoxels = voxels;
  shape.phaseRuns = std::int64_t(in.H) * in.Z;  // one per row of a box all phase
  shape.maskVoxels = voxels;
  shape.maskRuns = shape.phaseRuns;
  // The loop is planned for at least one point, even when the bound is 0, and the upper clamp
  // keeps the conversion to int in range.
  shape.n = int(std::clamp<std::int64_t>(points, 1, 2147483647));
  // Half the longest side, rounded up: sides of 101, 60 and 40 give (101 + 1) / 2 = 51, and a
  // longest side of 100 gives 50.
  shape.R = (std::max({in.W, in.H, in.Z}) + 1) / 2;
  shape.spreadMeanMap = false;  // the run writes OUT from the compact mean map
  // As the run plans its loop: its workers, then the maps they may park.
  const auto plan = [&] {
    // `shape` is captured by reference, so each call estimates from its fields as they stand at
    // that moment. The local `p` hides the parameters of the same name.
    const LoopMemory memory = EstimateLoopMemory(shape);
    WorkerPlan p = PlanWorkers(threads, limit, memory, shape.n);
    PlanParkedMaps(limit, memory, p);
    return p;
  };
  const WorkerPlan binary = plan();
  // Must stay between the two calls of plan(): set earlier, it would turn the binary figures into
  // mask figures.
  shape.maskMode = true;
  const WorkerPlan mask = plan();
  // Zero workers means that not even one fits in the limit; the check reports this in words and
  // goes on.
  const auto workers = [](const WorkerPlan& plan) {
    return plan.workers == 0 ? std::string("none fits") : FormatInt(plan.workers);
  };
  ConsoleLine(Substitute("Threads: {0}, workers: {1} in binary mode, {2} in mask mode",
                         {FormatInt(threads), workers(binary), workers(mask)}));
  ConsoleLine(Substitute(
      "Estimated memory: loading {0} MiB, pre-processing {1} MiB ({2} MiB in mask mode), the "
      "loop at most {3} MiB in binary mode and {4} MiB in mask mode (the whole input taken as "
      "box and phase); limit {5} MiB",
      {MiB(loading), MiB(binaryPre), MiB(maskPre), MiB(binary.peakBytes), MiB(mask.peakBytes),
       FormatInt(limit / kMiB)}));
  // Only the binary pre-processing estimate can end the check here, and an estimate equal to the
  // limit passes. The loop figures are upper bounds, so they are printed without refusing
  // anything.
  if (binaryPre > limit) {
    ErrorStreamLine(Substitute(
        "ERROR: not enough memory: pre-processing needs an estimated {0} MiB, the limit is {1} MiB",
        {MiB(binaryPre), FormatInt(limit / kMiB)}));
    return ExitCode::kNotEnoughMemory;
  }
  // Warnings printed without strict don't change this result.
  return ExitCode::kCompleted;
}

}  // namespace tort
