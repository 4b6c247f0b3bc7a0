// The measurement's stages, from the tests of the input to the end of the erosion loop; each
// either succeeds or ends the run with its refusal.
#include "measurement/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "containers/parallel_parts.h"
#include "containers/units.h"
#include "measurement/loop_helpers.h"
#include "measurement/preprocess.h"
#include "measurement/resources.h"
#include "measurement/volume_checks.h"
#include "output/text_format.h"
#include "sampling/random.h"
#include "tortuosity/erosion_loop.h"
#include "tortuosity/m_coefficients.h"

namespace tort {

namespace {

// Outside 0..255, compared without a cast of 255 to T (-1 for a signed byte).
template <typename T>
bool OutsideBytes(T value) {
  if constexpr (std::is_signed_v<T>) {
    return value < 0 || static_cast<std::int64_t>(value) > 255;
  } else {
    return static_cast<std::uint64_t>(value) > 255;
  }
}

// Wider integers to 8 bits; `outOfRange` tells whether any value was outside 0..255.
template <typename T>
void Narrow(const T* data, std::size_t n, unsigned char* out, bool& outOfRange) {
  bool bad = false;
  for (std::size_t i = 0; i < n; ++i) {
    const T value = data[i];
    bad |= OutsideBytes(value);
    out[i] = static_cast<unsigned char>(value);
  }
  outOfRange = outOfRange || bad;
}

// The 8-bit volume of `in`: taken over, or copied from the view (narrowed from wider integers).
void TakeVolume(InputVolume& in, F3DTModel<unsigned char>& out, bool& outOfRange) {
  outOfRange = in.valuesOutOfRange;
  if (in.handedOver) {
    out = std::move(in.owned);
    return;
  }
  const VolumeView& v = in.view;
  if (v.W < 0 || v.H < 0 || v.Z < 0) throw std::invalid_argument("negative volume dimensions");
  Resize(out, v.W, v.H, v.Z);
  const std::size_t n = out.Size();
  if (n == 0) return;
  if (v.data == nullptr) throw std::invalid_argument("a volume view without data");
  WithVoxels(v, [&](const auto* values) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(values)>>;
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      std::copy_n(values, n, out.Data);
    } else {
      Narrow(values, n, out.Data, outOfRange);
    }
  });
}

std::int64_t NonZero(const F3DTModel<unsigned char>& volume, int threads) {
  const std::int64_t n = static_cast<std::int64_t>(volume.Size());
  std::vector<std::int64_t> counts(std::size_t(PartCount(n, threads, kPartGrain)), 0);
  ForEachPart(n, threads, kPartGrain, [&](std::int64_t begin, std::int64_t end, int part) {
    std::int64_t count = 0;
    for (std::int64_t i = begin; i < end; ++i)
      count += volume.Data[i] != 0;
    counts[std::size_t(part)] = count;
  });
  std::int64_t total = 0;
  for (const std::int64_t count : counts)
    total += count;
  return total;
}

// The bytes the run may hold: the limit of the options, or what the process can still use
// beside the `held` bytes it holds already.
std::int64_t MemoryLimitBytes(const MeasureOptions& o, std::int64_t held) {
  return o.memoryLimitBytes > 0 ? o.memoryLimitBytes : UsableMemoryBytes() + held;
}

MeasureError NotEnoughMemory(std::string_view what, std::int64_t estimate, std::int64_t limit) {
  return MeasureError{
      MeasureErrorKind::kNotEnoughMemory,
      Substitute("ERROR: not enough memory: {0} needs an estimated {1} MiB, the limit is {2} MiB",
                 {what, FormatInt(MiBRoundedUp(estimate)), FormatInt(limit / kMiB)}),
      {}};
}

// How much more a point of radius 0 costs than one of a later radius of the same shape, and
// how the cost of a radius grows with its phase: fitted to the times of whole runs at 96^3 and
// 256^3 (docs/performance.md), for an estimate of the time left, not for any result.
constexpr double kRadiusZeroWork = 1.5;

struct WorkForecast {
  std::vector<double> work;
  int radii = 0;
};

