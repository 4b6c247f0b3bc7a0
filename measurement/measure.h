// The measurement as one library call: volumes in memory in, a plain result out, typed events
// to an observer on the way. It prints nothing and reads or writes no file; the programs and
// the Python package are its clients.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "containers/image.h"
#include "containers/refusal.h"
#include "containers/voxel_size.h"
#include "measurement/run_warnings.h"
#include "measurement/volume_checks.h"
#include "tortuosity/directions.h"
#include "tortuosity/loop_events.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {

// The element types of a view; every value must lie in 0..255 (wider ones are narrowed).
enum class VoxelType { kUint8, kUint16, kInt32, kUint32, kInt8, kInt16, kInt64, kUint64 };

// A W x H x Z volume in caller memory, x fastest, then y, then z (a C-order NumPy array of
// shape (Z, H, W)); only read. `data` may be null when the dimensions alone are refused
// (a file whose header claims more than the accepted size is never loaded).
struct VolumeView {
  const void* data = nullptr;
  VoxelType type = VoxelType::kUint8;
  int W = 0, H = 0, Z = 0;
};

// Calls `body(values)` with the voxels of `v` as a pointer to their own type.
template <typename Body>
inline void WithVoxels(const VolumeView& v, Body body) {
  switch (v.type) {
    case VoxelType::kUint8:
      return body(static_cast<const std::uint8_t*>(v.data));
    case VoxelType::kUint16:
      return body(static_cast<const std::uint16_t*>(v.data));
    case VoxelType::kInt32:
      return body(static_cast<const std::int32_t*>(v.data));
    case VoxelType::kUint32:
      return body(static_cast<const std::uint32_t*>(v.data));
    case VoxelType::kInt8:
      return body(static_cast<const std::int8_t*>(v.data));
    case VoxelType::kInt16:
      return body(static_cast<const std::int16_t*>(v.data));
    case VoxelType::kInt64:
      return body(static_cast<const std::int64_t*>(v.data));
    case VoxelType::kUint64:
      return body(static_cast<const std::uint64_t*>(v.data));
  }
}

// A volume given to the measurement: a view of caller memory, which is copied, or an 8-bit
// volume handed over, which is mapped and cropped in place (the program hands over what it
// loaded, and saves the copy).
struct InputVolume {
  VolumeView view;
  F3DTModel<unsigned char> owned;  // used instead of `view` when `handedOver`
  bool handedOver = false;
  // The caller narrowed wider integers to `owned` while loading and met values outside 0..255:
  // the tests refuse the volume as they refuse a wide view with such values.
  bool valuesOutOfRange = false;
};

// The second volume, or the refusal text of the caller's attempt to provide it.
using SecondVolume = OrRefusal<InputVolume>;

struct MeasureInput {
  InputVolume volume;
  // The volume is a 2-D image (a one-page stack or a 2-D file): its previews and mean map keep
  // one plane.
  bool twoD = false;
  // `volume` must be binary, and the phase of the second volume is eroded and gives the mask.
  bool withSke = false;
  // Asked for once, when pre-processing needs the second volume (with `withSke` only); it must
  // have `volume`'s dimensions.
  std::function<SecondVolume()> second;
};

enum class SamplingMethod { kOneD, kStratified };

// The method the programs name "1D" or "Stratified"; any other name gives the run's refusal.
[[nodiscard]] OrRefusal<SamplingMethod> SamplingMethodNamed(std::string_view name);
// The axes of a text of the letters x, y, z (any order, repeats allowed, empty for none); any
// other character gives the run's refusal.
[[nodiscard]] OrRefusal<AxisSet> AxesNamed(std::string_view letters);

// Named choices of the run; every choice but the sampling gives the same numbers. A refused
// choice is reported where the run would use it, so that refusals come in the order of its stages.
struct MeasureOptions {
  OrRefusal<SamplingMethod> sampling = SamplingMethod::kStratified;
  int points = 27;                       // target number of starting points; negative is refused
  std::optional<std::uint32_t> seed;     // none: drawn from the clock and reported
  int iterations = kDistanceIterations;  // 0: every transform runs until converged
  int threads = 0;                       // 0 or negative: every CPU the process may use
  std::int64_t memoryLimitBytes = 0;     // 0 or negative: the memory the process can use
  int radiiInFlight = 0;                 // 0: chosen from the workers
  // Spread the mean map over the crop box for `Measurement::meanMap`; false leaves that 1 x 1 x 1
  // for a caller that takes the compact map from MeanMapReady and writes it a block at a time.
  bool spreadMeanMap = true;
  // Axes measured face to face at every radius; none by default. With no starting points
  // (`points` 0) the run measures these alone, radius after radius while one of them percolates.
  OrRefusal<AxisSet> directions = AxisSet{};
  // A grayscale input's phase: the voxels above the level (values as loaded, 0 to 255); none:
  // the intensities decide, as they always have.
  std::optional<Threshold> threshold;
  // The steps of every distance map but the erosion's (distance/metric.h).
  Metric metric = Metric::k3x3x3;
  // The voxel's edge lengths and their unit; every distance step and the erosion take them.
  VoxelSize voxelSize{};
  std::string unit = "voxel";
  // Where the voxel size came from ("key", "tiff", "spacing"); empty: none was given, and the
  // outputs are those of unit voxels without a length column.
  std::string voxelSizeSource;
  // The sweep ends after this radius (0: the phase as it is, without erosion); none: after the
  // largest radius, as it always has. Negative is refused.
  std::optional<int> maxRadius;
};

