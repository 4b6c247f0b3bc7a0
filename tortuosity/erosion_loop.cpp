// The erosion loop: measures radius 0, erodes by one unit, measures again, until the largest
// radius has been measured or no starting point reaches another. The points of a radius are
// computed on several workers and committed in point order, so every output is the serial one.
#include "tortuosity/erosion_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "containers/parallel_parts.h"
#include "containers/spare_threads.h"
#include "distance/chamfer.h"
#include "distance/phase_runs.h"
#include "distance/reference_table.h"
#include "tortuosity/compact_point.h"
#include "tortuosity/erosion_schedule.h"
#include "tortuosity/erosion_step.h"
#include "tortuosity/m_coefficients.h"
#include "tortuosity/ordered_pipeline.h"
#include "tortuosity/point_executor.h"
#include "tortuosity/preview_slice.h"
#include "tortuosity/reference_slices.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {

namespace {

double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Adds the seconds from its creation to its end to `sum`, which may be shared by several threads.
class Timer {
 public:
  explicit Timer(std::atomic<double>& sum) : sum_(sum), start_(Seconds()) {}
  ~Timer() { sum_.fetch_add(Seconds() - start_); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  std::atomic<double>& sum_;
  double start_;
};

template <typename T>
void Fill(F2DTModel<T>& table, T value) {
  std::fill_n(table.Data, table.Size(), value);
}

// What a computed point leaves for its commit besides its table rows: its values on the plane
// the preview was expected to show when the point started. The worker's maps are then free for
// its next point, whatever the commits still wait for.
struct PointResult {
  PointStatus status = PointStatus::kOut;
  SlicePlane plane;
  PointSlices slices;
};

// The plane a worker expects when the caller wants no preview: no slice values are kept.
constexpr SlicePlane kNoPreview{-2, 0};

// The radius from which an axis that never stopped percolating would be skipped.
constexpr int kNeverClosed = std::numeric_limits<int>::max();

// The plane of the latest preview, read by the workers as the likely plane of their point.
class ExpectedPlane {
 public:
  void Set(SlicePlane plane) {
    packed_.store(std::int64_t(plane.axis + 2) << 32 | std::uint32_t(plane.P));
  }
  SlicePlane Get() const {
    const std::int64_t packed = packed_.load();
    return SlicePlane{int(packed >> 32) - 2, int(std::uint32_t(packed))};
  }