// LoopPlan::work from the erosion distances: a voxel of distance d is in the phase for the
// radii 0 .. d - 1. A radius costs about its points in times the square root of its phase
// voxels: the passes sweep the whole box, the iterations they need shrink with the phase.

template <typename T>
WorkForecast ForecastWork(const F3DTModel<T>& distance, const FDTModel<int>& Index, int R,
                          int threads) {
  // Whole counts per part, summed in part order: exact, so the same for every number of parts.
  const std::int64_t N = static_cast<std::int64_t>(distance.Size());
  const int parts = PartCount(N, threads, kPartGrain);
  std::vector<std::vector<std::int64_t>> partCounts(static_cast<std::size_t>(parts));
  ForEachPart(N, threads, kPartGrain, [&](std::int64_t begin, std::int64_t end, int part) {
    std::vector<std::int64_t>& counts = partCounts[std::size_t(part)];
    counts.assign(std::size_t(R) + 2, 0);
    for (std::int64_t v = begin; v < end; ++v) {
      const int d = std::min<int>(distance.Data[v], R + 1);
      if (d > 0) ++counts[std::size_t(d - 1)];
    }
  });
  std::vector<double> above(std::size_t(R) + 2, 0.0);  // voxels with d > q, once summed
  std::vector<double> in(std::size_t(R) + 2, 0.0);
  for (const std::vector<std::int64_t>& counts : partCounts) {
    for (std::size_t q = 0; q < counts.size(); ++q)
      above[q] += double(counts[q]);
  }
  for (std::size_t i = 0; i < Index.Size(); ++i) {
    const int d = std::min<int>(distance.Data[Index[i]], R + 1);
    if (d > 0) in[std::size_t(d - 1)] += 1.0;
  }
  // From "distance exactly q + 1" to "distance above q".
  for (int q = R; q >= 0; --q) {
    above[std::size_t(q)] += above[std::size_t(q) + 1];
    in[std::size_t(q)] += in[std::size_t(q) + 1];
  }
  std::vector<double> work(std::size_t(R) + 1, 0.0);
  int radii = 0;
  for (int q = 0; q <= R; ++q) {
    work[std::size_t(q)] = in[std::size_t(q)] * std::sqrt(above[std::size_t(q)]);
    radii = q + 1;
    if (in[std::size_t(q)] < 2.0) break;
  }
  // Radius 0 also builds the reference table and adds every point to the mean map.
  work[0] *= kRadiusZeroWork;
  return {std::move(work), radii};
}

MeasureError Refused(std::string message) {
  return MeasureError{MeasureErrorKind::kRefusedInput, std::move(message), {}};
}

// The axes and the input's planes along them; the refusal for letters that name no axis or an
// axis with a single plane (no face-to-face path).
std::optional<std::string> DirectionsOf(const OrRefusal<AxisSet>& axes,
                                        const F3DTModel<unsigned char>& I, DirectionFaces& faces) {
  if (const std::string* refused = std::get_if<std::string>(&axes)) return *refused;
  faces.axes.clear();
  for (int a = 0; a < 3; ++a)
    if (std::get<AxisSet>(axes).test(std::size_t(a))) faces.axes.push_back(a);
  faces.planes[0] = I.W;
  faces.planes[1] = I.H;
  faces.planes[2] = I.Z;
  for (const int a : faces.axes) {
    if (faces.planes[a] >= 2) continue;
    return Substitute("ERROR DIRECTIONS: AXIS {0} HAS A SINGLE PLANE",
                      {std::string(1, AxisName(a))});
  }
  return std::nullopt;
}

