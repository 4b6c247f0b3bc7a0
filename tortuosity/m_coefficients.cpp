// M-coefficients, M-scalar and confidence half-length. Every sum runs in point order, one term
// at a time, so the figures are reproducible to the last bit.
#include "tortuosity/m_coefficients.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tort {

void MCoefficicent(const FDTModel<double>& GeoDistVector, const FDTModel<double>& EuclDistVector,
                   FDTModel<double>& MCoefVector, int point) {
  const std::int64_t m = static_cast<std::int64_t>(GeoDistVector.Size());
  double S = 0.0;
  for (std::int64_t j = 0; j < m; ++j) {
    const double g = GeoDistVector[j];
    if (g != 0.0) {
      MCoefVector[point] += EuclDistVector[j] / (g * g);
      S += 1.0 / g;
    }
  }
  if (S != 0.0) MCoefVector[point] /= S;
}

namespace {

// Copies cell (row, 0 .. count - 1) of `table` into `row`; cells the table does not have are 0.0.
void CopyRow(const F2DTModel<double>& table, int row, FDTModel<double>& out) {
  const std::int64_t count = static_cast<std::int64_t>(out.Size());
  std::int64_t available = 0;
  if (row < table.GetH()) available = std::min<std::int64_t>(count, table.GetW());
  const double* src = table.Data + std::int64_t(table.GetW()) * row;
  for (std::int64_t j = 0; j < available; ++j)
    out[j] = src[j];
  for (std::int64_t j = available; j < count; ++j)
    out[j] = 0.0;
}

}  // namespace

bool MCoefficicents(const F2DTModel<double>& GeoDistTable, const F2DTModel<double>& EuclDistTable,
                    FDTModel<double>& MCoefVector) {
  const int W = GeoDistTable.GetW();
  const int H = GeoDistTable.GetH();
  Resize(MCoefVector, W);
  FDTModel<double> GeoDistVector;
  FDTModel<double> EuclDistVector;
  Resize(GeoDistVector, H);
  Resize(EuclDistVector, H);
  for (int i = 0; i < W; ++i) {
    MCoefVector[i] = 0.0;
    CopyRow(GeoDistTable, i, GeoDistVector);
    CopyRow(EuclDistTable, i, EuclDistVector);
    MCoefficicent(GeoDistVector, EuclDistVector, MCoefVector, i);
  }
  return W == H;
}

void ReportedMCoefficients(const FDTModel<double>& MCoefVector, FDTModel<double>& reported) {
  const std::int64_t n = static_cast<std::int64_t>(MCoefVector.Size());
  Resize(reported, static_cast<int>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    reported[i] = MCoefVector[i] != 0.0 ? 1.0 / MCoefVector[i] : 0.0;
  }
}

void MScalar(const FDTModel<double>& MCoefVector, const FDTModel<double>& DistFromC,
             double& MScalar) {
  const std::int64_t m = static_cast<std::int64_t>(MCoefVector.Size());
  MScalar = 0.0;
  double T = 0.0;
  for (std::int64_t j = 0; j < m; ++j) {
    const double D = DistFromC[j];
    if (D != 0.0) {
      if (MCoefVector[j] != 0.0) MScalar += MCoefVector[j] / D;
      T += 1.0 / D;
    }
  }
  if (MScalar != 0.0) MScalar = T / MScalar;
}

double ConfidenceHalfLength(const FDTModel<double>& reported) {
  const std::int64_t n = static_cast<std::int64_t>(reported.Size());
  if (n == 0) return 0.0;
  double sum = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (reported[i] != 0.0) sum += reported[i];
  }
  const double mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (reported[i] != 0.0) {
      const double d = reported[i] - mean;
      squares += d * d;
    }
  }
  const double deviation = std::sqrt(squares / static_cast<double>(n - 1));
  return 2.0 * deviation / std::sqrt(static_cast<double>(n));
}

}  // namespace tort
