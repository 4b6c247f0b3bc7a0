// The erosion loop: measures radius 0, erodes by one unit, measures again, until the largest
// radius has been measured or no starting point reaches another.
#include "tortuosity/erosion_loop.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "config/parameter_file.h"
#include "output/console.h"
#include "output/text_format.h"
#include "tortuosity/erosion_step.h"
#include "tortuosity/m_coefficients.h"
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

// What the display part of a point works with, besides the point itself.
struct Display {
  const ErosionLoopInput& in;
  const ErosionLoopOptions& options;
  ReferenceSlices& kept;
  F2DTModel<double>& slice;
  // Until the first re-read (and always for a 2-D input) the whole first plane is shown.
  int Plan3D = 0;
  int Axe3D = 0;
  std::int64_t referenceTransforms = 0;  // run here, for want of kept values
};

// The display re-read and the preview slice of point i after its per-point step. The slice's
// current values come from the two distance maps; after radius 0 the reference values are the
// ones kept from radius 0 or, failing those, from the transform run again.
void ShowPoint(Display& display, const PointStepState& state, int i, PointStatus status,
               PointVolumes& volumes) {
  const ErosionLoopInput& in = display.in;
  ConsoleLine(Substitute(
      "Display: slice of the 3D current map of tortuosities ({0}/{1} r={2}/{3})",
      {FormatInt(i + 1), FormatInt(in.Index.GetW()), FormatInt(state.r), FormatInt(state.R)}));
  if (in.twoDInput) {
    display.Plan3D = 0;
    display.Axe3D = 0;
  } else {
    ReadDisplayKeys(in.parameterFile, display.Plan3D, display.Axe3D);
  }
  const SlicePlane plane = ResolvePlane(in.I, display.Plan3D, display.Axe3D);
  const std::int64_t s = in.Index[i];
  F2DTModel<double>& slice = display.slice;

  if (status == PointStatus::kOut || plane.axis < 0) {
    PreviewSliceOf([](std::int64_t, std::int64_t) { return 0.0; }, in.I, plane, slice);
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

  if (display.options.previewSink) {
    display.options.previewSink(slice);
  } else {
    WritePreview(slice, in.OUTPREV);
  }
}

}  // namespace

void ErosionLoop(const ErosionLoopInput& in, ResultFile& result, F3DTModel<double>& meanMap) {
  ErosionLoop(in, result, meanMap, ErosionLoopOptions{});
}

void ErosionLoop(const ErosionLoopInput& in, ResultFile& result, F3DTModel<double>& meanMap,
                 const ErosionLoopOptions& options) {
  ConsoleLine("Kelvio");
  double loopMScalar = 1.0;
  int r = 0;
  const int R = in.R;
  const int n = in.Index.GetW();
  const int W = in.I.GetW();
  const int H = in.I.GetH();
  const int Z = in.I.GetZ();

  Resize(meanMap, W, H, Z);
  Fill(meanMap, 0.0);
  F3DTModel<int> visits;
  Resize(visits, W, H, Z);
  Fill(visits, 0);

  PointVolumes volumes;
  PreparePointVolumes(in.I, volumes);
  ReferenceSlices kept;
  kept.Reset(n, options.referenceSliceBytes.value_or(DefaultReferenceSliceBudget(in.I.Size())));
  F2DTModel<double> slice;
  Display display{in, options, kept, slice};

  F2DTModel<double> GeoDistTable;
  F2DTModel<double> EuclDistTable;
  FDTModel<double> MCoefVector;
  FDTModel<double> reported;
  const LineSink console = [](std::string_view line) { ConsoleLine(line); };
  std::int64_t referenceTransforms = 0;  // run by the per-point steps

  while (!(loopMScalar == 0.0) && r <= R) {
    ConsoleLine(RadiusLine("Radius = {0}/{1}", r, R));
    result.Line(Substitute("Radius = {0}", {FormatInt(r)}));

    const bool reuseReference = options.reuseReference && r > 0;
    Resize(GeoDistTable, n, n);
    Fill(GeoDistTable, 0.0);
    // A point still in at radius r was in at radius 0 too, so its kept reference row is the one
    // this radius would compute; the row of a point that is out is cleared by its step.
    if (!reuseReference) {
      Resize(EuclDistTable, n, n);
      Fill(EuclDistTable, 0.0);
    }
    int pointsOut = 0;

    const PointStepState state{in.I, in.mask, in.maskMode, in.Index, r, R, reuseReference};
    for (int i = 0; i < n; ++i) {
      const std::span<double> geoRow(GeoDistTable.Data + std::int64_t(n) * i, std::size_t(n));
      const std::span<double> euclRow(EuclDistTable.Data + std::int64_t(n) * i, std::size_t(n));
      const PointStatus status = PointStep(state, i, pointsOut, volumes, geoRow, euclRow, console);
      if (status == PointStatus::kIn && !reuseReference) ++referenceTransforms;
      if (status == PointStatus::kOut) {
        ++pointsOut;
      } else if (r == 0) {
        AccumulateMeanMap(volumes.geodesic_map, volumes.reference_map, in.Index[i], meanMap,
                          visits);
      }
      ShowPoint(display, state, i, status, volumes);
    }

    ConsoleLine(Substitute("{0}/{1} points out (r={2}/{3})",
                           {FormatInt(pointsOut), FormatInt(n), FormatInt(r), FormatInt(R)}));
    result.Line(Substitute("{0}/{1} points out", {FormatInt(pointsOut), FormatInt(n)}));

    if (r == 0) {
      FinaliseMeanMap(meanMap, visits);
      Release(visits);
      // Later radii need the reference map only when a kept slice is missing.
      if (options.reuseReference) Release(volumes.reference_map);
    }

    ConsoleLine(RadiusLine("M-coefficients (r={0}/{1})", r, R));
    MCoefficicents(GeoDistTable, EuclDistTable, MCoefVector);
    ReportedMCoefficients(MCoefVector, reported);
    WriteMCoefficientLines(reported, result);

    ConsoleLine(RadiusLine("M-scalar (r={0}/{1})", r, R));
    MScalar(MCoefVector, in.DistFromC, loopMScalar);
    result.Line(Substitute("M-scalar = {0}", {FormatReal(loopMScalar)}));

    const double halfLength = ConfidenceHalfLength(reported);
    result.Line(Substitute("Half length confidence interval = {0}", {FormatReal(halfLength)}));

    ++r;
    ConsoleLine(RadiusLine("Erosion (r={0}/{1})", r, R));
    const int volume = ErosionStep(in.I, in.erosionDistance);
    result.Line(Substitute("Volume = {0}", {FormatInt(volume)}));

    Resize(GeoDistTable, 1, 1);
    if (!options.reuseReference) Resize(EuclDistTable, 1, 1);
    Resize(MCoefVector, 1);
    Resize(reported, 1);
    // A run that is stopped later keeps every radius measured so far.
    result.Flush();
  }

  ReleasePointVolumes(volumes);
  Release(visits);
  kept.Release();
  if (options.referenceTransforms != nullptr) {
    *options.referenceTransforms = referenceTransforms + display.referenceTransforms;
  }
}

}  // namespace tort