 private:
  std::atomic<std::int64_t> packed_{std::int64_t(2) << 32};  // axis 0, plane 0
};

// What the display part of a point works with, besides the point itself. Used by the commit
// stage only, so it needs no lock.
struct Display {
  const ErosionLoopInput& in;
  LoopObserver& observer;
  const ErosionLoopOptions& options;
  const FoldedReferenceTable* referenceTable;
  ReferenceSlices& kept;
  F2DTModel<double>& slice;
  ExpectedPlane& expected;
  std::int64_t referenceTransforms = 0;  // run here, for want of kept values
  CompactPointMaps scratch;              // maps computed again for a plane nobody expected
  PointVolumes denseScratch;             // the same, for a loop of dense maps
  std::vector<double> geoValues;         // slice values computed here, kept from point to point
  std::vector<double> refValues;
};

// The preview slice of point i after its per-point step, on the plane the observer asks for
// (a 2-D input always shows its one plane). The slice's current values come from the geodesic
// values of the point's result and from the reference table, the point's own reference values,
// or after radius 0 the reference values kept from radius 0. When the plane asked for is not the
// expected one, the maps are computed again.
void ShowPoint(Display& display, const PointStepState& state, const PointEvent& event,
               const PointResult& result) {
  const ErosionLoopInput& in = display.in;
  const std::optional<PreviewRequest> wanted = display.observer.PreviewWanted();
  if (!wanted) {
    display.expected.Set(kNoPreview);
    return;
  }
  const int i = event.i;
  const F3DTModel<unsigned char>& I = state.I;
  const SlicePlane plane =
      in.twoDInput ? ResolvePlane(I, 0, 0) : ResolvePlane(I, wanted->Plan3D, wanted->Axe3D);
  display.expected.Set(plane);
  const std::int64_t s = in.Index[i];
  F2DTModel<double>& slice = display.slice;

  if (result.status == PointStatus::kOut || plane.axis < 0) {
    PreviewSliceOf([](std::int64_t, std::int64_t) { return 0.0; }, I, plane, slice);
    display.observer.PreviewReady(event, slice);
    return;
  }

  const bool expected = plane == result.plane;
  CompactPointMaps& scratch = display.scratch;
  PointVolumes& denseScratch = display.denseScratch;
  std::vector<double>& geoValues = display.geoValues;
  std::vector<double>& refValues = display.refValues;
  const bool compact = state.phaseRuns != nullptr;
  const double* geo = result.slices.geodesic.data();
  if (!expected) {
    if (compact) {
      GeodesicMap(state, DomainsOf(state), s, scratch);
      SliceValues(*state.phaseRuns, scratch.geodesic_map.Data, plane, geoValues);
    } else {
      GeodesicMap(state, s, denseScratch);
      SliceValues(denseScratch.geodesic_map, plane, geoValues);
    }
    geo = geoValues.data();
  }
  auto referenceValues = [&] {
    if (compact) {
      ReferenceMap(state, DomainsOf(state), s, scratch);
      SliceValues(*state.referenceRuns, ReferenceValues(state, scratch), plane, refValues);
    } else {
      ReferenceMap(state, s, denseScratch);
      SliceValues(denseScratch.reference_map, plane, refValues);
    }
  };

  const double* ref = nullptr;
  if (display.referenceTable != nullptr) {
    const FoldedReferenceTable& table = *display.referenceTable;
    int w = 1;
    int h = 1;
    SliceShape(I, plane, w, h);
    refValues.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    ForEachSliceElement(I, plane, [&](std::int64_t k, std::int64_t v) {
      refValues[std::size_t(k)] = ReferenceValue(table, s, v);
    });
    ref = refValues.data();
  } else if (state.r == 0 || !state.reuseReference) {
    ref = result.slices.reference.data();
    if (!expected) {
      referenceValues();
      ref = refValues.data();
    }
    if (state.r == 0 && display.options.reuseReference) {
      display.kept.Keep(i, plane, expected ? result.slices.reference : refValues);
    }
  } else if ((ref = display.kept.Find(i, plane)) == nullptr) {
    // Another plane than the one kept (the keys were edited), or beyond the budget.
    referenceValues();
    ++display.referenceTransforms;
    display.kept.Keep(i, plane, refValues);
    ref = refValues.data();
  }
  PreviewSliceFromValues(geo, ref, s, I, plane, slice);
  // Unexpected planes are rare; their maps are not kept.
  ReleaseCompactPointMaps(scratch);
  ReleasePointVolumes(denseScratch);
  display.observer.PreviewReady(event, slice);
}

// The plane a worker expects its point's preview to show: the latest one, as resolved for the
// point's phase (2-D inputs always show their one plane).
SlicePlane ExpectedPlaneOf(const ErosionLoopInput& in, const PointStepState& state,
                           const ExpectedPlane& expected) {
  const SlicePlane plane = expected.Get();
  if (in.twoDInput && plane != kNoPreview) return ResolvePlane(state.I, 0, 0);
  return plane;
}

// Whether the reference table of binary mode can stand for every per-point transform; when it
// can, `table` holds it, otherwise `table` is released.
bool PrepareReferenceTable(const ErosionLoopInput& in, const ErosionLoopOptions& options,
                           FoldedReferenceTable& table) {
  if (in.maskMode || !options.referenceTable || in.Index.GetW() == 0) return false;
  // Non-cubic voxels have no table (distance/reference_table.h).
  if (!options.metric.voxel.Cubic()) return false;
  const int W = in.I.GetW(), H = in.I.GetH(), Z = in.I.GetZ();
  const int nbIt = options.iterations;
  // A corner map that does not fold could not be exact either: its corner check would fail.
  // Built before any point starts, so it may take every thread.
  if (!FoldedCornerReferenceTable(W, H, Z, nbIt, table,
                                  TransformThreads(options, 1, std::int64_t(W) * H * Z),
                                  options.metric.neighbourhood)) {
    return false;
  }
  // Boxes inside a surveyed one need no check; the others check their corners now.
  if ((options.trustSurveyedBoxes && ReferenceTableKnownExact(W, H, Z, nbIt, options.metric)) ||
      ReferenceTableExact(table, nbIt, std::max(1, options.workers))) {
    return true;
  }
  Release(table);
  return false;
}

// Whether the table can be made beside the first points, which need it only once their geodesic
// maps are made: a surveyed box needs no corner check, so the table is sure to stand before it is
// built.
// One thread stays one: its table is made before the points, as any other.
bool TableBesidePoints(const ErosionLoopInput& in, const ErosionLoopOptions& options) {
  return options.threads > 1 && !in.maskMode && options.referenceTable && in.Index.GetW() > 0 &&
         options.metric.voxel.Cubic() && options.trustSurveyedBoxes &&
         ReferenceTableKnownExact(in.I.GetW(), in.I.GetH(), in.I.GetZ(), options.iterations,
                                  options.metric);
}

// The workers the loop runs: no more than its points, and without the table no more than the
// memory budget holds, since the per-point reference maps take the room the table would have had,
// and more.
int LoopWorkers(const ErosionLoopInput& in, const ErosionLoopOptions& options, bool useTable) {
  const int n = in.Index.GetW();
  const int workers = std::clamp(options.workers, 1, std::max(n, 1));
  if (useTable || in.maskMode || options.memoryBudget <= 0) return workers;
  LoopShape shape = LoopShapeOf(in.I, n, in.R, false);
  shape.metric = options.metric;
  shape.directionAxes = in.directions != nullptr ? int(in.directions->axes.size()) : 0;
  shape.referenceTable = false;
  if (options.maxRadius) shape.lastRadius = *options.maxRadius;
  shape.spreadMeanMap = options.spreadMeanMap;
  return std::max(1, PlanWorkers(workers, options.memoryBudget, shape).workers);
}

// Several radii may be in flight: the points of the next radii start while the last points of
// radius r are still computed, on the phases that the erosion steps after the radii before
// them leave. Everything with an order happens in the commits, so the outputs are the serial
// ones.
struct Radius {
  std::optional<PointStepState> state;
  PhaseRuns runs;  // of its phase, read by every worker
  bool reuseReference = false;
  F2DTModel<double> GeoDistTable;
  F2DTModel<double> EuclDistTable;
  std::vector<PointStatus> status;
  int pointsOut = 0;
  int unconvergedMaps = 0;                  // of the points committed and the axes reported
  std::vector<DirectionResult> directions;  // per axis measured
};

// One run of the loop, from its set-up to its outcome. Points are computed on the workers
// (ComputePoint, which may run on several threads at once) and committed in point order on the
// calling thread (CommitPoint, FinishRadius); every other step runs on the calling thread.
class LoopRun {
 public:
  LoopRun(const ErosionLoopInput& in, LoopObserver& observer, const ErosionLoopOptions& options);
  LoopRun(const LoopRun&) = delete;
  LoopRun& operator=(const LoopRun&) = delete;