// The stages of a run, in order.
enum class Stage {
  kTests,           // census and mapping of the volume
  kPreprocessing,   // centre of mass, erosion distances, crop
  kSecondTests,     // census and mapping of the second volume
  kStartingPoints,  // sampling; the loop's events follow
};

struct StartingPoint {
  std::int64_t x = 0, y = 0, z = 0;  // in the input's coordinates
  double distanceFromCentre = 0.0;   // from the centre of mass of the phase
};

struct SampledPoints {
  std::vector<StartingPoint> points;
  std::uint32_t seed = 0;
  bool seedDrawn = false;  // no seed was given: it was drawn from the clock
};

// Threads, workers and memory of the loop as planned.
struct LoopPlan {
  int threads = 1;
  int workers = 1;
  std::int64_t peakBytes = 0;   // estimated
  std::int64_t limitBytes = 0;  // the limit it was planned against
  // The relative work of radii 0 .. R (or MaxRadius, when smaller) as the erosion distances
  // foretell it before the loop:
  // the starting points still in the phase times the phase voxels, and 0 past the first radius
  // with fewer than two points in (no point can reach another there, so the loop ends with it).
  std::vector<double> work;
  // The radii the forecast expects the loop to measure (it may stop sooner): the points done
  // are at most `radii` times the starting points.
  int radii = 0;
};

// The outcome of a run that was not refused.
struct Measurement {
  int W = 0, H = 0, Z = 0;  // the input's dimensions
  bool twoD = false;
  bool maskMode = false;
  std::int64_t phaseVoxels = 0;      // of the volume (inside the mask in mask mode)
  double phaseFraction = 0.0;        // of the volume's voxels (of the mask's in mask mode)
  int R = 0;                         // largest radius
  int x0 = 0, y0 = 0, z0 = 0;        // the crop box's corner in the input
  int boxW = 0, boxH = 0, boxZ = 0;  // the crop box
  SampledPoints sampled;
  LoopPlan plan;
  std::vector<RadiusResult> radii;  // radii measured, from 0
  // Per radius measured, every axis of `MeasureOptions::directions` in increasing axis order.
  std::vector<DirectionResult> directions;
  bool cancelled = false;  // stopped by the observer between points
  // The mean tortuosity map of radius 0 over the crop box (1 x 1 x 1 when no radius finished, or
  // without MeasureOptions::spreadMeanMap).
  F3DTModel<double> meanMap;
  // The name the rows of the radius and directions tables carry; set by the caller.
  std::string sample;
  // The options' voxel size, its unit and where they came from (empty: none was given).
  VoxelSize voxelSize{};
  std::string unit = "voxel";
  std::string voxelSizeSource;
};

// Whether the run was given a voxel size: its outputs then carry the lengths in its unit.
inline bool VoxelSizeGiven(const Measurement& m) {
  return !m.voxelSizeSource.empty();
}

enum class MeasureErrorKind {
  kRefusedInput,     // a volume or an option the measurement cannot use
  kNotEnoughMemory,  // the memory limit does not hold a stage
};

struct MeasureError {
  MeasureErrorKind kind = MeasureErrorKind::kRefusedInput;
  // The program's line, as it prints it. Made where the refusal is found, since only that place
  // knows the values it names; the programs print it and Python raises it, byte for byte.
  std::string message;
  std::string detail;  // what the error stream adds when the line alone would mislead; may be ""
};

// The typed events of a run, called on the calling thread in the order of the serial run; the
// loop's own events come from LoopObserver. Every method has a default that does nothing.
class MeasureObserver : public LoopObserver {
 public:
  virtual void StageStarted(Stage) {}
  // Three or four intensities: the volume is read in mask mode (the census says which is which).
  virtual void MaskModeChosen(const IntensityCensus&) {}
  // The threshold made the input a phase: the level used (Otsu's, when asked for).
  virtual void ThresholdApplied(const Threshold&, double /*level*/) {}
  virtual void SamplingStarted(SamplingMethod) {}
  // 1D sampling of more points than the phase holds: every voxel is taken.
  virtual void AllVoxelsTaken(int /*requested*/, std::int64_t /*phaseVoxels*/) {}
  virtual void PointsSampled(const SampledPoints&) {}
  virtual void LoopPlanned(const LoopPlan&) {}
  // A warning of a run whose numbers mean nothing, as soon as it is found: after the points are
  // sampled, and after radius 0.
  virtual void Warned(const RunWarning&) {}
};

using MeasureOutcome = std::variant<Measurement, MeasureError>;

struct LoopHelpers;  // measurement/loop_helpers.h: other processes that measure points

// Runs the whole measurement. Exceptions of the observer, and std::bad_alloc, propagate.
MeasureOutcome Measure(MeasureInput input, const MeasureOptions& options, MeasureObserver& observer,
                       const LoopHelpers* helpers = nullptr);

}  // namespace tort
