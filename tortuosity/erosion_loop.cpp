// The erosion loop: measures radius 0, erodes by one unit, measures again, until the largest
// radius has been measured or no starting point reaches another. The points of a radius are
// computed on several workers and committed in point order, so every output is the serial one.
#include "tortuosity/erosion_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "distance/reference_table.h"
#include "tortuosity/erosion_step.h"
#include "tortuosity/m_coefficients.h"
#include "tortuosity/ordered_pipeline.h"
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

// Computed points per worker that may wait for their commit.
constexpr int kResultsPerWorker = 3;

// What a computed point leaves for its commit besides its table rows: its values on the plane
// the preview was expected to show when the point started. The worker's maps are then free for
// its next point, whatever the commits still wait for.
struct PointResult {
  PointStatus status = PointStatus::kOut;
  SlicePlane plane;
  std::vector<double> geodesic;   // slice element order
  std::vector<double> reference;  // only where the point computed its own reference map
};

// The plane a worker expects when the caller wants no preview: no slice values are kept.
constexpr SlicePlane kNoPreview{-2, 0};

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
  PointVolumes scratch;                  // maps computed again for a plane nobody expected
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
  PointVolumes& scratch = display.scratch;
  std::vector<double>& geoValues = display.geoValues;
  std::vector<double>& refValues = display.refValues;
  const double* geo = result.geodesic.data();
  if (!expected) {
    GeodesicMap(state, s, scratch);
    SliceValues(scratch.geodesic_map, plane, geoValues);
    geo = geoValues.data();
  }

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
    ref = result.reference.data();
    if (!expected) {
      ReferenceMap(state, s, scratch);
      SliceValues(scratch.reference_map, plane, refValues);
      ref = refValues.data();
    }
    if (state.r == 0 && display.options.reuseReference) {
      display.kept.Keep(i, plane, expected ? result.reference : refValues);
    }
  } else if ((ref = display.kept.Find(i, plane)) == nullptr) {
    // Another plane than the one kept (the keys were edited), or beyond the budget.
    ReferenceMap(state, s, scratch);
    ++display.referenceTransforms;
    SliceValues(scratch.reference_map, plane, refValues);
    display.kept.Keep(i, plane, refValues);
    ref = refValues.data();
  }
  PreviewSliceFromValues(geo, ref, s, I, plane, slice);
  // Unexpected planes are rare; their maps are not kept.
  ReleasePointVolumes(scratch);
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

std::int64_t PhaseVoxels(const F3DTModel<unsigned char>& I) {
  const std::int64_t N = static_cast<std::int64_t>(I.Size());
  std::int64_t count = 0;
  for (std::int64_t v = 0; v < N; ++v)
    count += I.Data[v] != 0;
  return count;
}