// The loop's events on to the caller, and every finished radius kept for the result.
class LoopRelay : public LoopObserver {
 public:
  LoopRelay(MeasureObserver& observer, std::vector<RadiusResult>& radii,
            const FDTModel<double>& DistFromC, std::uint32_t seed,
            std::vector<DirectionResult>& directions)
      : observer_(observer),
        radii_(radii),
        DistFromC_(DistFromC.Data, DistFromC.Size()),
        seed_(seed),
        directions_(directions) {}
  void LoopStarted() override { observer_.LoopStarted(); }
  void RadiusStarted(int r, int R) override { observer_.RadiusStarted(r, R); }
  void PointDone(const PointEvent& event) override { observer_.PointDone(event); }
  std::optional<PreviewRequest> PreviewWanted() override { return observer_.PreviewWanted(); }
  void PreviewReady(const PointEvent& event, F2DTModel<double>& slice) override {
    observer_.PreviewReady(event, slice);
  }
  void DirectionDone(const DirectionResult& result) override {
    directions_.push_back(result);
    observer_.DirectionDone(directions_.back());
  }
  void MeanMapReady(const std::shared_ptr<const CompactMeanMap>& map) override {
    observer_.MeanMapReady(map);
  }
  void RadiusDone(const RadiusResult& result) override {
    RadiusResult& kept = radii_.emplace_back(result);
    const std::span<const double> M(kept.mCoefficients);
    kept.connectedPoints = ConnectedPoints(M);
    kept.connectedTortuosity = ConnectedTortuosity(M, DistFromC_);
    const Interval connected = ConnectedTortuosityInterval(M, DistFromC_, seed_, kept.r);
    const Interval all = MScalarInterval(M, DistFromC_, seed_, kept.r);
    kept.connectedLow = connected.low;
    kept.connectedHigh = connected.high;
    kept.mScalarLow = all.low;
    kept.mScalarHigh = all.high;
    observer_.RadiusDone(kept);
    if (kept.r != 0) return;
    if (std::optional<std::string> text =
            NoPointReachesAnotherWarning(kept.pointsOut, kept.mCoefficients)) {
      observer_.Warned(RunWarning{RunWarningKind::kNoPointReachesAnother, std::move(*text)});
    }
  }
  bool StopRequested() override {
    stopped_ = stopped_ || observer_.StopRequested();
    return stopped_;
  }
  bool Stopped() const { return stopped_; }

 private:
  MeasureObserver& observer_;
  std::vector<RadiusResult>& radii_;
  std::span<const double> DistFromC_;
  std::uint32_t seed_;
  std::vector<DirectionResult>& directions_;
  bool stopped_ = false;
};

}  // namespace

OrRefusal<AxisSet> AxesNamed(std::string_view letters) {
  const std::optional<std::vector<int>> axes = ParseDirections(letters);
  if (!axes) {
    return Substitute("ERROR DIRECTIONS: '{0}' IS NOT A SET OF THE AXES x, y, z",
                      {std::string(letters)});
  }
  AxisSet set;
  for (const int a : *axes)
    set.set(std::size_t(a));
  return set;
}

