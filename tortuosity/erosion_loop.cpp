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
#include <vector>

#include "distance/reference_table.h"
#include "output/text_format.h"
#include "tortuosity/erosion_step.h"
#include "tortuosity/m_coefficients.h"
#include "tortuosity/ordered_pipeline.h"
#include "tortuosity/preview_slice.h"
#include "tortuosity/reference_slices.h"
#include "tortuosity/result_outputs.h"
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
void Fill(F3DTModel<T>& volume, T value) {
  std::fill_n(volume.Data, volume.Size(), value);
}

template <typename T>
void Fill(F2DTModel<T>& table, T value) {
  std::fill_n(table.Data, table.Size(), value);
}

std::string RadiusLine(std::string_view pattern, int r, int R) {
  return Substitute(pattern, {FormatInt(r), FormatInt(R)});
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

// The plane of the latest preview, read by the workers as the likely plane of their point.
class ExpectedPlane {
 public:
  void Set(SlicePlane plane) {
    packed_.store(std::int64_t(plane.axis + 1) << 32 | std::uint32_t(plane.P));
  }
  SlicePlane Get() const {
    const std::int64_t packed = packed_.load();
    return SlicePlane{int(packed >> 32) - 1, int(std::uint32_t(packed))};
  }

 private:
  std::atomic<std::int64_t> packed_{std::int64_t(1) << 32};  // axis 0, plane 0
};

// What the display part of a point works with, besides the point itself. Used by the commit
// stage only, so it needs no lock.
struct Display {
  const ErosionLoopInput& in;
  const ErosionLoopIO& io;
  const ErosionLoopOptions& options;
  const F3DTModel<double>* referenceTable;
  ReferenceSlices& kept;
  F2DTModel<double>& slice;
  ExpectedPlane& expected;
  // Until the first re-read (and always for a 2-D input) the whole first plane is shown.
  int Plan3D = 0;
  int Axe3D = 0;
  std::int64_t referenceTransforms = 0;  // run here, for want of kept values
  PointVolumes scratch;                  // maps computed again for a plane nobody expected
  std::vector<double> geoValues;         // slice values computed here, kept from point to point
  std::vector<double> refValues;
};

// The display re-read and the preview slice of point i after its per-point step. The slice's
// current values come from the geodesic values of the point's result and from the reference
// table, the point's own reference values, or after radius 0 the reference values kept from
// radius 0. When the keys name another plane than the expected one, the maps are computed again.
void ShowPoint(Display& display, const PointStepState& state, int i, const PointResult& result) {
  const ErosionLoopInput& in = display.in;
  display.io.console(Substitute(
      "Display: slice of the 3D current map of tortuosities ({0}/{1} r={2}/{3})",
      {FormatInt(i + 1), FormatInt(in.Index.GetW()), FormatInt(state.r), FormatInt(state.R)}));
  if (in.twoDInput) {
    display.Plan3D = 0;
    display.Axe3D = 0;
  } else if (display.io.displayKeys) {
    display.io.displayKeys(display.Plan3D, display.Axe3D);
  }
  const F3DTModel<unsigned char>& I = state.I;
  const SlicePlane plane = ResolvePlane(I, display.Plan3D, display.Axe3D);
  display.expected.Set(plane);
  const std::int64_t s = in.Index[i];
  F2DTModel<double>& slice = display.slice;

  if (result.status == PointStatus::kOut || plane.axis < 0) {
    PreviewSliceOf([](std::int64_t, std::int64_t) { return 0.0; }, I, plane, slice);
    if (display.io.preview) display.io.preview(slice);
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
    const F3DTModel<double>& table = *display.referenceTable;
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
  if (display.io.preview) display.io.preview(slice);
}

// The plane a worker expects its point's preview to show: the latest one, as resolved for the
// point's phase (2-D inputs always show their one plane).
SlicePlane ExpectedPlaneOf(const ErosionLoopInput& in, const PointStepState& state,
                           const ExpectedPlane& expected) {
  if (in.twoDInput) return ResolvePlane(state.I, 0, 0);
  return expected.Get();
}

// Whether the reference table of binary mode can stand for every per-point transform; when it
// can, `table` holds it, otherwise `table` is released.
bool PrepareReferenceTable(const ErosionLoopInput& in, const ErosionLoopOptions& options,
                           F3DTModel<double>& table) {
  if (in.maskMode || !options.referenceTable || in.Index.GetW() == 0) return false;
  const int W = in.I.GetW(), H = in.I.GetH(), Z = in.I.GetZ();
  CornerReferenceTable(W, H, Z, table);
  // Boxes inside a surveyed one need no check; the others check their corners now.
  if ((options.trustSurveyedBoxes && ReferenceTableKnownExact(W, H, Z)) ||
      ReferenceTableExact(table, kPointTransformIterations, std::max(1, options.workers))) {
    return true;
  }
  Release(table);
  return false;
}

}  // namespace

LoopMemory EstimateLoopMemory(int W, int H, int Z, int n, bool maskMode, bool referenceTable) {
  const std::int64_t N = std::int64_t(W) * H * Z;
  const bool table = referenceTable && !maskMode;
  const std::int64_t largestSlice =
      std::max({std::int64_t(W) * H, std::int64_t(Z) * W, std::int64_t(H) * Z});
  LoopMemory m;
  // The phases of the radii in flight, erosion distances, mask, mean map, visit counts,
  // reference table; the two n x n tables of each radius in flight.
  const int inFlight = ErosionLoopOptions{}.radiiInFlight;
  m.shared = N * (inFlight + 8 + (maskMode ? 1 : 0) + 8 + 4 + (table ? 8 : 0)) +
             2 * std::int64_t(inFlight) * n * n * 8;
  if (!table) {
    m.shared += std::min<std::int64_t>(
        std::int64_t(DefaultReferenceSliceBudget(static_cast<std::size_t>(N))),
        std::int64_t(n) * largestSlice * 8);
  }
  // The geodesic map, a reference map without the table, and the transform's lists of domain
  // runs and lowered spans (about 2 bytes per voxel in porous samples); the results of the
  // points per worker that may wait for their commit (a slice or two each).
  m.perWorker =
      N * (8 + (table ? 0 : 8) + 2) + kResultsPerWorker * (table ? 1 : 2) * largestSlice * 8;
  return m;
}

WorkerPlan PlanWorkers(int threads, std::int64_t budgetBytes, const LoopMemory& memory, int n) {
  const int wanted = std::max(1, std::min(threads, n));
  WorkerPlan plan;
  int fit = wanted;
  if (budgetBytes > 0) {
    const std::int64_t room = budgetBytes - memory.shared;
    const std::int64_t perWorker = std::max<std::int64_t>(memory.perWorker, 1);
    fit = room < perWorker ? 0 : static_cast<int>(std::min<std::int64_t>(wanted, room / perWorker));
  }
  plan.workers = fit;
  plan.peakBytes = memory.shared + memory.perWorker * std::max(fit, 1);
  return plan;
}

void ErosionLoop(const ErosionLoopInput& in, const ErosionLoopIO& io, F3DTModel<double>& meanMap,
                 const ErosionLoopOptions& options) {
  io.console("Kelvio");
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
  F3DTModel<double> table;
  bool useTable = false;
  {
    const Timer t(timer(tableTime));
    useTable = PrepareReferenceTable(in, options, table);
  }
  if (options.usedReferenceTable != nullptr) *options.usedReferenceTable = useTable;
  int workers = std::clamp(options.workers, 1, std::max(n, 1));
  if (!useTable && !in.maskMode && options.memoryBudget > 0) {
    // The per-point reference maps take the room the table would have had, and more.
    const WorkerPlan plan =
        PlanWorkers(workers, options.memoryBudget, EstimateLoopMemory(W, H, Z, n, false, false), n);
    workers = std::max(1, plan.workers);
  }
  const F3DTModel<double>* referenceTable = useTable ? &table : nullptr;

  Resize(meanMap, W, H, Z);
  Fill(meanMap, 0.0);
  F3DTModel<int> visits;
  Resize(visits, W, H, Z);
  Fill(visits, 0);

  // Each worker computes its points in volumes of its own.
  std::vector<PointVolumes> workerVolumes(static_cast<std::size_t>(workers));
  ReferenceSlices kept;
  if (!useTable) {
    kept.Reset(n, options.referenceSliceBytes.value_or(DefaultReferenceSliceBudget(in.I.Size())));
  }
  F2DTModel<double> slice;
  ExpectedPlane expectedPlane;
  if (!in.twoDInput && io.displayKeys) {
    // The keys as they stand now are the best guess for the first points' plane; the previews
    // still show the keys read before each of them.
    int Plan3D = 0;
    int Axe3D = 0;
    io.displayKeys(Plan3D, Axe3D);
    expectedPlane.Set(ResolvePlane(in.I, Plan3D, Axe3D));
  }
  Display display{in, io, options, referenceTable, kept, slice, expectedPlane, 0, 0, 0, {}, {}, {}};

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
  const int K = std::max(2, options.radiiInFlight);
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
  // Threads that wait for the points measured elsewhere, after the workers.
  const int slots = options.remote != nullptr ? std::max(0, options.remote->slots) : 0;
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
                                   referenceTable});
    Resize(d.GeoDistTable, n, n);
    Fill(d.GeoDistTable, 0.0);
    Resize(d.EuclDistTable, n, n);
    Fill(d.EuclDistTable, 0.0);
    d.status.assign(static_cast<std::size_t>(n), PointStatus::kOut);
    d.pointsOut = 0;
  };
  // The erosion step after radius r writes the phase of radius r + 1 beside those of the radii
  // before it, whose points may still be reading them; the steps run in order of r.
  int eroded = 0;    // erosion steps done
  int prepared = 0;  // radii prepared
  auto erodeAfter = [&](int r) {
    F3DTModel<unsigned char>& next = *phaseOf(r + 1);
    Resize(next, W, H, Z);
    std::copy_n(phaseOf(r)->Data, N, next.Data);
    radii[std::size_t(r % K)].volume = ErosionStep(next, in.erosionDistance);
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
  auto beginRadius = [&](int r) {
    io.console(RadiusLine("Radius = {0}/{1}", r, R));
    io.resultLine(Substitute("Radius = {0}", {FormatInt(r)}));
  };
  // The lines of radius r after its last point; false when the loop ends with it.
  auto finishRadius = [&](int r) {
    Radius& d = radii[std::size_t(r % K)];
    io.console(Substitute("{0}/{1} points out (r={2}/{3})",
                          {FormatInt(d.pointsOut), FormatInt(n), FormatInt(r), FormatInt(R)}));
    io.resultLine(Substitute("{0}/{1} points out", {FormatInt(d.pointsOut), FormatInt(n)}));
    if (r == 0) {
      FinaliseMeanMap(meanMap, visits);
      Release(visits);
    }
    if (d.reuseReference) {
      for (int i = 0; i < n; ++i) {
        if (d.status[std::size_t(i)] == PointStatus::kIn) {
          std::copy_n(keptRows.Data + std::int64_t(n) * i, n,
                      d.EuclDistTable.Data + std::int64_t(n) * i);
        }
      }
    }

    io.console(RadiusLine("M-coefficients (r={0}/{1})", r, R));
    MCoefficicents(d.GeoDistTable, d.EuclDistTable, MCoefVector);
    ReportedMCoefficients(MCoefVector, reported);
    WriteMCoefficientLines(reported, io.resultLine);

    io.console(RadiusLine("M-scalar (r={0}/{1})", r, R));
    MScalar(MCoefVector, in.DistFromC, loopMScalar);
    io.resultLine(Substitute("M-scalar = {0}", {FormatReal(loopMScalar)}));

    const double halfLength = ConfidenceHalfLength(reported);
    io.resultLine(Substitute("Half length confidence interval = {0}", {FormatReal(halfLength)}));

    io.console(RadiusLine("Erosion (r={0}/{1})", r + 1, R));
    io.resultLine(Substitute("Volume = {0}", {FormatInt(d.volume)}));
    if (io.radiusDone) {
      io.radiusDone(RadiusSummary{r,
                                  R,
                                  d.status,
                                  {reported.Data, reported.Size()},
                                  {MCoefVector.Data, MCoefVector.Size()},
                                  d.pointsOut,
                                  loopMScalar,
                                  halfLength,
                                  d.volume});
    }

    if (r == 0 && !useTable && options.reuseReference) std::swap(keptRows, d.EuclDistTable);
    Resize(d.GeoDistTable, 1, 1);
    Resize(d.EuclDistTable, 1, 1);
    Resize(MCoefVector, 1);
    Resize(reported, 1);
    // A run that is stopped later keeps every radius measured so far.
    if (io.resultFlush) io.resultFlush();
    return !(loopMScalar == 0.0) && r + 1 <= R;
  };

  // Radius 0 always runs; the next ones are opened ahead as far as the phases in flight allow.
  prepare(0);
  prepared = 1;
  for (int q = 0; q + 1 < K && q <= R; ++q) {
    erodeAfter(q);
    if (q + 1 <= R) {
      prepare(q + 1);
      prepared = q + 2;
    }
  }
  int last = 0;  // the last radius measured
  if (n == 0) {
    for (int r = 0;; ++r) {
      last = r;
      if (r > 0) advance(r);
      beginRadius(r);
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
          options.remote->meanMapPart(slot, k, terms);
          if (!AddMeanMapTerms(terms, ranges.Begin(k), ranges.End(k), meanMap, visits)) {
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
          AccumulateMeanMap(volumes.geodesic_map, volumes.reference_map, referenceTable,
                            in.Index[i], ranges.Begin(k), ranges.End(k), meanMap, visits);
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
        beginRadius(r);
        last = r;
        if (r > 0 && advance(r)) handout.open = n * prepared;
      }
      const PointStatus s = d.status[std::size_t(i)];
      PointLines(*d.state, i, s, d.pointsOut, io.console);
      if (s == PointStatus::kOut) {
        ++d.pointsOut;
      } else if (!useTable && !d.reuseReference) {
        ++referenceTransforms;
      }
      ShowPoint(display, *d.state, i, results[std::size_t(t % ahead)]);
      if (i == n - 1 && !finishRadius(r)) handout.end = n * (r + 1);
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
  Release(visits);
  Release(table);
  kept.Release();
  wall.reset();
  if (timed) {
    *options.times = LoopTimes{tableTime, transformTime, meanMapTime, commitTime, wallTime};
  }
  if (options.referenceTransforms != nullptr) {
    *options.referenceTransforms = referenceTransforms + display.referenceTransforms;
  }
}

}  // namespace tort
