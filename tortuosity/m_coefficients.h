// Condensing the two distance tables of a radius: one M-coefficient per starting point, the
// M-scalar of the radius and the confidence half-length of the reported coefficients.
#pragma once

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

}  // namespace tort
