// The erosion loop: measures radius 0, erodes by one unit, measures again, until the largest
// radius has been measured or no starting point reaches another. The points of a radius are
// computed on several workers and committed in point order, so every output is the serial one.
#include "tortuosity/erosion_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "containers/parallel_parts.h"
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

// Adds the seconds from its creation to its end to `sum`, if there is one; `sum` may be shared
// by several threads.
class Timer {
 public:
  explicit Timer(std::atomic<double>* sum) : sum_(sum), start_(sum ? Seconds() : 0.0) {}
  ~Timer() {
    if (sum_ != nullptr) sum_->fetch_add(Seconds() - start_);
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  std::atomic<double>* sum_;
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
  const int W = in.I.GetW(), H = in.I.GetH(), Z = in.I.GetZ();
  const int nbIt = options.iterations;
  // A corner map that does not fold could not be exact either: its corner check would fail.
  // Built before any point starts, so it may take every thread.
  if (!FoldedCornerReferenceTable(W, H, Z, nbIt, table,
                                  TransformThreads(options, 1, std::int64_t(W) * H * Z))) {
    return false;
  }
  // Boxes inside a surveyed one need no check; the others check their corners now.
  if ((options.trustSurveyedBoxes && ReferenceTableKnownExact(W, H, Z, nbIt)) ||
      ReferenceTableExact(table, nbIt, std::max(1, options.workers))) {
    return true;
  }
  Release(table);
  return false;
}

}  // namespace

int TransformThreads(const ErosionLoopOptions& options, int workers, std::int64_t N) {
  const std::int64_t share = std::max(1, options.threads / workers);
  const std::int64_t bySize = N / std::max<std::int64_t>(options.voxelsPerTransformThread, 1);
  return static_cast<int>(std::clamp<std::int64_t>(bySize, 1, share));
}

