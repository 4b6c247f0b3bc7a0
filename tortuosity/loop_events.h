// What the erosion loop tells its caller, as typed events rather than text: the caller turns
// them into console lines, result-file lines, tables, previews or a progress bar.
#pragma once

#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "containers/image.h"
#include "tortuosity/directions.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {

// One point of one radius, committed in point order.
struct PointEvent {
  int r = 0, R = 0;
  int i = 0, n = 0;  // point i of n, counted from 0
  PointStatus status = PointStatus::kOut;
  int pointsOutBefore = 0;  // points of this radius found out before this one
  bool maskMode = false;
};

// The preview plane a caller asks for, as the display keys name it.
struct PreviewRequest {
  int Plan3D = 0;
  int Axe3D = 0;
};

// Everything one radius leaves; a plain value that outlives the loop.
struct RadiusResult {
  int r = 0;
  int R = 0;
  std::vector<PointStatus> status;    // per starting point
  std::vector<double> reported;       // the result file's coefficients: 1 / M, 0 where M is 0
  std::vector<double> mCoefficients;  // M itself
  int pointsOut = 0;
  double mScalar = 0.0;
  double halfLength = 0.0;
  int volume = 0;  // phase voxels left by the erosion that follows the radius

  // What the M-scalar combines, taken apart (the measurement fills them in): the points in
  // that reach at least one other, their tortuosity by the M-scalar's weighting over them
  // alone (0.0 without any), and 95 % bootstrap intervals of both (NaN below two points, or
  // when too many resamples have no statistic: MScalarInterval).
  int connectedPoints = 0;
  double connectedTortuosity = 0.0;
  double connectedLow = std::numeric_limits<double>::quiet_NaN();
  double connectedHigh = std::numeric_limits<double>::quiet_NaN();
  double mScalarLow = std::numeric_limits<double>::quiet_NaN();
  double mScalarHigh = std::numeric_limits<double>::quiet_NaN();

  // The distance maps of the radius (the points' and the axes') whose budget ended while an
  // iteration still lowered a value.
  int unconvergedMaps = 0;
};

// The loop's events, all on the loop's calling thread in the order of the serial run. Every
// method has a default that does nothing.
class LoopObserver {
 public:
  virtual ~LoopObserver() = default;
  virtual void LoopStarted() {}
  virtual void RadiusStarted(int /*r*/, int /*R*/) {}
  virtual void PointDone(const PointEvent&) {}
  // Before the preview of each point: the plane wanted, or none (then none is computed).
  virtual std::optional<PreviewRequest> PreviewWanted() { return std::nullopt; }
  // The current map of tortuosities of the point just done, on the plane asked for.
  virtual void PreviewReady(const PointEvent&, F2DTModel<double>& /*slice*/) {}
  // Each axis measured face to face at a radius, in increasing axis order, before its
  // RadiusDone.
  virtual void DirectionDone(const DirectionResult&) {}
  virtual void RadiusDone(const RadiusResult&) {}
  // The mean map of radius 0, final from here on: once, before the RadiusDone of radius 0. The
  // map is never changed again, so the caller may keep it and read it on any thread.
  virtual void MeanMapReady(const std::shared_ptr<const CompactMeanMap>&) {}
  // Polled after every point: true ends the loop there; the radii finished stay.
  virtual bool StopRequested() { return false; }
};

}  // namespace tort