MeasureOutcome Measure(MeasureInput input, const MeasureOptions& options, MeasureObserver& observer,
                       const LoopHelpers* helpers) {
  Measurement result;
  result.voxelSize = options.voxelSize;
  result.unit = options.unit;
  result.voxelSizeSource = options.voxelSizeSource;
  observer.StageStarted(Stage::kTests);
  InputVolumes v;
  v.twoDInput = input.twoD;
  bool outOfRange = false;
  const VolumeView& view = input.volume.view;
  // Dimensions past the limit are refused before anything of their size is allocated.
  if (!input.volume.handedOver && ExceedsVoxelLimit(view.W, view.H, view.Z)) {
    v.oversized = true;
  } else {
    TakeVolume(input.volume, v.I, outOfRange);
    if (options.threshold && !outOfRange && v.I.Size() > 0) {
      const double level = options.threshold->otsu ? OtsuLevel(v.I) : options.threshold->level;
      MapAbove(v.I, level);
      observer.ThresholdApplied(*options.threshold, level);
    }
  }
  if (std::optional<std::string> refused = TestInputVolume(v, input.withSke, outOfRange)) {
    return MeasureError{MeasureErrorKind::kRefusedInput, std::move(*refused), v.refusalDetail};
  }
  DirectionFaces faces;
  if (std::optional<std::string> refused = DirectionsOf(options.directions, v.I, faces)) {
    return Refused(std::move(*refused));
  }
  if (std::optional<std::string> text =
          ElongatedVoxelsWarning(options.voxelSize, v.twoDInput, options.metric)) {
    observer.Warned(RunWarning{RunWarningKind::kElongatedVoxels, std::move(*text)});
  }
  result.W = v.I.W;
  result.H = v.I.H;
  result.Z = v.I.Z;
  result.twoD = v.twoDInput;
  const int threads = options.threads > 0 ? options.threads : UsableCpuCount();
  result.phaseVoxels = NonZero(v.I, threads);

  {
    // With a second volume, its census may still bring a mask.
    const std::int64_t estimate = EstimatePreprocessMemory(
        v.I.W, v.I.H, v.I.Z, v.maskMode || input.withSke, options.voxelSize);
    const std::int64_t held = static_cast<std::int64_t>(v.I.Size() + v.mask.Size());
    const std::int64_t limit = MemoryLimitBytes(options, held);
    if (estimate > limit) return NotEnoughMemory("pre-processing", estimate, limit);
  }

  if (options.maxRadius && *options.maxRadius < 0) {
    return Refused(Substitute("ERROR MAXIMUM RADIUS: NUMBER {0} IS NEGATIVE",
                              {FormatInt(*options.maxRadius)}));
  }
  observer.StageStarted(Stage::kPreprocessing);
  bool secondOutOfRange = false;
  if (input.withSke) {
    if (!input.second) throw std::invalid_argument("withSke without a second volume");
    SecondVolume second = input.second();
    if (std::string* refused = std::get_if<std::string>(&second)) return Refused(*refused);
    InputVolume& volume = std::get<InputVolume>(second);
    const VolumeView& sv = volume.view;
    const bool same = volume.handedOver ? volume.owned.W == v.I.W && volume.owned.H == v.I.H &&
                                              volume.owned.Z == v.I.Z
                                        : sv.W == v.I.W && sv.H == v.I.H && sv.Z == v.I.Z;
    if (!same) {
      return Refused("ERROR DIMENSIONS: THE SECOND VOLUME HAS NOT THE SAME DIMENSIONS AS I");
    }
    TakeVolume(volume, v.second, secondOutOfRange);
  } else {
    UseVolumeAsSecond(v);
  }
  observer.StageStarted(Stage::kSecondTests);
  if (std::optional<std::string> refused = TestSecondVolume(v, input.withSke, secondOutOfRange)) {
    return MeasureError{MeasureErrorKind::kRefusedInput, std::move(*refused), v.refusalDetail};
  }
  result.maskMode = v.maskMode;
  if (v.maskMode) {
    observer.MaskModeChosen(v.census);
    if (std::optional<std::string> text = MaskIsPhaseWarning(v.census)) {
      observer.Warned(RunWarning{RunWarningKind::kMaskIsPhase, std::move(*text)});
    }
  }
  const std::int64_t domain =
      v.maskMode ? NonZero(v.mask, threads) : static_cast<std::int64_t>(v.I.Size());
  result.phaseFraction = domain > 0 ? double(result.phaseVoxels) / double(domain) : 0.0;

  CroppedVolumes cropped;
  Preprocess(v, cropped, threads, options.voxelSize);
  result.R = cropped.R;
  result.x0 = cropped.x0;
  result.y0 = cropped.y0;
  result.z0 = cropped.z0;
  result.boxW = cropped.I.W;
  result.boxH = cropped.I.H;
  result.boxZ = cropped.I.Z;
  faces.offset[0] = cropped.x0;
  faces.offset[1] = cropped.y0;
  faces.offset[2] = cropped.z0;

  observer.StageStarted(Stage::kStartingPoints);
  FDTModel<int> Index;
  FDTModel<double> DistFromC;
  // A seed drawn here rather than inside the sampling can be reported, so the run can be repeated.
  result.sampled.seed = options.seed ? *options.seed : ClockSeed();
  result.sampled.seedDrawn = !options.seed;
  if (options.points == 0 && !faces.axes.empty()) {
    // Directions only: no sampling, so no sampling method and no seed are needed either.
    result.sampled.seedDrawn = false;
    Resize(Index, 0);
    Resize(DistFromC, 0);
    Release(cropped.samplingImage);
  } else if (std::optional<std::string> refused = SampleStartingPoints(
                 cropped, options.sampling, options.points, result.sampled.seed, observer, Index,
                 DistFromC, options.voxelSize)) {
    return Refused(std::move(*refused));
  }
  result.sampled.points = InputCoordinates(Index, DistFromC, cropped.I.W, cropped.I.H, cropped.x0,
                                           cropped.y0, cropped.z0);
  observer.PointsSampled(result.sampled);
  // Without points a run measures its axes alone, which is no fault to warn of.
  const bool axesOnly = result.sampled.points.empty() && !faces.axes.empty();
  if (std::optional<std::string> text =
          FewStartingPointsWarning(static_cast<int>(result.sampled.points.size()));
      text && !axesOnly) {
    observer.Warned(RunWarning{RunWarningKind::kFewStartingPoints, std::move(*text)});
  }

  // Threads and workers of the loop: as many points at once as the threads allow and the memory
  // holds.
  const int n = Index.GetW();
  ErosionLoopOptions loopOptions;
  loopOptions.iterations = PointTransformBudget(options.iterations);
  loopOptions.metric = DistanceMetric(options.metric, options.voxelSize);
  loopOptions.radiiInFlight = options.radiiInFlight;
  loopOptions.maxRadius = options.maxRadius;
  // The last radius the sweep may measure.
  const int lastRadius = options.maxRadius ? std::min(cropped.R, *options.maxRadius) : cropped.R;
  loopOptions.spreadMeanMap = options.spreadMeanMap;
  {
    // What the run holds already (the cropped volumes) counts against the memory it can use.
    const std::int64_t held = static_cast<std::int64_t>(cropped.I.Size() + cropped.mask.Size()) +
                              ErosionDistancesOf(cropped).Bytes();
    const std::int64_t limit = MemoryLimitBytes(options, held);
    const LoopMemory memory = EstimateLoopMemory([&] {
      LoopShape shape = PlannedLoopShape(cropped.I, n, cropped.R, v.maskMode,
                                         loopOptions.iterations, &cropped.mask, loopOptions.metric);
      shape.directionAxes = static_cast<int>(faces.axes.size());
      if (options.maxRadius) shape.lastRadius = lastRadius;
      shape.spreadMeanMap = options.spreadMeanMap;
      return shape;
    }());
    WorkerPlan plan = PlanWorkers(threads, limit, memory, n);
    PlanParkedMaps(limit, memory, plan);
    if (plan.workers == 0)
      return NotEnoughMemory("measuring one point at a time", plan.peakBytes, limit);
    result.plan = LoopPlan{threads, plan.workers, plan.peakBytes, limit, {}, 0};
    WorkForecast forecast =
        ErosionDistanceBytes(cropped.R) == 1
            ? ForecastWork(cropped.erosionDistance, Index, lastRadius, threads)
            : ForecastWork(cropped.wideErosionDistance, Index, lastRadius, threads);
    result.plan.work = std::move(forecast.work);
    result.plan.radii = forecast.radii;
    observer.LoopPlanned(result.plan);
    loopOptions.workers = plan.workers;
    loopOptions.parkedMaps = plan.parkedMaps;
    loopOptions.threads = threads;
    loopOptions.memoryBudget = limit;
  }

  {
    const ErosionLoopInput loop{cropped.I,    ErosionDistancesOf(cropped),
                                cropped.mask, v.maskMode,
                                cropped.R,    Index,
                                DistFromC,    v.twoDInput,
                                &faces};
    if (helpers != nullptr && !helpers->start(loop, options, loopOptions)) {
      return MeasureError{MeasureErrorKind::kNotEnoughMemory, {}, {}};
    }
    LoopRelay relay(observer, result.radii, DistFromC, result.sampled.seed, result.directions);
    result.meanMap = ErosionLoop(loop, relay, loopOptions).meanMap;
    result.cancelled = relay.Stopped();
  }
  std::vector<int> unconverged;
  for (const RadiusResult& radius : result.radii)
    unconverged.push_back(radius.unconvergedMaps);
  if (std::optional<std::string> text = UnconvergedMapsWarning(unconverged, options.iterations)) {
    observer.Warned(RunWarning{RunWarningKind::kUnconvergedMaps, std::move(*text)});
  }
  return result;
}

}  // namespace tort