int TransformThreads(const ErosionLoopOptions& options, int workers, std::int64_t N) {
  const std::int64_t share = std::max(1, options.threads / workers);
  const std::int64_t bySize = N / std::max<std::int64_t>(options.voxelsPerTransformThread, 1);
  return static_cast<int>(std::clamp<std::int64_t>(bySize, 1, share));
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
  const std::int64_t erosion = shape.R < 255 ? 1 : 2;
  std::int64_t always =
      radius + N * erosion + (shape.maskMode ? N : 0) + (N + 63) / 64 * 12 + shape.phaseVoxels * 8;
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
    shape.referenceTable = false;
    const WorkerPlan plan =
        PlanWorkers(workers, options.memoryBudget, EstimateLoopMemory(shape), n);
    workers = std::max(1, plan.workers);
  }
  const FoldedReferenceTable* referenceTable = useTable ? &table : nullptr;

  // Radius 0 reaches its phase voxels only; they alone keep a mean and a count.
  PhaseBits phase0;
  MakePhaseBits(in.I, phase0);
  std::vector<double> mean(static_cast<std::size_t>(phase0.count), 0.0);
  VisitCounts visits = MakeVisitCounts(phase0.count, n);

  // Each worker computes its points in volumes of its own.
  std::vector<PointVolumes> workerVolumes(static_cast<std::size_t>(workers));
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
  Display display{in, observer, options, referenceTable, kept, slice, expectedPlane, 0, {}, {}, {}};

  // Several radii may be in flight: the points of the next radii start while the last points of
  // radius r are still computed, on the phases that the erosion steps after the radii before
  // them leave. Everything with an order happens in the commits, so the outputs are the serial
  // ones.
  struct Radius {
    F3DTModel<unsigned char>* phase = nullptr;
    std::optional<PointStepState> state;
    bool reuseReference = false;
    F2DTModel<double> GeoDistTable;
    F2DTModel<double> EuclDistTable;
    std::vector<PointStatus> status;
    int pointsOut = 0;
    int volume = 0;  // counted by the erosion step after this radius
  };
  // Threads that wait for the points measured elsewhere, after the workers.
  const int slots = options.remote != nullptr ? std::max(0, options.remote->slots) : 0;
  const int K = std::max(
      2, options.radiiInFlight > 0 ? options.radiiInFlight : RadiiInFlight(workers + slots));
  std::vector<Radius> radii(static_cast<std::size_t>(K));
  // The phase of radius r is in phases[r % K]; `in.I` holds that of radius 0.
  std::vector<F3DTModel<unsigned char>> spare(static_cast<std::size_t>(K - 1));
  std::vector<F3DTModel<unsigned char>*> phases(static_cast<std::size_t>(K));
  phases[0] = &in.I;
  for (int k = 1; k < K; ++k)
    phases[std::size_t(k)] = &spare[std::size_t(k - 1)];
  auto phaseOf = [&](int r) { return phases[std::size_t(r % K)]; };
  F2DTModel<double> keptRows;  // per-point references: the rows of radius 0
  FDTModel<double> MCoefVector;
  FDTModel<double> reported;
  std::int64_t referenceTransforms = 0;  // run by the per-point steps
  const int threads = workers + slots;
  // Radius 0 sums every point's values into the mean map, range by range in point order.
  OrderedRanges ranges(N, threads > 1 ? 4 * threads : 1);

  auto prepare = [&](int r) {
    Radius& d = radii[std::size_t(r % K)];
    d.phase = phaseOf(r);
    // Without the table, a point still in at radius r was in at radius 0 too, so its reference
    // row is the one kept from radius 0.
    d.reuseReference = !useTable && options.reuseReference && r > 0;
    d.state.emplace(PointStepState{*d.phase, in.mask, in.maskMode, in.Index, r, R, d.reuseReference,
                                   referenceTable, options.iterations});
    if (workers < options.threads)
      d.state->transformThreads = TransformThreads(options, workers, N);
    Resize(d.GeoDistTable, n, n);
    Fill(d.GeoDistTable, 0.0);
    Resize(d.EuclDistTable, n, n);
    Fill(d.EuclDistTable, 0.0);
    d.status.assign(static_cast<std::size_t>(n), PointStatus::kOut);
    d.pointsOut = 0;
  };
  // The mean map of radius 0 divided by its counts, which are then given back; once.
  bool meanFinished = false;
  auto finishMeanMap = [&] {
    if (meanFinished) return;
    std::visit([&mean](const auto& counts) { FinaliseMeanMap(std::span(mean), std::span(counts)); },
               visits);
    visits = VisitCounts{};
    meanFinished = true;
  };
  // The erosion step after radius r writes the phase of radius r + 1 beside those of the radii
  // before it, whose points may still be reading them; the steps run in order of r.
  int eroded = 0;    // erosion steps done
  int prepared = 0;  // radii prepared
  auto erodeAfter = [&](int r) {
    F3DTModel<unsigned char>& next = *phaseOf(r + 1);
    Resize(next, W, H, Z);
    std::copy_n(phaseOf(r)->Data, N, next.Data);
    radii[std::size_t(r % K)].volume = in.erosionDistance.Step(next);
    eroded = r + 1;
  };
  // When radius r starts to be committed, radius r - 1 is over, so its phase and tables take
  // the next radius: the erosion step after radius r + K - 2 and the radius after it. True when a
  // radius was added.
  auto advance = [&](int r) {
    const int q = r + K - 2;
    if (q <= R && eroded == q) erodeAfter(q);
    if (q + 1 <= R && prepared == q + 1 && eroded == q + 1) {
      prepare(q + 1);
      prepared = q + 2;
      return true;
    }
    return false;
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
    result.volume = d.volume;
    result.reported.assign(reported.Data, reported.Data + reported.Size());
    result.mCoefficients.assign(MCoefVector.Data, MCoefVector.Data + MCoefVector.Size());

    if (r == 0 && !useTable && options.reuseReference) std::swap(keptRows, d.EuclDistTable);
    Resize(d.GeoDistTable, 1, 1);
    Resize(d.EuclDistTable, 1, 1);
    Resize(MCoefVector, 1);
    Resize(reported, 1);
    observer.RadiusDone(result);
    return !(loopMScalar == 0.0) && r + 1 <= R;
  };

  // Radius 0 always runs; the next ones are opened ahead as far as the phases in flight allow.
  auto openAhead = [&] {
    for (int q = 0; q + 1 < K && q <= R; ++q) {
      erodeAfter(q);
      if (q + 1 <= R) {
        prepare(q + 1);
        prepared = q + 2;
      }
    }
  };
  // One worker gains nothing from radii opened before radius 0 is over, so it opens them at its
  // last commit, with its maps and the visit counts given back: radius 0, which holds the most,
  // then holds a single phase.
  const bool openAfterRadius0 = n > 0 && workers == 1 && slots == 0;
  prepare(0);
  prepared = 1;
  if (!openAfterRadius0) openAhead();
  int last = 0;  // the last radius measured
  if (n == 0) {
    for (int r = 0;; ++r) {
      last = r;
      if (r > 0) advance(r);
      observer.RadiusStarted(r, R);
      if (!finishRadius(r)) break;
    }
  } else {
    // Points computed but not committed yet keep their results here.
    // The memory estimate counts the workers' results only: two per slot for the points measured
    // elsewhere keep a slot busy while its last point waits for its commit.
    const int ahead = kResultsPerWorker * workers + 2 * slots;
    std::vector<PointResult> results(static_cast<std::size_t>(std::max(ahead, 1)));
    auto computeRemote = [&](int t, int slot) {
      const int r = t / n;
      const int i = t % n;
      Radius& d = radii[std::size_t(r % K)];
      PointResult& result = results[std::size_t(t % ahead)];
      RemoteRequest request;
      request.r = r;
      request.i = i;
      request.plane = ExpectedPlaneOf(in, *d.state, expectedPlane);
      request.reuseReference = d.reuseReference;
      request.referenceTable = useTable;
      request.referenceSlice = referenceTable == nullptr && (r == 0 || !d.reuseReference);
      request.rangeCount = r == 0 ? ranges.Count() : 0;
      request.rangeStep = ranges.End(0);
      RemoteReply reply;
      options.remote->point(slot, request, reply);
      if (reply.geoRow.size() != std::size_t(n) || reply.euclRow.size() != std::size_t(n)) {
        throw std::runtime_error("the table rows of a remote point do not fit the run");
      }
      std::copy_n(reply.geoRow.data(), n, d.GeoDistTable.Data + std::int64_t(n) * i);
      std::copy_n(reply.euclRow.data(), n, d.EuclDistTable.Data + std::int64_t(n) * i);
      d.status[std::size_t(i)] = reply.status;
      result.status = reply.status;
      result.plane = request.plane;
      std::swap(result.geodesic, reply.geodesic);
      std::swap(result.reference, reply.reference);
      if (r != 0) return;
      const Timer time(timer(meanMapTime));
      MeanMapTerms terms;
      for (int k = 0; k < ranges.Count(); ++k) {
        if (!ranges.WaitTurn(k, i)) return;
        if (reply.status == PointStatus::kIn) {
          options.remote->meanMapPart(slot, k,
                                      PhaseVoxelsIn(phase0, ranges.Begin(k), ranges.End(k)), terms);
          const bool added = std::visit(
              [&](auto& counts) {
                return AddMeanMapTerms(terms, phase0, ranges.Begin(k), ranges.End(k), mean.data(),
                                       counts.data());
              },
              visits);
          if (!added) {
            throw std::runtime_error("the mean-map terms of a remote point do not fit its range");
          }
        }
        ranges.Pass(k, i);
      }
    };
    auto compute = [&](int t, int worker) {
      if (worker >= workers) return computeRemote(t, worker - workers);
      const int r = t / n;
      const int i = t % n;
      Radius& d = radii[std::size_t(r % K)];
      PointVolumes& volumes = workerVolumes[std::size_t(worker)];
      PointResult& result = results[std::size_t(t % ahead)];
      // Later radii need the reference map only when a kept slice is missing.
      if (d.reuseReference && volumes.reference_map.Size() > 1) Release(volumes.reference_map);
      const std::span<double> geoRow(d.GeoDistTable.Data + std::int64_t(n) * i, std::size_t(n));
      const std::span<double> euclRow(d.EuclDistTable.Data + std::int64_t(n) * i, std::size_t(n));
      PointStatus s = PointStatus::kOut;
      {
        const Timer time(timer(transformTime));
        s = ComputePoint(*d.state, i, volumes, geoRow, euclRow);
      }
      d.status[std::size_t(i)] = s;
      result.status = s;
      result.plane = ExpectedPlaneOf(in, *d.state, expectedPlane);
      result.geodesic.clear();
      result.reference.clear();
      if (s == PointStatus::kIn) {
        SliceValues(volumes.geodesic_map, result.plane, result.geodesic);
        if (referenceTable == nullptr && (r == 0 || !d.reuseReference)) {
          SliceValues(volumes.reference_map, result.plane, result.reference);
        }
      }
      if (r != 0) return;
      const Timer time(timer(meanMapTime));
      for (int k = 0; k < ranges.Count(); ++k) {
        if (!ranges.WaitTurn(k, i)) return;
        if (s == PointStatus::kIn) {
          std::visit(
              [&](auto& counts) {
                AccumulateMeanMap(volumes.geodesic_map, volumes.reference_map, referenceTable,
                                  in.Index[i], ranges.Begin(k), ranges.End(k), phase0, mean.data(),
                                  counts.data());
              },
              visits);
        }
        ranges.Pass(k, i);
      }
    };
    Handout handout{n * prepared, n * (R + 1)};
    auto commit = [&](int t) {
      const Timer time(timer(commitTime));
      const int r = t / n;
      const int i = t % n;
      Radius& d = radii[std::size_t(r % K)];
      if (i == 0) {
        observer.RadiusStarted(r, R);
        last = r;
        if (r > 0 && advance(r)) handout.open = n * prepared;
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
        ReleasePointVolumes(workerVolumes[0]);
        openAhead();
        handout.open = n * prepared;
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
  if (phaseOf(last + 1) != &in.I) std::swap(in.I, *phaseOf(last + 1));
  for (F3DTModel<unsigned char>& phase : spare)
    Release(phase);

  for (PointVolumes& volumes : workerVolumes)
    ReleasePointVolumes(volumes);
  std::vector<PointVolumes>().swap(workerVolumes);
  visits = VisitCounts{};
  Release(table);
  kept.Release();
  // The whole box only now, with the loop's other volumes given back; a loop stopped before
  // the end of radius 0 has no mean map.
  if (meanFinished || n == 0) {
    ExpandMeanMap(phase0, mean, W, H, Z, meanMap);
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