void ErosionLoop(const ErosionLoopInput& in, LoopObserver& observer, F3DTModel<double>& meanMap,
                 const ErosionLoopOptions& options) {
  observer.LoopStarted();
  double loopMScalar = 1.0;
  const int R = in.R;
  const int n = in.Index.GetW();
  const int W = in.I.GetW();
  const int H = in.I.GetH();
  const int Z = in.I.GetZ();
  const std::int64_t N = static_cast<std::int64_t>(in.I.Size());

  const bool timed = options.times != nullptr;
  std::atomic<double> tableTime{0.0}, transformTime{0.0}, meanMapTime{0.0}, commitTime{0.0},
      wallTime{0.0};
  auto timer = [timed](std::atomic<double>& sum) { return timed ? &sum : nullptr; };
  std::optional<Timer> wall(std::in_place, timer(wallTime));
  FoldedReferenceTable table;
  bool useTable = false;
  {
    const Timer t(timer(tableTime));
    useTable = PrepareReferenceTable(in, options, table);
  }
  if (options.usedReferenceTable != nullptr) *options.usedReferenceTable = useTable;
  int workers = std::clamp(options.workers, 1, std::max(n, 1));
  if (!useTable && !in.maskMode && options.memoryBudget > 0) {
    // The per-point reference maps take the room the table would have had, and more.
    LoopShape shape = LoopShapeOf(in.I, n, R, false);
    shape.directionAxes = in.directions != nullptr ? int(in.directions->axes.size()) : 0;
    shape.referenceTable = false;
    const WorkerPlan plan = PlanWorkers(workers, options.memoryBudget, shape);
    workers = std::max(1, plan.workers);
  }
  const FoldedReferenceTable* referenceTable = useTable ? &table : nullptr;

  // Radius 0 reaches its phase voxels only; they alone keep a mean and a count. Made on every
  // thread, which also touch the mean map's fresh pages first.
  const int allThreads = std::max(1, options.threads);
  PhaseBits phase0;
  MakePhaseBits(in.I, phase0, allThreads);
  FDTModel<double> meanValues(static_cast<int>(std::max<std::int64_t>(phase0.count, 1)));
  const std::span<double> mean(meanValues.Data, static_cast<std::size_t>(phase0.count));
  ForEachPart(phase0.count, allThreads, std::int64_t(1) << 20,
              [&mean](std::int64_t begin, std::int64_t end, int) {
                std::fill(mean.begin() + begin, mean.begin() + end, 0.0);
              });
  VisitCounts visits = MakeVisitCounts(phase0.count, n);

  ReferenceSlices kept;
  if (!useTable) {
    kept.Reset(n, options.referenceSliceBytes.value_or(DefaultReferenceSliceBudget(in.I.Size())));
  }
  F2DTModel<double> slice;
  ExpectedPlane expectedPlane;
  // The plane asked for now is the best guess for the first points' plane; the previews still
  // show the plane asked for before each of them.
  if (const std::optional<PreviewRequest> wanted = observer.PreviewWanted(); !wanted) {
    expectedPlane.Set(kNoPreview);
  } else if (!in.twoDInput) {
    expectedPlane.Set(ResolvePlane(in.I, wanted->Plan3D, wanted->Axe3D));
  }
  Display display{in, observer, options, referenceTable, kept, slice, expectedPlane, 0, {},
                  {}, {},       {}};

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
    std::vector<DirectionResult> directions;  // per axis measured
  };
  // Threads that wait for the points measured elsewhere, after the workers.
  const int slots = options.remote != nullptr ? std::max(0, options.remote->slots) : 0;
  const int K = std::max(
      2, options.radiiInFlight > 0 ? options.radiiInFlight : RadiiInFlight(workers + slots));
  std::vector<Radius> radii(static_cast<std::size_t>(K));
  F2DTModel<double> keptRows;  // per-point references: the rows of radius 0
  FDTModel<double> MCoefVector;
  FDTModel<double> reported;
  std::int64_t referenceTransforms = 0;  // run by the per-point steps
  const int threads = workers + slots;
  // Radius 0 sums every point's values into the mean map, range by range in point order.
  OrderedRanges ranges(N, threads > 1 ? 4 * threads : 1);

  // Face-to-face axes: an axis found closed at some radius skips its transforms beyond it (a
  // radius in flight may still compute one; the commits report it closed all the same).
  const std::vector<int> noAxes;
  const std::vector<int>& axes = in.directions != nullptr ? in.directions->axes : noAxes;
  const int A = static_cast<int>(axes.size());
  std::atomic<int> closedAt[3] = {kNeverClosed, kNeverClosed, kNeverClosed};
  int closedBefore[3] = {kNeverClosed, kNeverClosed, kNeverClosed};  // as committed

  // The domain of the reference maps, once per run: the mask in mask mode, the whole box for the
  // unobstructed maps of binary mode without the table.
  PhaseRuns referenceRuns;
  if (n > 0 && options.compactMaps && in.maskMode) {
    MakePhaseRuns(in.mask, referenceRuns, allThreads);
  } else if (n > 0 && options.compactMaps && !useTable) {
    WholeBoxRuns(W, H, Z, referenceRuns);
  }
  // Radii opened before the points start are eroded and listed on every thread; later ones open
  // on the commits' thread, beside the workers, with the threads no point is computed on.
  bool pointsStarted = false;
  std::atomic<int> computing{0};  // points being computed
  const int pointThreads = std::max(1, allThreads / workers);
  auto freeThreads = [&] {
    return pointsStarted ? std::max(1, allThreads - computing.load() * pointThreads) : allThreads;
  };
  // The phase of radius r is the schedule's; `in.I` holds that of radius 0.
  ErosionSchedule schedule(in.I, in.erosionDistance, R, K, [&](int r) {
    Radius& d = radii[std::size_t(r % K)];
    if (n > 0 && options.compactMaps) MakePhaseRuns(schedule.Phase(r), d.runs, freeThreads());
    // Without the table, a point still in at radius r was in at radius 0 too, so its reference
    // row is the one kept from radius 0.
    d.reuseReference = !useTable && options.reuseReference && r > 0;
    d.state.emplace(PointStepState{schedule.Phase(r), in.mask, in.maskMode, in.Index, r, R,
                                   d.reuseReference, referenceTable, options.iterations});
    if (workers < options.threads)
      d.state->transformThreads = TransformThreads(options, workers, N);
    d.state->voxelsPerThread = std::max<std::int64_t>(options.voxelsPerTransformThread, 1);
    if (n > 0 && options.compactMaps) {
      d.state->phaseRuns = &d.runs;
      d.state->referenceRuns = useTable ? nullptr : &referenceRuns;
    }
    Resize(d.GeoDistTable, n, n);
    Fill(d.GeoDistTable, 0.0);
    Resize(d.EuclDistTable, n, n);
    Fill(d.EuclDistTable, 0.0);
    d.status.assign(static_cast<std::size_t>(n), PointStatus::kOut);
    d.pointsOut = 0;
    d.directions.assign(static_cast<std::size_t>(A), DirectionResult{});
  });
  // The transforms' volumes, as many as have run at once.
  std::mutex scratchLock;
  std::vector<std::unique_ptr<DirectionScratch>> scratchKept;
  auto measureDirection = [&](int r, int j, int transformThreads) {
    if (r > closedAt[j].load()) return;
    Radius& d = radii[std::size_t(r % K)];
    DirectionResult& out = d.directions[std::size_t(j)];
    std::unique_ptr<DirectionScratch> scratch;
    {
      const std::lock_guard<std::mutex> hold(scratchLock);
      if (!scratchKept.empty()) {
        scratch = std::move(scratchKept.back());
        scratchKept.pop_back();
      }
    }
    if (!scratch) scratch = std::make_unique<DirectionScratch>();
    out = MeasureDirection(d.state->I, *in.directions, axes[std::size_t(j)], r, options.iterations,
                           transformThreads, *scratch);
    {
      const std::lock_guard<std::mutex> hold(scratchLock);
      scratchKept.push_back(std::move(scratch));
    }
    if (out.Percolates()) return;
    for (int seen = closedAt[j].load(); r < seen && !closedAt[j].compare_exchange_weak(seen, r);) {
    }
  };
  // The mean map of radius 0 divided by its counts, which are then given back; once.
  bool meanFinished = false;
  auto finishMeanMap = [&] {
    if (meanFinished) return;
    std::visit([&](const auto& counts) { FinaliseMeanMap(mean, std::span(counts), allThreads); },
               visits);
    visits = VisitCounts{};
    meanFinished = true;
  };
  // The results of radius r after its last point; false when the loop ends with it.
  auto finishRadius = [&](int r) {
    Radius& d = radii[std::size_t(r % K)];
    if (r == 0) finishMeanMap();
    if (d.reuseReference) {
      for (int i = 0; i < n; ++i) {
        if (d.status[std::size_t(i)] == PointStatus::kIn) {
          std::copy_n(keptRows.Data + std::int64_t(n) * i, n,
                      d.EuclDistTable.Data + std::int64_t(n) * i);
        }
      }
    }
    RadiusResult result;
    result.r = r;
    result.R = R;
    result.status = d.status;
    result.pointsOut = d.pointsOut;
    MCoefficicents(d.GeoDistTable, d.EuclDistTable, MCoefVector);
    ReportedMCoefficients(MCoefVector, reported);
    MScalar(MCoefVector, in.DistFromC, loopMScalar);
    result.mScalar = loopMScalar;
    result.halfLength = ConfidenceHalfLength(reported);
    result.volume = schedule.VolumeAfter(r);
    result.reported.assign(reported.Data, reported.Data + reported.Size());
    result.mCoefficients.assign(MCoefVector.Data, MCoefVector.Data + MCoefVector.Size());

    if (r == 0 && !useTable && options.reuseReference) std::swap(keptRows, d.EuclDistTable);
    // Without points the directions are computed here, with every thread.
    bool directionsOpen = false;
    for (int j = 0; j < A; ++j) {
      if (n == 0) measureDirection(r, j, TransformThreads(options, 1, N));
      DirectionResult& direction = d.directions[std::size_t(j)];
      if (r > closedBefore[j]) direction = ClosedDirection(*in.directions, axes[std::size_t(j)], r);
      if (!direction.Percolates()) closedBefore[j] = std::min(closedBefore[j], r);
      directionsOpen = directionsOpen || direction.Percolates();
      observer.DirectionDone(direction);
    }
    Resize(d.GeoDistTable, 1, 1);
    Resize(d.EuclDistTable, 1, 1);
    Resize(MCoefVector, 1);
    Resize(reported, 1);
    observer.RadiusDone(result);
    // A run of directions only goes on while an axis percolates.
    const bool more = n == 0 && A > 0 ? directionsOpen : !(loopMScalar == 0.0);
    return more && r + 1 <= R;
  };

  // Every point goes to an executor: the workers of this process, then the slots of others.
  std::vector<std::unique_ptr<PointExecutor>> executors;
  for (int w = 0; w < workers; ++w)
    executors.push_back(LocalPointExecutor());
  for (int k = 0; k < slots; ++k)
    executors.push_back(RemotePointExecutor(*options.remote, k));

  // One worker gains nothing from radii opened before radius 0 is over, so it opens them at its
  // last commit, with its maps and the visit counts given back: radius 0, which holds the most,
  // then holds a single phase.
  const bool openAfterRadius0 = n > 0 && workers == 1 && slots == 0;
  schedule.SetStepThreads(allThreads);
  schedule.OpenFirst();
  if (!openAfterRadius0) schedule.OpenAhead();
  int last = 0;  // the last radius measured
  if (n == 0) {
    for (int r = 0;; ++r) {
      last = r;
      if (r > 0) schedule.Advance(r);
      observer.RadiusStarted(r, R);
      if (!finishRadius(r)) break;
    }
  } else {
    // Points computed but not committed yet keep their results here.
    // The memory estimate counts the workers' results only: two per slot for the points measured
    // elsewhere keep a slot busy while its last point waits for its commit.
    const int ahead = kResultsPerWorker * workers + 2 * slots;
    std::vector<PointResult> results(static_cast<std::size_t>(std::max(ahead, 1)));
    auto compute = [&](int t, int executor) {
      const int r = t / n;
      const int i = t % n;
      Radius& d = radii[std::size_t(r % K)];
      ++computing;
      struct Done {
        std::atomic<int>& count;
        ~Done() { --count; }
      } done{computing};
      PointResult& result = results[std::size_t(t % ahead)];
      PointTask task;
      task.r = r;
      task.i = i;
      task.plane = ExpectedPlaneOf(in, *d.state, expectedPlane);
      task.reuseReference = d.reuseReference;
      task.referenceTable = useTable;
      task.referenceSlice = referenceTable == nullptr && (r == 0 || !d.reuseReference);
      task.rangeCount = r == 0 ? ranges.Count() : 0;
      task.rangeStep = ranges.End(0);
      const std::span<double> geoRow(d.GeoDistTable.Data + std::int64_t(n) * i, std::size_t(n));
      const std::span<double> euclRow(d.EuclDistTable.Data + std::int64_t(n) * i, std::size_t(n));
      PointExecutor& point = *executors[std::size_t(executor)];
      PointStatus s = PointStatus::kOut;
      {
        const Timer time(timer(transformTime));
        s = point.Compute(*d.state, task, geoRow, euclRow, result.slices);
      }
      d.status[std::size_t(i)] = s;
      result.status = s;
      result.plane = task.plane;
      // The axes go to the first points of the radius, after their part of the mean map.
      // Late radii, whose points are mostly out, leave workers idle: the axes take their threads
      // (the maps are the same for every count).
      auto directions = [&] {
        for (int j = i; j < A; j += n) {
          const int idle = options.threads - computing.load() + 1;
          const int threads = std::clamp(idle / std::max(A - j, 1), d.state->transformThreads,
                                         TransformThreads(options, 1, N));
          measureDirection(r, j, threads);
        }
      };
      if (r != 0) return directions();
      const Timer time(timer(meanMapTime));
      for (int k = 0; k < ranges.Count(); ++k) {
        if (!ranges.WaitTurn(k, i)) return;
        if (s == PointStatus::kIn) {
          point.AddToMeanMap(*d.state, task, k, ranges.Begin(k), ranges.End(k), phase0, mean.data(),
                             visits);
        }
        ranges.Pass(k, i);
      }
      directions();
    };
    Handout handout{n * schedule.Opened(), n * (R + 1)};
    pointsStarted = true;
    auto commit = [&](int t) {
      const Timer time(timer(commitTime));
      const int r = t / n;
      const int i = t % n;
      Radius& d = radii[std::size_t(r % K)];
      if (i == 0) {
        observer.RadiusStarted(r, R);
        last = r;
        schedule.SetStepThreads(freeThreads());
        if (r > 0 && schedule.Advance(r)) handout.open = n * schedule.Opened();
      }
      const PointStatus s = d.status[std::size_t(i)];
      const PointEvent event{r, R, i, n, s, d.pointsOut, in.maskMode};
      observer.PointDone(event);
      if (s == PointStatus::kOut) {
        ++d.pointsOut;
      } else if (!useTable && !d.reuseReference) {
        ++referenceTransforms;
      }
      ShowPoint(display, *d.state, event, results[std::size_t(t % ahead)]);
      if (openAfterRadius0 && r == 0 && i == n - 1) {
        // The only worker runs on this thread and is done with radius 0.
        finishMeanMap();
        executors[0]->Release();
        schedule.OpenAhead();
        handout.open = n * schedule.Opened();
      }
      if (i == n - 1 && !finishRadius(r)) {
        handout.end = n * (r + 1);
      } else if (observer.StopRequested()) {
        // Asked to stop: the points after this one are dropped, and with them an unfinished
        // radius.
        handout.end = t + 1;
      }
      return handout;
    };
    RunOrdered(handout, threads, ahead, compute, commit, [&ranges] { ranges.Abort(); });
  }
  // The phase as the erosion after the last radius left it (the steps of radii opened ahead
  // are in `erosionDistance` only).
  schedule.Finish(last);

  executors.clear();
  scratchKept.clear();
  // The runs and the tables of the radii too (the phases are the schedule's).
  radii.clear();
  referenceRuns = PhaseRuns{};
  visits = VisitCounts{};
  Release(table);
  kept.Release();
  // The whole box only now, with the loop's other volumes given back; a loop stopped before
  // the end of radius 0 has no mean map.
  if (meanFinished || n == 0) {
    ExpandMeanMap(phase0, mean, W, H, Z, meanMap, allThreads);
  } else {
    Resize(meanMap, 1, 1, 1);
    meanMap[0] = 0.0;
  }
  wall.reset();
  if (timed) {
    *options.times = LoopTimes{tableTime, transformTime, meanMapTime, commitTime, wallTime};
  }
  if (options.referenceTransforms != nullptr) {
    *options.referenceTransforms = referenceTransforms + display.referenceTransforms;
  }
}

}  // namespace tort
