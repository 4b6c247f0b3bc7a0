// The erosion loop: measures radius 0, erodes by one unit, measures again, until the largest
// radius has been measured or no starting point reaches another. The points of a radius are
// computed on several workers and committed in point order, so every output is the serial one.
#include "tortuosity/erosion_loop.h"

#include <algorithm>
#include <cstdint>
#include <span>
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

// What the display part of a point works with, besides the point itself. Used by the commit
// stage only, so it needs no lock.
struct Display {
  const ErosionLoopInput& in;
  const ErosionLoopIO& io;
  const ErosionLoopOptions& options;
  const F3DTModel<double>* referenceTable;
  ReferenceSlices& kept;
  F2DTModel<double>& slice;
  // Until the first re-read (and always for a 2-D input) the whole first plane is shown.
  int Plan3D = 0;
  int Axe3D = 0;
  std::int64_t referenceTransforms = 0;  // run here, for want of kept values
};

// The display re-read and the preview slice of point i after its per-point step. The slice's
// current values come from the geodesic map and the reference table; without the table, after
// radius 0, from the reference values kept from radius 0 or, failing those, from the
// transform run again.
void ShowPoint(Display& display, const PointStepState& state, int i, PointStatus status,
               PointVolumes& volumes) {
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
  const SlicePlane plane = ResolvePlane(in.I, display.Plan3D, display.Axe3D);
  const std::int64_t s = in.Index[i];
  F2DTModel<double>& slice = display.slice;

  if (status == PointStatus::kOut || plane.axis < 0) {
    PreviewSliceOf([](std::int64_t, std::int64_t) { return 0.0; }, in.I, plane, slice);
  } else if (display.referenceTable != nullptr) {
    const F3DTModel<double>& table = *display.referenceTable;
    const double* geo = volumes.geodesic_map.Data;
    PreviewSliceOf(
        [&table, geo, s](std::int64_t, std::int64_t v) {
          return v == s ? 1.0 : CurrentTortuosity(geo[v], ReferenceValue(table, s, v));
        },
        in.I, plane, slice);
  } else if (state.r == 0) {
    PreviewSliceFromMaps(volumes.geodesic_map, volumes.reference_map, s, in.I, plane, slice);
    if (display.options.reuseReference) display.kept.Keep(i, plane, volumes.reference_map);
  } else if (!state.reuseReference) {
    PreviewSliceFromMaps(volumes.geodesic_map, volumes.reference_map, s, in.I, plane, slice);
  } else if (const double* reference = display.kept.Find(i, plane)) {
    PreviewSliceFromReferenceSlice(volumes.geodesic_map, reference, s, in.I, plane, slice);
  } else {
    // Another plane than the one kept (the keys were edited), or beyond the budget.
    ReferenceMap(state, s, volumes);
    ++display.referenceTransforms;
    PreviewSliceFromMaps(volumes.geodesic_map, volumes.reference_map, s, in.I, plane, slice);
    display.kept.Keep(i, plane, volumes.reference_map);
  }
  if (display.io.preview) display.io.preview(slice);
}

// Whether the reference table of binary mode can stand for every per-point transform; when it
// can, `table` holds it, otherwise `table` is released.
bool PrepareReferenceTable(const ErosionLoopInput& in, const ErosionLoopOptions& options,
                           F3DTModel<double>& table) {
  if (in.maskMode || !options.referenceTable || in.Index.GetW() == 0) return false;
  CornerReferenceTable(in.I.GetW(), in.I.GetH(), in.I.GetZ(), table);
  if (ReferenceTableExact(table, kPointTransformIterations, std::max(1, options.workers))) {
    return true;
  }
  Release(table);
  return false;
}

}  // namespace

