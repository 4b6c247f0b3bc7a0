// Condensing the two distance tables of a radius: one M-coefficient per starting point, the
// M-scalar of the radius and the confidence half-length of the reported coefficients.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "containers/image.h"

namespace tort {

// Adds to `MCoefVector`(point), which holds 0.0 on entry, the mean of e(j) / g(j) weighted by
// 1 / g(j) over the entries with g(j) != 0.0. Both rows have the same number of elements.
void MCoefficicent(const FDTModel<double>& GeoDistVector, const FDTModel<double>& EuclDistVector,
                   FDTModel<double>& MCoefVector, int point);

// The program's line for tables that are not square.
inline constexpr const char* kTablesNotSquare = "ERROR M-COEFFICIENTS: MATRICES ARE NOT SYMMETRIC";

// One M-coefficient per row of the n x n tables; `MCoefVector` is resized to the table width.
// False for a table that is not square (kTablesNotSquare); a cell missing from either table
// then counts as 0.0.
bool MCoefficicents(const F2DTModel<double>& GeoDistTable, const F2DTModel<double>& EuclDistTable,
                    FDTModel<double>& MCoefVector);

// The coefficients the result file lists: 1.0 / M, or 0.0 where M is 0.0.
void ReportedMCoefficients(const FDTModel<double>& MCoefVector, FDTModel<double>& reported);

// Sum of 1 / D over the points off the centre of mass, divided by the sum of M / D over those of
// them with M != 0.0; 0.0 when that second sum is 0.0.
void MScalar(const FDTModel<double>& MCoefVector, const FDTModel<double>& DistFromC,
             double& MScalar);

// 2.0 times the standard deviation of the non-zero reported coefficients around their mean over
// all n points, divided by sqrt(n). 0.0 for n = 0; NaN for n = 1 (0.0 / 0.0 under the root).
double ConfidenceHalfLength(const FDTModel<double>& reported);

// What the M-scalar combines, taken apart. The M-scalar keeps every point of coefficient 0.0
// (out, or reaching no other point) in its weights, so it measures tortuosity and the loss of
// connections together; these tell them apart.

// The points whose M-coefficient is not 0.0: in, and reaching at least one other point.
int ConnectedPoints(std::span<const double> MCoefVector);

// Below this many connected points a connected tortuosity rests on few pairs.
inline constexpr int kFewConnectedPoints = 10;
// Whether `connected` of the `n` starting points are few: fewer than kFewConnectedPoints, or
// fewer than a tenth of n.
bool FewConnectedPoints(int connected, int n);

// The M-scalar's weighting over the connected points alone: the sum of 1 / D over the connected
// points off the centre of mass, divided by the sum of M / D over them; 0.0 without any.
double ConnectedTortuosity(std::span<const double> MCoefVector, std::span<const double> DistFromC);

struct Interval {
  double low = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
};

// Resamples of the bootstrap intervals.
inline constexpr int kBootstrapResamples = 2000;
// An interval is undefined once more than one resample in this many has no value: the defined
// ones then hold less than 95 % of the resamples, too few for their 2.5 % and 97.5 % points.
inline constexpr int kMostUndefinedShare = 20;

// The 2.5 % and 97.5 % order statistics of the `defined` values of `resamples` resamples (ranks
// floor(0.025 (B - 1)) and ceil(0.975 (B - 1)) from 0, B the number of defined values), neither
// below 1; NaN when none is defined or more than 1 / kMostUndefinedShare of them is not.
Interval PercentileInterval(std::vector<double> defined, int resamples);

// 95 % percentile bootstrap intervals over the starting points: kBootstrapResamples times, n
// points drawn with replacement, the statistic of the drawn points; PercentileInterval of the
// resamples in which at least one drawn point is connected (the others have no statistic).
// The draws come from a 64-bit Mersenne Twister seeded from (seed, radius), so the same run
// gives the same intervals. NaN for fewer than two points to draw from.
// Of the M-scalar: drawn from all n points.
Interval MScalarInterval(std::span<const double> MCoefVector, std::span<const double> DistFromC,
                         std::uint32_t seed, int r);
// Of ConnectedTortuosity: drawn from the connected points alone.
Interval ConnectedTortuosityInterval(std::span<const double> MCoefVector,
                                     std::span<const double> DistFromC, std::uint32_t seed, int r);

}  // namespace tort
