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
#include "tortuosity/result_outputs.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {

namespace {

template <typename T>
void Fill(F3DTModel<T>& volume, T value) {
  std::fill_n(volume.Data, volume.Size(), value);
}

// "({0}/{1} r={2}/{3})"-style lines of one radius.
std::string RadiusLine(std::string_view pattern, int r, int R) {
  return Substitute(pattern, {FormatInt(r), FormatInt(R)});
}

// Display re-read and preview slice of point i, after its per-point step. At radius 0 the
// whole current map exists; later only the slice's values are computed, by the same rule.
void WritePointPreview(const ErosionLoopInput& in, const PointStepState& state, int i,
                       PointStatus status, const PointVolumes& volumes, int& Plan3D, int& Axe3D,
                       F2DTModel<double>& slice) {
  const int n = in.Index.GetW();
  ConsoleLine(Substitute("Display: slice of the 3D current map of tortuosities ({0}/{1} r={2}/{3})",
                         {FormatInt(i + 1), FormatInt(n), FormatInt(state.r), FormatInt(state.R)}));
  if (in.twoDInput) {
    Plan3D = 0;
    Axe3D = 0;
  } else {
    ReadDisplayKeys(in.parameterFile, Plan3D, Axe3D);
  }
  if (status == PointStatus::kOut) {
    PreviewSliceOf([](std::int64_t) { return 0.0; }, in.I, Plan3D, Axe3D, slice);
  } else if (state.r == 0) {
    PreviewSlice(volumes.current_map, in.I, Plan3D, Axe3D, slice);
  } else {
    PreviewSliceFromMaps(volumes.geodesic_map, volumes.reference_map, in.Index[i], in.I, Plan3D,
                         Axe3D, slice);
  }
  WritePreview(slice, in.OUTPREV);
}

}  // namespace

void ErosionLoop(const ErosionLoopInput& in, ResultFile& result, F3DTModel<double>& meanMap) {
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
  F2DTModel<double> slice;
  // Until the first re-read (and always for a 2-D input) the whole first plane is shown.
  int Plan3D = 0;
  int Axe3D = 0;

  F2DTModel<double> GeoDistTable;
  F2DTModel<double> EuclDistTable;
  FDTModel<double> MCoefVector;
  FDTModel<double> reported;
  const LineSink console = [](std::string_view line) { ConsoleLine(line); };

  while (!(loopMScalar == 0.0) && r <= R) {
    ConsoleLine(RadiusLine("Radius = {0}/{1}", r, R));
    result.Line(Substitute("Radius = {0}", {FormatInt(r)}));

    Resize(GeoDistTable, n, n);
    Resize(EuclDistTable, n, n);
    std::fill_n(GeoDistTable.Data, GeoDistTable.Size(), 0.0);
    std::fill_n(EuclDistTable.Data, EuclDistTable.Size(), 0.0);
    int pointsOut = 0;

    const PointStepState state{in.I, in.mask, in.maskMode, in.Index, r, R};
    for (int i = 0; i < n; ++i) {
      const std::span<double> geoRow(GeoDistTable.Data + std::int64_t(n) * i, std::size_t(n));
      const std::span<double> euclRow(EuclDistTable.Data + std::int64_t(n) * i, std::size_t(n));
      const PointStatus status = PointStep(state, i, pointsOut, volumes, geoRow, euclRow, console);
      if (status == PointStatus::kOut) {
        ++pointsOut;
      } else if (r == 0) {
        AccumulateMeanMap(volumes.geodesic_map, volumes.current_map, in.Index[i], meanMap, visits);
      }
      WritePointPreview(in, state, i, status, volumes, Plan3D, Axe3D, slice);
    }

    ConsoleLine(Substitute("{0}/{1} points out (r={2}/{3})",
                           {FormatInt(pointsOut), FormatInt(n), FormatInt(r), FormatInt(R)}));
    result.Line(Substitute("{0}/{1} points out", {FormatInt(pointsOut), FormatInt(n)}));

    if (r == 0) {
      FinaliseMeanMap(meanMap, visits);
      Release(visits);
      // Later radii compute only the preview slice's current values.
      Release(volumes.current_map);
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
    Resize(EuclDistTable, 1, 1);
    Resize(MCoefVector, 1);
    Resize(reported, 1);
    // A run that is stopped later keeps every radius measured so far.
    result.Flush();
  }

  ReleasePointVolumes(volumes);
  Release(visits);
}

}  // namespace tort
