// M-coefficients, M-scalar and confidence half-length. Every sum runs in point order, one term
// at a time, so the figures are reproducible to the last bit.
#include "tortuosity/m_coefficients.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tort {

// Reduces the two distance tables of a radius to one coefficient per row, and those coefficients
// to single figures. MCoefficicents copies each pair of rows into vectors and has MCoefficicent
// add the row's weighted mean to a zeroed cell. The vector then feeds MScalar directly, and
// ConfidenceHalfLength after ReportedMCoefficients has inverted it. The figures for connected
// points and the bootstrap intervals share one formula, Weighted, and differ in the list of
// indices they hand it. A coefficient of 0.0 stands for a point without a usable value and adds
// nothing to the sums of coefficients.
void MCoefficicent(const FDTModel<double>& GeoDistVector, const FDTModel<double>& EuclDistVector,
                   FDTModel<double>& MCoefVector, int point) {
  const std::int64_t m = static_cast<std::int64_t>(GeoDistVector.Size());
  double S = 0.0;
  for (std::int64_t j = 0; j < m; ++j) {
    const double g = GeoDistVector[j];
    if (g != 0.0) {
      // Dividing by g twice gives the ratio e / g and its weight 1 / g in one term. For g = 2, 4
      // and e = 1, 3 the terms are 0.25 + 0.1875 = 0.4375, S is 0.75 and the coefficient is
      // 0.5833.
      MCoefVector[point] += EuclDistVector[j] / (g * g);
      S += 1.0 / g;
    }
  }
  // When the whole row is 0.0, S is too, and the cell keeps the 0.0 it held on entry.
  if (S != 0.0) MCoefVector[point] /= S;
}

namespace {

// Copies cell (row, 0 .. count - 1) of `table` into `row`; cells the table does not have are 0.0.
void CopyRow(const F2DTModel<double>& table, int row, FDTModel<double>& out) {
  const std::int64_t count = static_cast<std::int64_t>(out.Size());
  std::int64_t available = 0;
  // A row below the table's last one leaves `available` at 0, so nothing is read through `src` and
  // the whole vector is zeroed.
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
    // MCoefficicent adds to the cell before it divides, so a value left from an earlier radius
    // would enter the mean.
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
      // The weight counts even where M is 0.0, so a point without connections raises the result: M
      // = 0.5, 0.0 with D = 1, 1 gives 2 / 0.5 = 4, against 2 for the first point alone.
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
  // Zeros lower this mean but add no square below. For 2, 0, 4 the mean is 2, the squares sum to
  // 4, the deviation is sqrt(4 / 2) = 1.414 and the result 1.633.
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

namespace {

// The M-scalar's formula over the points `picked` (indices, in the order given, repeats allowed).
double Weighted(std::span<const double> M, std::span<const double> D,
                const std::vector<int>& picked) {
  double sum = 0.0;
  double T = 0.0;
  for (const int j : picked) {
    if (D[j] != 0.0) {
      if (M[j] != 0.0) sum += M[j] / D[j];
      T += 1.0 / D[j];
    }
  }
  return sum != 0.0 ? T / sum : 0.0;
}

// Indices come out in increasing order, so Weighted sums over them in point order.
std::vector<int> Connected(std::span<const double> M) {
  std::vector<int> connected;
  for (std::size_t j = 0; j < M.size(); ++j) {
    if (M[j] != 0.0) connected.push_back(static_cast<int>(j));
  }
  return connected;
}

// Which statistic a stream of draws serves, so that the two intervals draw independently.
enum class Statistic : std::uint32_t { kMScalar = 1, kConnected = 2 };

Interval Bootstrap(std::span<const double> M, std::span<const double> D,
                   const std::vector<int>& pool, std::uint32_t seed, int r, Statistic which) {
  Interval interval;
  const std::size_t m = pool.size();
  if (m < 2) return interval;
  // std::seed_seq and std::mt19937_64 are specified to the bit; the index is taken from the top
  // bits by a multiplication rather than a distribution, whose algorithm the standard leaves open.
  std::seed_seq sequence{seed, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(which)};
  std::mt19937_64 rng(sequence);
  std::vector<double> values;
  values.reserve(kBootstrapResamples);
  std::vector<int> picked(m);
  for (int b = 0; b < kBootstrapResamples; ++b) {
    for (int& j : picked)
      j = pool[std::size_t(((rng() >> 32) * std::uint64_t(m)) >> 32)];
    // A resample without a drawn point connected has no value (the formula's 0.0), not one of 0.
    const double value = Weighted(M, D, picked);
    if (value != 0.0) values.push_back(value);
  }
  return PercentileInterval(values, kBootstrapResamples);
}

}  // namespace

Interval PercentileInterval(std::vector<double> defined, int resamples) {
  Interval interval;
  const std::size_t undefined = std::size_t(resamples) - defined.size();
  if (defined.empty() || undefined * kMostUndefinedShare > std::size_t(resamples)) {
    return interval;
  }
  std::sort(defined.begin(), defined.end());
  const double last = double(defined.size() - 1);
  // No path is shorter than its reference distance, so a statistic below 1 is rounding, no bound.
  interval.low = std::max(1.0, defined[std::size_t(std::floor(0.025 * last))]);
  interval.high = std::max(1.0, defined[std::size_t(std::ceil(0.975 * last))]);
  return interval;
}

bool FewConnectedPoints(int connected, int n) {
  return connected < kFewConnectedPoints || std::int64_t(connected) * 10 < std::int64_t(n);
}

int ConnectedPoints(std::span<const double> MCoefVector) {
  return static_cast<int>(Connected(MCoefVector).size());
}

double ConnectedTortuosity(std::span<const double> MCoefVector, std::span<const double> DistFromC) {
  return Weighted(MCoefVector, DistFromC, Connected(MCoefVector));
}

Interval MScalarInterval(std::span<const double> MCoefVector, std::span<const double> DistFromC,
                         std::uint32_t seed, int r) {
  std::vector<int> all(MCoefVector.size());
  for (std::size_t j = 0; j < all.size(); ++j)
    all[j] = static_cast<int>(j);
  return Bootstrap(MCoefVector, DistFromC, all, seed, r, Statistic::kMScalar);
}

Interval ConnectedTortuosityInterval(std::span<const double> MCoefVector,
                                     std::span<const double> DistFromC, std::uint32_t seed, int r) {
  return Bootstrap(MCoefVector, DistFromC, Connected(MCoefVector), seed, r, Statistic::kConnected);
}

}  // namespace tort