  // Opens radius 0, and the radii after it when the workers gain from them at once.
  void OpenFirstRadii();
  // Starts the table's build beside the points when it can be; otherwise it was made already.
  void StartTableBuild();
  // Radius after radius without starting points: the face-to-face axes alone.
  void MeasureAxesOnly();
  // The points of every radius, computed on the workers and committed in order.
  void MeasurePoints();
  // Gives the loop's volumes back and returns its outcome.
  ErosionLoopResult Finish();

 private:
  Radius& RadiusOf(int r) { return radii_[std::size_t(r % K_)]; }
  const Radius& RadiusOf(int r) const { return radii_[std::size_t(r % K_)]; }
  // The threads the erosion steps and phase runs may take: all of them until the points start,
  // then those no point is computed on.
  int FreeThreads() const;
  // Prepares the state and tables of radius r, whose phase the schedule has just made.
  void OpenRadius(int r);
  // Axis j at radius r, unless it was found closed at a smaller radius.
  void MeasureAxis(int r, int j, int transformThreads);
  // The axes that go to point i of radius r, after its part of the mean map.
  void MeasureAxesOf(int r, int i);
  // Point t (radius t / n, point t % n) on worker `worker` (its executor, ownExecutor_): its
  // table rows, its preview values, at radius 0 its part of the mean map, and its axes.
  void ComputePoint(int t, int worker);
  // Radius 0: adds point i's values to the mean map range by range, each range in point order;
  // false when the run was aborted while it waited for its turn.
  bool AddToMeanMap(PointExecutor& point, const PointTask& task, PointStatus status);
  // Radius 0: when the point before has not begun to add to the mean map, leaves the maps of
  // worker w's point with their task for later and gives the worker free maps; false when the
  // point adds now.
  bool Park(int w, const PointTask& task, PointStatus status);
  // Adds the parked points whose points before have begun to add, lowest first, until none is
  // left; the point after one just added is always among them, so no parked point is left
  // behind.
  void AddParked();
  // Point i has added all its values.
  void Added(int i);
  // Waits until every point of radius 0 has added its values; false once aborted.
  bool AwaitMeanMapAdditions();
  void Abort();
  // Whether point t of an open radius is in its radius's phase: only those keep slice values.
  bool InPhase(int t) const { return RadiusOf(t / n_).state->I[in_.Index[t % n_]] != 0; }
  // A point in the phase takes kept slice buffers; its commit gives them back.
  void TakeSlices(PointSlices& slices);
  void KeepSlices(PointSlices& slices);
  // Reports point t in order and shows its preview; returns the handout from then on.
  Handout CommitPoint(int t);
  // The commit of the first point of radius r: the radius starts, and the schedule erodes the
  // phases of the radii after it.
  void StartRadius(int r);
  // The results of radius r after its last point; false when the loop ends with it.
  bool FinishRadius(int r);
  // The M-coefficients of radius r from its tables, which are then given back.
  RadiusResult CoefficientsOf(int r);
  // Reports the axes of radius r; whether one of them still percolates.
  bool ReportAxes(int r);
  // The mean map of radius 0 divided by its counts, which are then given back; once.
  void FinishMeanMap();

  const ErosionLoopInput& in_;
  LoopObserver& observer_;
  const ErosionLoopOptions& options_;
  const int n_;  // starting points
  const int R_;
  const int lastRadius_;  // the sweep's last radius: R, or maxRadius when smaller
  const std::int64_t N_;  // voxels of the box
  const int allThreads_;
  const double started_;
  std::atomic<double> tableTime_{0.0}, transformTime_{0.0}, meanMapTime_{0.0}, commitTime_{0.0};

  FoldedReferenceTable table_;
  const bool tableBeside_;  // made by tableBuilder_ while the first points run
  const bool useTable_;
  const FoldedReferenceTable* const referenceTable_;  // null without the table
  const int workers_;
  const int slots_;    // threads that wait for the points measured elsewhere, after the workers
  const int threads_;  // workers and slots
  const int K_;        // radii in flight
  const int pointThreads_;
  // Threads that no point is computed on, at the tail of a radius or of the run or where the
  // workers leave some, join the transforms still running; one transform takes at most
  // mostThreads_ (the maps are the same for every count).
  const int mostThreads_;
  SpareThreads spare_;
  // One worker gains nothing from radii opened before radius 0 is over, so it opens them at its
  // last commit, with its maps and the visit counts given back: radius 0, which holds the most,
  // then holds a single phase.
  const bool openAfterRadius0_;
  // Points computed but not committed yet keep their results. The memory estimate counts the
  // workers' results only: two per slot for the points measured elsewhere keep a slot busy
  // while its last point waits for its commit.
  const int ahead_;
  // Points out of the phase keep nothing, so they do not count in `ahead_`: the handout may run
  // through the radii in flight (n_ * K_ points past the last commit at most), and the last points
  // of a radius do not hold back the points of the next ones.
  const int window_;

  // Radius 0 reaches its phase voxels only; they alone keep a mean and a count.
  std::shared_ptr<CompactMeanMap> meanMap_;
  std::span<double> mean_;
  VisitCounts visits_;
  bool meanFinished_ = false;