LoopMemory EstimateLoopMemory(int W, int H, int Z, int n, bool maskMode, bool referenceTable) {
  const std::int64_t N = std::int64_t(W) * H * Z;
  const bool table = referenceTable && !maskMode;
  LoopMemory m;
  // Phase, erosion distances, mask, mean map, visit counts, reference table; two n x n tables.
  m.shared = N * (1 + 8 + (maskMode ? 1 : 0) + 8 + 4 + (table ? 8 : 0)) +
             2 * std::int64_t(n) * n * 8;
  if (!table) {
    const std::int64_t largestSlice = std::max({std::int64_t(W) * H, std::int64_t(Z) * W,
                                                std::int64_t(H) * Z});
    m.shared += std::min<std::int64_t>(
        std::int64_t(DefaultReferenceSliceBudget(static_cast<std::size_t>(N))),
        std::int64_t(n) * largestSlice * 8);
  }
  // Seed and geodesic map, a reference map without the table, and the transform's lists of
  // domain runs and lowered spans (about 2 bytes per voxel in porous samples).
  m.perWorker = N * (1 + 8 + (table ? 0 : 8) + 2);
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
  int r = 0;
  const int R = in.R;
  const int n = in.Index.GetW();
  const int W = in.I.GetW();
  const int H = in.I.GetH();
  const int Z = in.I.GetZ();
  const std::int64_t N = static_cast<std::int64_t>(in.I.Size());

  F3DTModel<double> table;
  const bool useTable = PrepareReferenceTable(in, options, table);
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

  std::vector<PointVolumes> slots(static_cast<std::size_t>(workers));
  for (PointVolumes& volumes : slots) PreparePointVolumes(in.I, volumes);
  ReferenceSlices kept;
  if (!useTable) {
    kept.Reset(n, options.referenceSliceBytes.value_or(DefaultReferenceSliceBudget(in.I.Size())));
  }
  F2DTModel<double> slice;
  Display display{in, io, options, referenceTable, kept, slice};

  F2DTModel<double> GeoDistTable;
  F2DTModel<double> EuclDistTable;
  FDTModel<double> MCoefVector;
  FDTModel<double> reported;
  std::vector<PointStatus> status(static_cast<std::size_t>(n), PointStatus::kOut);
  std::int64_t referenceTransforms = 0;  // run by the per-point steps

  while (!(loopMScalar == 0.0) && r <= R) {
    io.console(RadiusLine("Radius = {0}/{1}", r, R));
    io.resultLine(Substitute("Radius = {0}", {FormatInt(r)}));

    // Without the table, a point still in at radius r was in at radius 0 too, so its kept
    // reference row is the one this radius would compute; the row of a point that is out is
    // cleared by its step.
    const bool reuseReference = !useTable && options.reuseReference && r > 0;
    Resize(GeoDistTable, n, n);
    Fill(GeoDistTable, 0.0);
    if (!reuseReference) {
      Resize(EuclDistTable, n, n);
      Fill(EuclDistTable, 0.0);
    }
    int pointsOut = 0;

    const PointStepState state{in.I, in.mask, in.maskMode, in.Index, r, R, reuseReference,
                               referenceTable};
    // Radius 0 sums every point's values into the mean map, range by range in point order.
    OrderedRanges ranges(N, r == 0 && workers > 1 ? 4 * workers : 1);
    auto compute = [&](int i, int slot) {
      PointVolumes& volumes = slots[std::size_t(slot)];
      const std::span<double> geoRow(GeoDistTable.Data + std::int64_t(n) * i, std::size_t(n));
      const std::span<double> euclRow(EuclDistTable.Data + std::int64_t(n) * i, std::size_t(n));
      const PointStatus s = ComputePoint(state, i, volumes, geoRow, euclRow);
      status[std::size_t(i)] = s;
      if (r != 0) return;
      for (int k = 0; k < ranges.Count(); ++k) {
        if (!ranges.WaitTurn(k, i)) return;
        if (s == PointStatus::kIn) {
          AccumulateMeanMap(volumes.geodesic_map, volumes.reference_map, referenceTable,
                            in.Index[i], ranges.Begin(k), ranges.End(k), meanMap, visits);
        }
        ranges.Pass(k, i);
      }
    };
    auto commit = [&](int i, int slot) {
      const PointStatus s = status[std::size_t(i)];
      PointLines(state, i, s, pointsOut, io.console);
      if (s == PointStatus::kOut) {
        ++pointsOut;
      } else if (!useTable && !reuseReference) {
        ++referenceTransforms;
      }
      ShowPoint(display, state, i, s, slots[std::size_t(slot)]);
    };
    RunOrdered(n, workers, compute, commit, [&ranges] { ranges.Abort(); });

    io.console(Substitute("{0}/{1} points out (r={2}/{3})",
                          {FormatInt(pointsOut), FormatInt(n), FormatInt(r), FormatInt(R)}));
    io.resultLine(Substitute("{0}/{1} points out", {FormatInt(pointsOut), FormatInt(n)}));

    if (r == 0) {
      FinaliseMeanMap(meanMap, visits);
      Release(visits);
      // Later radii need the reference map only when a kept slice is missing.
      if (options.reuseReference) {
        for (PointVolumes& volumes : slots) Release(volumes.reference_map);
      }
    }

    io.console(RadiusLine("M-coefficients (r={0}/{1})", r, R));
    MCoefficicents(GeoDistTable, EuclDistTable, MCoefVector);
    ReportedMCoefficients(MCoefVector, reported);
    WriteMCoefficientLines(reported, io.resultLine);

    io.console(RadiusLine("M-scalar (r={0}/{1})", r, R));
    MScalar(MCoefVector, in.DistFromC, loopMScalar);
    io.resultLine(Substitute("M-scalar = {0}", {FormatReal(loopMScalar)}));

    const double halfLength = ConfidenceHalfLength(reported);
    io.resultLine(Substitute("Half length confidence interval = {0}", {FormatReal(halfLength)}));

    ++r;
    io.console(RadiusLine("Erosion (r={0}/{1})", r, R));
    const int volume = ErosionStep(in.I, in.erosionDistance);
    io.resultLine(Substitute("Volume = {0}", {FormatInt(volume)}));

    Resize(GeoDistTable, 1, 1);
    // Per-point references keep their rows from radius 0 to the end.
    if (useTable || !options.reuseReference) Resize(EuclDistTable, 1, 1);
    Resize(MCoefVector, 1);
    Resize(reported, 1);
    // A run that is stopped later keeps every radius measured so far.
    if (io.resultFlush) io.resultFlush();
  }

  for (PointVolumes& volumes : slots) ReleasePointVolumes(volumes);
  std::vector<PointVolumes>().swap(slots);
  Release(visits);
  Release(table);
  kept.Release();
  if (options.referenceTransforms != nullptr) {
    *options.referenceTransforms = referenceTransforms + display.referenceTransforms;
  }
}

}  // namespace tort