  ReferenceSlices kept_;
  F2DTModel<double> slice_;
  ExpectedPlane expectedPlane_;
  Display display_;

  std::vector<Radius> radii_;
  F2DTModel<double> keptRows_;  // per-point references: the rows of radius 0
  FDTModel<double> MCoefVector_;
  FDTModel<double> reported_;
  double mScalar_ = 1.0;
  std::int64_t referenceTransforms_ = 0;  // run by the per-point steps
  // Radius 0 sums every point's values into the mean map, range by range in point order.
  OrderedRanges ranges_;
  // Maps parked at radius 0: executors_ past the workers and slots, free or holding a point
  // that waits for its turn; each worker computes on an executor of its own, which it swaps for
  // a free one when it parks its point.
  struct ParkedPoint {
    int executor = 0;
    PointTask task;
    PointStatus status = PointStatus::kOut;
  };
  const int parkable_;
  std::vector<int> ownExecutor_;  // by worker; only the worker itself reads and writes its own
  std::mutex parkLock_;
  std::condition_variable added_;
  std::vector<int> freeExecutors_;
  std::vector<ParkedPoint> parked_;  // by point, while parked
  enum class Adding : char { kNotYet, kParked, kBegun };
  std::vector<Adding> adding_;  // by point
  int pointsAdded_ = 0;         // of radius 0: those before it have added all their values
  int parkedPoints_ = 0;
  int highestParked_ = -1;  // no parked point lies past it: the scans stop there
  bool parkAborted_ = false;

  // Face-to-face axes: an axis found closed at some radius skips its transforms beyond it (a
  // radius in flight may still compute one; the commits report it closed all the same).
  const std::vector<int> noAxes_;
  const std::vector<int>& axes_;
  const int A_;
  std::atomic<int> closedAt_[3] = {kNeverClosed, kNeverClosed, kNeverClosed};
  int closedBefore_[3] = {kNeverClosed, kNeverClosed, kNeverClosed};  // as committed
  bool percolatedBefore_[3] = {false, false, false};                  // at a committed radius
  DirectionStatus stoppedAs_[3] = {};  // the status at closedBefore_, when it was measured
  // The transforms' volumes, as many as have run at once.
  std::mutex scratchLock_;
  std::vector<std::unique_ptr<DirectionScratch>> scratchKept_;

  // The domain of the reference maps, once per run: the mask in mask mode, the whole box for the
  // unobstructed maps of binary mode without the table.
  PhaseRuns referenceRuns_;
  bool pointsStarted_ = false;
  std::atomic<int> computing_{0};  // points being computed
  // The phase of radius r is the schedule's; `in.I` holds that of radius 0.
  ErosionSchedule schedule_;
  // Every point goes to an executor: the workers of this process, then the slots of others.
  std::vector<std::unique_ptr<PointExecutor>> executors_;
  std::vector<PointResult> results_;  // point t's in slot t % window_
  // The slice values of the points in the phase, kept from their commit for the next points: at
  // most as many as wait for their commits at once.
  std::mutex slicesLock_;
  std::vector<PointSlices> slicesKept_;
  Handout handout_;
  int last_ = 0;  // the last radius measured
  // Last, so that it is joined before anything it writes is destroyed.
  TableBuild tableBuild_;
  std::jthread tableBuilder_;
};

LoopRun::LoopRun(const ErosionLoopInput& in, LoopObserver& observer,
                 const ErosionLoopOptions& options)
    : in_(in),
      observer_(observer),
      options_(options),
      n_(in.Index.GetW()),
      R_(in.R),
      lastRadius_(options.maxRadius ? std::clamp(*options.maxRadius, 0, in.R) : in.R),
      N_(static_cast<std::int64_t>(in.I.Size())),
      allThreads_(std::max(1, options.threads)),
      started_(Seconds()),
      tableBeside_(TableBesidePoints(in, options)),
      useTable_([&] {
        if (tableBeside_) return true;
        const Timer time(tableTime_);
        return PrepareReferenceTable(in, options, table_);
      }()),
      referenceTable_(useTable_ ? &table_ : nullptr),
      workers_(LoopWorkers(in, options, useTable_)),
      slots_(options.remote != nullptr ? std::max(0, options.remote->slots) : 0),
      threads_(workers_ + slots_),
      K_(std::max(2, options.radiiInFlight > 0 ? options.radiiInFlight : RadiiInFlight(threads_))),
      pointThreads_(std::max(1, allThreads_ / workers_)),
      mostThreads_(TransformThreads(options, 1, N_)),
      openAfterRadius0_(n_ > 0 && workers_ == 1 && slots_ == 0),
      ahead_(kResultsPerWorker * workers_ + 2 * slots_),
      window_(std::max(ahead_, n_ * K_)),
      display_{in, observer, options, referenceTable_, kept_, slice_, expectedPlane_, 0, {},
               {}, {},       {}},
      radii_(static_cast<std::size_t>(K_)),
      ranges_(N_, threads_ > 1 ? 4 * threads_ : 1),
      parkable_(workers_ > 1 && workers_ == options.workers ? std::max(0, options.parkedMaps) : 0),
      axes_(in.directions != nullptr ? in.directions->axes : noAxes_),
      A_(static_cast<int>(axes_.size())),
      schedule_(in.I, in.erosionDistance, lastRadius_, K_, [this](int r) { OpenRadius(r); }) {
  // Made on every thread, which also touch the mean map's fresh pages first.
  meanMap_ = std::make_shared<CompactMeanMap>();
  meanMap_->W = in.I.GetW();
  meanMap_->H = in.I.GetH();
  meanMap_->Z = in.I.GetZ();
  const PhaseBits& phase0 = meanMap_->phase;
  MakePhaseBits(in.I, meanMap_->phase, allThreads_);
  meanMap_->values = FDTModel<double>(static_cast<int>(std::max<std::int64_t>(phase0.count, 1)));
  mean_ = std::span<double>(meanMap_->values.Data, static_cast<std::size_t>(phase0.count));
  ForEachPart(phase0.count, allThreads_, kPartGrain,
              [this](std::int64_t begin, std::int64_t end, int) {
                std::fill(mean_.begin() + begin, mean_.begin() + end, 0.0);
              });
  visits_ = MakeVisitCounts(phase0.count, n_);

  if (!useTable_) {
    kept_.Reset(n_, options.referenceSliceBytes.value_or(DefaultReferenceSliceBudget(in.I.Size())));
  }
  // The plane asked for now is the best guess for the first points' plane; the previews still
  // show the plane asked for before each of them.
  if (const std::optional<PreviewRequest> wanted = observer.PreviewWanted(); !wanted) {
    expectedPlane_.Set(kNoPreview);
  } else if (!in.twoDInput) {
    expectedPlane_.Set(ResolvePlane(in.I, wanted->Plan3D, wanted->Axe3D));
  }

  if (n_ > 0 && options.compactMaps && in.maskMode) {
    MakePhaseRuns(in.mask, referenceRuns_, allThreads_);
  } else if (n_ > 0 && options.compactMaps && !useTable_) {
    WholeBoxRuns(in.I.GetW(), in.I.GetH(), in.I.GetZ(), referenceRuns_);
  }
  for (int w = 0; w < workers_; ++w)
    executors_.push_back(LocalPointExecutor());
  for (int k = 0; k < slots_; ++k)
    executors_.push_back(RemotePointExecutor(*options.remote, k));
  for (int w = 0; w < threads_; ++w)
    ownExecutor_.push_back(w);
  for (int k = 0; k < parkable_; ++k) {
    freeExecutors_.push_back(threads_ + k);
    executors_.push_back(LocalPointExecutor());
  }
  parked_.resize(std::size_t(parkable_ > 0 ? n_ : 0));
  adding_.assign(parked_.size(), Adding::kNotYet);
}

int LoopRun::FreeThreads() const {
  return pointsStarted_ ? std::max(1, allThreads_ - computing_.load() * pointThreads_)
                        : allThreads_;
}

void LoopRun::StartTableBuild() {
  if (!tableBeside_) return;
  const int W = in_.I.GetW(), H = in_.I.GetH(), Z = in_.I.GetZ();
  // The points' own threads are taken; the table gets as many as one point has.
  const int threads = TransformThreads(options_, workers_, N_);
  auto build = [this, W, H, Z, threads] {
    try {
      const Timer time(tableTime_);
      if (!FoldedCornerReferenceTable(W, H, Z, options_.iterations, table_, threads,
                                      options_.metric.neighbourhood)) {
        throw std::logic_error("the reference table of a surveyed box does not fold");
      }
    } catch (...) {
      tableBuild_.error = std::current_exception();
    }
    tableBuild_.done.count_down();
  };
  try {
    tableBuilder_ = std::jthread(build);
  } catch (const std::system_error&) {
    build();  // no thread to spare: made here, before the points
  }
}

void LoopRun::OpenFirstRadii() {
  StartTableBuild();
  schedule_.SetStepThreads(allThreads_);
  schedule_.OpenFirst();
  if (!openAfterRadius0_) schedule_.OpenAhead();
}

void LoopRun::OpenRadius(int r) {
  // Radii opened before the points start are eroded and listed on every thread; later ones open
  // on the commits' thread, beside the workers, with the threads no point is computed on.
  Radius& d = RadiusOf(r);
  const int n = n_;
  if (n > 0 && options_.compactMaps) MakePhaseRuns(schedule_.Phase(r), d.runs, FreeThreads());
  // Without the table, a point still in at radius r was in at radius 0 too, so its reference
  // row is the one kept from radius 0.
  d.reuseReference = !useTable_ && options_.reuseReference && r > 0;
  d.state.emplace(PointStepState{schedule_.Phase(r), in_.mask, in_.maskMode, in_.Index, r, R_,
                                 d.reuseReference, referenceTable_, options_.iterations,
                                 options_.metric});
  if (tableBeside_) d.state->tableBuild = &tableBuild_;
  if (workers_ < options_.threads)
    d.state->transformThreads = TransformThreads(options_, workers_, N_);
  d.state->voxelsPerThread = std::max<std::int64_t>(options_.voxelsPerTransformThread, 1);
  if (n > 0 && options_.compactMaps) {
    d.state->phaseRuns = &d.runs;
    d.state->referenceRuns = useTable_ ? nullptr : &referenceRuns_;
  }
  Resize(d.GeoDistTable, n, n);
  Fill(d.GeoDistTable, 0.0);
  Resize(d.EuclDistTable, n, n);
  Fill(d.EuclDistTable, 0.0);
  d.status.assign(static_cast<std::size_t>(n), PointStatus::kOut);
  d.pointsOut = 0;
  d.unconvergedMaps = 0;
  d.directions.assign(static_cast<std::size_t>(A_), DirectionResult{});
}

void LoopRun::MeasureAxis(int r, int j, int transformThreads) {
  if (r > closedAt_[j].load()) return;
  DirectionResult& out = RadiusOf(r).directions[std::size_t(j)];
  std::unique_ptr<DirectionScratch> scratch;
  {
    const std::lock_guard<std::mutex> hold(scratchLock_);
    if (!scratchKept_.empty()) {
      scratch = std::move(scratchKept_.back());
      scratchKept_.pop_back();
    }
  }
  if (!scratch) scratch = std::make_unique<DirectionScratch>();
  // The axes always run until their maps are final: `Iterations` is the points' budget.
  out = MeasureDirection(RadiusOf(r).state->I, *in_.directions, axes_[std::size_t(j)], r,
                         kUntilConverged, transformThreads, *scratch, options_.metric);
  {
    const std::lock_guard<std::mutex> hold(scratchLock_);
    scratchKept_.push_back(std::move(scratch));
  }
  if (out.Percolates()) return;
  for (int seen = closedAt_[j].load(); r < seen && !closedAt_[j].compare_exchange_weak(seen, r);) {
  }
}

void LoopRun::MeasureAxesOf(int r, int i) {
  // Late radii, whose points are mostly out, leave workers idle: the axes take their threads
  // (the maps are the same for every count).
  for (int j = i; j < A_; j += n_) {
    const int idle = options_.threads - computing_.load() + 1;
    const int threads = std::clamp(idle / std::max(A_ - j, 1), RadiusOf(r).state->transformThreads,
                                   TransformThreads(options_, 1, N_));
    MeasureAxis(r, j, threads);
  }
}

void LoopRun::ComputePoint(int t, int worker) {
  const int executor = ownExecutor_[std::size_t(worker)];
  const int r = t / n_;
  const int i = t % n_;
  Radius& d = RadiusOf(r);
  ++computing_;
  struct Done {
    std::atomic<int>& count;
    ~Done() { --count; }
  } done{computing_};
  PointResult& result = results_[std::size_t(t % window_)];
  if (InPhase(t)) TakeSlices(result.slices);
  PointTask task;
  task.r = r;
  task.i = i;
  task.plane = ExpectedPlaneOf(in_, *d.state, expectedPlane_);
  task.reuseReference = d.reuseReference;
  task.referenceTable = useTable_;
  task.referenceSlice = referenceTable_ == nullptr && (r == 0 || !d.reuseReference);
  task.rangeCount = r == 0 ? ranges_.Count() : 0;
  task.rangeStep = ranges_.End(0);
  const std::span<double> geoRow(d.GeoDistTable.Data + std::int64_t(n_) * i, std::size_t(n_));
  const std::span<double> euclRow(d.EuclDistTable.Data + std::int64_t(n_) * i, std::size_t(n_));
  PointExecutor& point = *executors_[std::size_t(executor)];
  const SpareThreads::Scope lending({worker < workers_ ? &spare_ : nullptr, t, mostThreads_});
  PointStatus s = PointStatus::kOut;
  {
    const Timer time(transformTime_);
    s = point.Compute(*d.state, task, geoRow, euclRow, result.slices);
  }
  d.status[std::size_t(i)] = s;
  result.status = s;
  result.plane = task.plane;
  if (r == 0) {
    if (!Park(worker, task, s)) {
      if (!AddToMeanMap(point, task, s)) return;
      Added(i);
    }
    AddParked();
  }
  MeasureAxesOf(r, i);
}

bool LoopRun::Park(int w, const PointTask& task, PointStatus status) {
  if (parkable_ == 0) return false;
  const std::size_t i = std::size_t(task.i);
  const std::lock_guard<std::mutex> hold(parkLock_);
  // A point adds at once when every point before it has begun to add (it then waits on their
  // additions alone), or when it was measured elsewhere and holds no maps here to park.
  std::size_t first = std::size_t(pointsAdded_);
  while (first < i && adding_[first] == Adding::kBegun)
    ++first;
  if (w >= workers_ || freeExecutors_.empty() || first == i) {
    adding_[i] = Adding::kBegun;
    return false;
  }
  parked_[i] = ParkedPoint{ownExecutor_[std::size_t(w)], task, status};
  adding_[i] = Adding::kParked;
  ++parkedPoints_;
  highestParked_ = std::max(highestParked_, task.i);
  ownExecutor_[std::size_t(w)] = freeExecutors_.back();
  freeExecutors_.pop_back();
  return true;
}

void LoopRun::AddParked() {
  if (parkable_ == 0) return;
  for (;;) {
    ParkedPoint next;
    {
      const std::lock_guard<std::mutex> hold(parkLock_);
      int j = std::max(pointsAdded_, 1);
      while (j <= highestParked_ && !(adding_[std::size_t(j)] == Adding::kParked &&
                                      adding_[std::size_t(j) - 1] == Adding::kBegun)) {
        ++j;
      }
      if (j > highestParked_) return;
      adding_[std::size_t(j)] = Adding::kBegun;
      next = parked_[std::size_t(j)];
    }
    // Behind the point before, range by range, like a point that adds at once.
    if (!AddToMeanMap(*executors_[std::size_t(next.executor)], next.task, next.status)) return;
    {
      // Free before the point counts as added, so that the end of radius 0 gives its maps back.
      const std::lock_guard<std::mutex> hold(parkLock_);
      freeExecutors_.push_back(next.executor);
    }
    Added(next.task.i);
  }
}

void LoopRun::Added(int i) {
  {
    const std::lock_guard<std::mutex> hold(parkLock_);
    // Points finish their additions in point order, since each range takes them in turn.
    pointsAdded_ = std::max(pointsAdded_, i + 1);
  }
  added_.notify_all();
}

bool LoopRun::AwaitMeanMapAdditions() {
  std::unique_lock<std::mutex> hold(parkLock_);
  added_.wait(hold, [this] { return parkAborted_ || pointsAdded_ >= n_; });
  if (parkAborted_) return false;
  // Radius 0 is over: the maps no point holds any more go back.
  for (const int e : freeExecutors_)
    executors_[std::size_t(e)]->Release();
  return true;
}

void LoopRun::Abort() {
  ranges_.Abort();
  {
    const std::lock_guard<std::mutex> hold(parkLock_);
    parkAborted_ = true;
  }
  added_.notify_all();
}

bool LoopRun::AddToMeanMap(PointExecutor& point, const PointTask& task, PointStatus status) {
  const Timer time(meanMapTime_);
  const PointStepState& state = *RadiusOf(0).state;
  for (int k = 0; k < ranges_.Count(); ++k) {
    if (!ranges_.WaitTurn(k, task.i)) return false;
    if (status == PointStatus::kIn) {
      point.AddToMeanMap(state, task, k, ranges_.Begin(k), ranges_.End(k), meanMap_->phase,
                         mean_.data(), visits_);
    }
    ranges_.Pass(k, task.i);
  }
  return true;
}

void LoopRun::MeasurePoints() {
  handout_ = Handout{n_ * schedule_.Opened(), n_ * (lastRadius_ + 1)};
  results_.resize(static_cast<std::size_t>(std::max(window_, 1)));
  slicesKept_.reserve(static_cast<std::size_t>(std::max(ahead_, 1)));
  pointsStarted_ = true;
  // The threads the workers' transforms leave over from the start lend themselves throughout.
  const int ownThreads = workers_ < options_.threads ? TransformThreads(options_, workers_, N_) : 1;
  const LentThreads spare(spare_, std::min(allThreads_ - workers_ * ownThreads, mostThreads_ - 1));
  HandoutOptions handout;
  handout.holds = [this](int t) { return InPhase(t); };
  handout.held = ahead_;
  handout.spare = &spare_;
  handout.lenders = workers_;
  RunOrdered(
      handout_, threads_, window_, [this](int t, int worker) { ComputePoint(t, worker); },
      [this](int t) { return CommitPoint(t); }, [this] { Abort(); }, handout);
}

void LoopRun::StartRadius(int r) {
  observer_.RadiusStarted(r, R_);
  last_ = r;
  schedule_.SetStepThreads(FreeThreads());
  if (r > 0 && schedule_.Advance(r)) handout_.open = n_ * schedule_.Opened();
}

void LoopRun::TakeSlices(PointSlices& slices) {
  const std::lock_guard<std::mutex> hold(slicesLock_);
  if (slicesKept_.empty()) return;
  slices = std::move(slicesKept_.back());
  slicesKept_.pop_back();
}

void LoopRun::KeepSlices(PointSlices& slices) {
  {
    const std::lock_guard<std::mutex> hold(slicesLock_);
    if (slicesKept_.size() < slicesKept_.capacity()) slicesKept_.push_back(std::move(slices));
  }
  slices = PointSlices{};
}

Handout LoopRun::CommitPoint(int t) {
  const Timer time(commitTime_);
  const int r = t / n_;
  const int i = t % n_;
  Radius& d = RadiusOf(r);
  // The points measured elsewhere do not wait for this process's table; its preview does.
  if (tableBeside_) AwaitTable(&tableBuild_);
  if (i == 0) StartRadius(r);
  const PointStatus s = d.status[std::size_t(i)];
  const PointEvent event{r, R_, i, n_, s, d.pointsOut, in_.maskMode};
  observer_.PointDone(event);
  PointResult& result = results_[std::size_t(t % window_)];
  d.unconvergedMaps += result.slices.unconvergedMaps;
  if (s == PointStatus::kOut) {
    ++d.pointsOut;
  } else if (!useTable_ && !d.reuseReference) {
    ++referenceTransforms_;
  }
  ShowPoint(display_, *d.state, event, result);
  KeepSlices(result.slices);
  if (openAfterRadius0_ && r == 0 && i == n_ - 1) {
    // The only worker runs on this thread and is done with radius 0.
    FinishMeanMap();
    executors_[0]->Release();
    schedule_.OpenAhead();
    handout_.open = n_ * schedule_.Opened();
  }
  if (i == n_ - 1 && !FinishRadius(r)) {
    handout_.end = n_ * (r + 1);
  } else if (observer_.StopRequested()) {
    // Asked to stop: the points after this one are dropped, and with them an unfinished radius.
    handout_.end = t + 1;
  }
  return handout_;
}

void LoopRun::MeasureAxesOnly() {
  for (int r = 0;; ++r) {
    last_ = r;
    if (r > 0) schedule_.Advance(r);
    observer_.RadiusStarted(r, R_);
    if (!FinishRadius(r)) break;
  }
}

bool LoopRun::FinishRadius(int r) {
  if (r == 0) FinishMeanMap();
  RadiusResult result = CoefficientsOf(r);
  const bool axesOpen = ReportAxes(r);
  result.unconvergedMaps = RadiusOf(r).unconvergedMaps;
  observer_.RadiusDone(result);
  // A run of directions only goes on while an axis percolates.
  const bool more = n_ == 0 && A_ > 0 ? axesOpen : !(mScalar_ == 0.0);
  return more && r + 1 <= lastRadius_;
}

RadiusResult LoopRun::CoefficientsOf(int r) {
  Radius& d = RadiusOf(r);
  const int n = n_;
  if (d.reuseReference) {
    for (int i = 0; i < n; ++i) {
      if (d.status[std::size_t(i)] == PointStatus::kIn) {
        std::copy_n(keptRows_.Data + std::int64_t(n) * i, n,
                    d.EuclDistTable.Data + std::int64_t(n) * i);
      }
    }
  }
  RadiusResult result;
  result.r = r;
  result.R = R_;
  result.status = d.status;
  result.pointsOut = d.pointsOut;
  MCoefficicents(d.GeoDistTable, d.EuclDistTable, MCoefVector_);
  ReportedMCoefficients(MCoefVector_, reported_);
  MScalar(MCoefVector_, in_.DistFromC, mScalar_);
  result.mScalar = mScalar_;
  result.halfLength = ConfidenceHalfLength(reported_);
  result.volume = schedule_.VolumeAfter(r);
  result.reported.assign(reported_.Data, reported_.Data + reported_.Size());
  result.mCoefficients.assign(MCoefVector_.Data, MCoefVector_.Data + MCoefVector_.Size());

  if (r == 0 && !useTable_ && options_.reuseReference) std::swap(keptRows_, d.EuclDistTable);
  Resize(d.GeoDistTable, 1, 1);
  Resize(d.EuclDistTable, 1, 1);
  Resize(MCoefVector_, 1);
  Resize(reported_, 1);
  return result;
}

bool LoopRun::ReportAxes(int r) {
  Radius& d = RadiusOf(r);
  bool open = false;
  for (int j = 0; j < A_; ++j) {
    // Without points the axes are measured here, with every thread.
    if (n_ == 0) MeasureAxis(r, j, TransformThreads(options_, 1, N_));
    DirectionResult& direction = d.directions[std::size_t(j)];
    if (r > closedBefore_[j]) {
      direction = ClosedDirection(*in_.directions, axes_[std::size_t(j)], r);
      // The phase only shrinks, so an axis that never percolated never will, and one without
      // inlet or outlet keeps lacking it: it is not measured again and keeps the status it was
      // last measured with; `closed` is for an axis that stopped percolating.
      if (!percolatedBefore_[j]) direction.status = stoppedAs_[j];
    }
    percolatedBefore_[j] = percolatedBefore_[j] || direction.Percolates();
    if (!direction.Percolates() && r < closedBefore_[j]) {
      closedBefore_[j] = r;
      stoppedAs_[j] = direction.status;
    }
    if (direction.converged == false) ++d.unconvergedMaps;
    open = open || direction.Percolates();
    observer_.DirectionDone(direction);
  }
  return open;
}

void LoopRun::FinishMeanMap() {
  if (meanFinished_) return;
  // A run whose points failed ends with their failure, not with this one.
  if (n_ > 0 && !AwaitMeanMapAdditions())
    throw std::runtime_error("the mean map was left unfinished");
  std::visit([&](const auto& counts) { FinaliseMeanMap(mean_, std::span(counts), allThreads_); },
             visits_);
  visits_ = VisitCounts{};
  meanFinished_ = true;
  observer_.MeanMapReady(meanMap_);
}

ErosionLoopResult LoopRun::Finish() {
  // The phase as the erosion after the last radius left it (the steps of radii opened ahead
  // are in `erosionDistance` only).
  schedule_.Finish(last_);
  if (tableBuilder_.joinable()) tableBuilder_.join();
  executors_.clear();
  scratchKept_.clear();
  // The runs and the tables of the radii too (the phases are the schedule's).
  radii_.clear();
  referenceRuns_ = PhaseRuns{};
  visits_ = VisitCounts{};
  Release(table_);
  kept_.Release();
  ErosionLoopResult outcome;
  // The whole box only now, with the loop's other volumes given back; a loop stopped before
  // the end of radius 0 has no mean map.
  if (meanFinished_ || n_ == 0) outcome.compactMeanMap = meanMap_;
  if ((meanFinished_ || n_ == 0) && options_.spreadMeanMap) {
    ExpandMeanMap(meanMap_->phase, mean_, in_.I.GetW(), in_.I.GetH(), in_.I.GetZ(), outcome.meanMap,
                  allThreads_);
  } else {
    Resize(outcome.meanMap, 1, 1, 1);
    outcome.meanMap[0] = 0.0;
  }
  outcome.times =
      LoopTimes{tableTime_, transformTime_, meanMapTime_, commitTime_, Seconds() - started_};
  outcome.referenceTransforms = referenceTransforms_ + display_.referenceTransforms;
  outcome.usedReferenceTable = useTable_;
  outcome.parkedPoints = parkedPoints_;
  return outcome;
}

}  // namespace

int TransformThreads(const ErosionLoopOptions& options, int workers, std::int64_t N) {
  const std::int64_t share = std::max(1, options.threads / workers);
  const std::int64_t bySize = N / std::max<std::int64_t>(options.voxelsPerTransformThread, 1);
  return static_cast<int>(std::clamp<std::int64_t>(bySize, 1, share));
}

ErosionLoopResult ErosionLoop(const ErosionLoopInput& in, LoopObserver& observer,
                              const ErosionLoopOptions& options) {
  observer.LoopStarted();
  LoopRun run(in, observer, options);
  run.OpenFirstRadii();
  if (in.Index.GetW() == 0) {
    run.MeasureAxesOnly();
  } else {
    run.MeasurePoints();
  }
  return run.Finish();
}

}  // namespace tort
