// M-coefficients, reported coefficients, M-scalar and confidence half-length on hand-worked rows.
#include "tortuosity/m_coefficients.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace tort {
namespace {

using testing::Vector;

F2DTModel<double> Table(int W, int H, std::initializer_list<double> values) {
  F2DTModel<double> t;
  Resize(t, W, H);
  EXPECT_EQ(values.size(), t.Size());
  std::size_t i = 0;
  for (double v : values)
    t.Data[i++] = v;
  return t;
}

struct RowCase {
  const char* name;
  std::vector<double> g;
  std::vector<double> e;
  double expected;
};

class MCoefficicentRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(MCoefficicentRow, WeightedMeanOfRatios) {
  const RowCase& c = GetParam();
  FDTModel<double> g;
  FDTModel<double> e;
  Resize(g, static_cast<int>(c.g.size()));
  Resize(e, static_cast<int>(c.e.size()));
  for (std::size_t j = 0; j < c.g.size(); ++j)
    g[j] = c.g[j];
  for (std::size_t j = 0; j < c.e.size(); ++j)
    e[j] = c.e[j];
  // Neighbours of the written element hold a sentinel: only element `point` may change.
  FDTModel<double> M = Vector({-7.0, 0.0, -7.0});
  MCoefficicent(g, e, M, 1);
  EXPECT_EQ(M[0], -7.0);
  EXPECT_EQ(M[1], c.expected);
  EXPECT_EQ(M[2], -7.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MCoefficicentRow,
    ::testing::Values(
        // (2/4 + 2/16) / (1/2 + 1/4)
        RowCase{"worked_example", {0, 2, 4}, {0, 2, 2}, 0.8333333333333334},
        RowCase{"no_reached_point_keeps_zero", {0, 0, 0}, {5, 3, 1}, 0.0},
        RowCase{"empty_row", {}, {}, 0.0},
        // e = 0 with g != 0 adds 1/g to the weights only: (4/16) / (1/2 + 1/4)
        RowCase{"zero_reference_adds_weight_only", {2, 4}, {0, 4}, 0.25 / 0.75},
        // g = 0 is skipped whatever e holds
        RowCase{"unreached_entry_skipped", {0, 2}, {100, 2}, 1.0},
        RowCase{"straight_path", {3, 1}, {3, 1}, 1.0}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return info.param.name; });

TEST(MCoefficicents, TwoPointsReachingEachOther) {
  // Geodesic 12 and reference 10 both ways.
  const F2DTModel<double> geo = Table(2, 2, {0, 12, 12, 0});
  const F2DTModel<double> eucl = Table(2, 2, {0, 10, 10, 0});
  FDTModel<double> M;
  ::testing::internal::CaptureStdout();
  MCoefficicents(geo, eucl, M);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(M.GetW(), 2);
  EXPECT_EQ(M[0], 0.8333333333333334);
  EXPECT_EQ(M[1], 0.8333333333333334);

  FDTModel<double> reported;
  ReportedMCoefficients(M, reported);
  ASSERT_EQ(reported.GetW(), 2);
  EXPECT_EQ(reported[0], 1.2);
  EXPECT_EQ(reported[1], 1.2);
  EXPECT_EQ(ConfidenceHalfLength(reported), 0.0);

  // Whatever their non-zero distances from the centre, the M-scalar is 1.2 up to rounding.
  for (const auto& D : {std::vector<double>{1, 1}, std::vector<double>{3, 5}}) {
    FDTModel<double> DistFromC = Vector({D[0], D[1]});
    double m = -1.0;
    MScalar(M, DistFromC, m);
    EXPECT_NEAR(m, 1.2, 1e-15);
  }
}

TEST(MCoefficicents, RowsAreReadFromTheirOwnTable) {
  // Row 1 of the geodesic table with row 1 of the reference table: (6/9 + 1/16) / (1/3 + 1/4).
  const F2DTModel<double> geo = Table(3, 3, {0, 1, 2, 3, 0, 4, 0, 0, 0});
  const F2DTModel<double> eucl = Table(3, 3, {0, 1, 2, 6, 0, 1, 9, 9, 9});
  FDTModel<double> M;
  MCoefficicents(geo, eucl, M);
  ASSERT_EQ(M.GetW(), 3);
  EXPECT_EQ(M[0], (1.0 / 1.0 + 2.0 / 4.0) / (1.0 / 1.0 + 1.0 / 2.0));
  EXPECT_EQ(M[1], (6.0 / 9.0 + 1.0 / 16.0) / (1.0 / 3.0 + 1.0 / 4.0));
  EXPECT_EQ(M[2], 0.0);
}

TEST(MCoefficicents, OverwritesAnyFormerVector) {
  const F2DTModel<double> geo = Table(2, 2, {0, 0, 0, 0});
  const F2DTModel<double> eucl = Table(2, 2, {0, 0, 0, 0});
  FDTModel<double> M = Vector({5.0, 5.0, 5.0, 5.0});
  MCoefficicents(geo, eucl, M);
  ASSERT_EQ(M.GetW(), 2);
  EXPECT_EQ(M[0], 0.0);
  EXPECT_EQ(M[1], 0.0);
}

TEST(MCoefficicents, NoPoints) {
  F2DTModel<double> geo;
  F2DTModel<double> eucl;
  Resize(geo, 0, 0);
  Resize(eucl, 0, 0);
  FDTModel<double> M = Vector({5.0});
  MCoefficicents(geo, eucl, M);
  EXPECT_EQ(M.Size(), 0u);
  FDTModel<double> reported;
  ReportedMCoefficients(M, reported);
  EXPECT_EQ(reported.Size(), 0u);
}

// Tables that are not square: refused without a word, then only cells that exist are read (the ASan
// build catches any read past either table).
TEST(MCoefficicents, WiderThanHighTableIsReportedAndReadInBounds) {
  const F2DTModel<double> geo = Table(3, 2, {0, 2, 7, 4, 0, 9});
  const F2DTModel<double> eucl = Table(3, 2, {0, 1, 7, 2, 0, 9});
  FDTModel<double> M;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(MCoefficicents(geo, eucl, M));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // the caller says it
  ASSERT_EQ(M.GetW(), 3);
  // Each row contributes its first H = 2 cells; row 2 does not exist.
  EXPECT_EQ(M[0], (1.0 / 4.0) / (1.0 / 2.0));
  EXPECT_EQ(M[1], (2.0 / 16.0) / (1.0 / 4.0));
  EXPECT_EQ(M[2], 0.0);
}

TEST(MCoefficicents, HigherThanWideTableAndSmallReferenceTable) {
  const F2DTModel<double> geo = Table(2, 3, {0, 2, 4, 0, 5, 5});
  const F2DTModel<double> eucl = Table(2, 1, {3, 6});
  FDTModel<double> M;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(MCoefficicents(geo, eucl, M));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // the caller says it
  ASSERT_EQ(M.GetW(), 2);
  // Row 0: g = (0, 2, -), e = (3, 6, -): (6/4) / (1/2). Row 1: g = (4, 0, -), no reference row.
  EXPECT_EQ(M[0], 3.0);
  EXPECT_EQ(M[1], 0.0);
}

TEST(ReportedMCoefficients, ReciprocalOrZero) {
  const FDTModel<double> M = Vector({0.8333333333333334, 0.0, 0.5, 4.0});
  FDTModel<double> reported;
  ReportedMCoefficients(M, reported);
  ASSERT_EQ(reported.GetW(), 4);
  EXPECT_EQ(reported[0], 1.2);
  EXPECT_EQ(reported[1], 0.0);
  EXPECT_EQ(reported[2], 2.0);
  EXPECT_EQ(reported[3], 0.25);
}

struct ScalarCase {
  const char* name;
  std::vector<double> M;
  std::vector<double> D;
  double expected;
};

class MScalarCase : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(MScalarCase, InverseDistanceWeighting) {
  const ScalarCase& c = GetParam();
  FDTModel<double> M;
  FDTModel<double> D;
  Resize(M, static_cast<int>(c.M.size()));
  Resize(D, static_cast<int>(c.D.size()));
  for (std::size_t j = 0; j < c.M.size(); ++j)
    M[j] = c.M[j];
  for (std::size_t j = 0; j < c.D.size(); ++j)
    D[j] = c.D[j];
  double m = -1.0;
  MScalar(M, D, m);
  EXPECT_EQ(m, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, MScalarCase,
    ::testing::Values(
        // T = 1/2 + 1/4, second sum 0.5/2; the point at the centre is left out
        ScalarCase{"worked_example", {0.5, 0.0, 0.25}, {2, 4, 0}, 3.0},
        ScalarCase{"all_points_out", {0, 0, 0}, {1, 2, 3}, 0.0},
        ScalarCase{"no_points", {}, {}, 0.0},
        ScalarCase{"every_point_at_the_centre", {0.5, 0.25}, {0, 0}, 0.0},
        // A point of coefficient 0.0 keeps its weight: (1/2 + 1/2) / (0.5 / 2)
        ScalarCase{"zero_coefficient_keeps_its_weight", {0.5, 0.0}, {2, 2}, 4.0}),
    [](const ::testing::TestParamInfo<ScalarCase>& info) { return info.param.name; });

TEST(ConfidenceHalfLength, WorkedExample) {
  // Mean 6/3 = 2, squares 0 + 4 (the 0.0 is left out), deviation sqrt(4/2).
  EXPECT_EQ(ConfidenceHalfLength(Vector({2.0, 0.0, 4.0})), 1.6329931618554523);
}

TEST(ConfidenceHalfLength, FactorIsTwo) {
  // Mean 2, squares 1 + 1, deviation sqrt(2 / 1), half-length 2 sqrt(2) / sqrt(2).
  EXPECT_EQ(ConfidenceHalfLength(Vector({1.0, 3.0})), 2.0);
}

TEST(ConfidenceHalfLength, SinglePointIsNaN) {
  EXPECT_TRUE(std::isnan(ConfidenceHalfLength(Vector({0.0}))));
  EXPECT_TRUE(std::isnan(ConfidenceHalfLength(Vector({1.5}))));
}

TEST(ConfidenceHalfLength, NoPointsIsZero) {
  FDTModel<double> none;
  Resize(none, 0);
  EXPECT_EQ(ConfidenceHalfLength(none), 0.0);
}

TEST(ConfidenceHalfLength, AllPointsOutIsZero) {
  EXPECT_EQ(ConfidenceHalfLength(Vector({0.0, 0.0, 0.0})), 0.0);
}

TEST(ConfidenceHalfLength, EqualValuesGiveZero) {
  EXPECT_EQ(ConfidenceHalfLength(Vector({1.2, 1.2})), 0.0);
}

FDTModel<double> Model(const std::vector<double>& values) {
  FDTModel<double> v;
  Resize(v, static_cast<int>(values.size()));
  std::copy(values.begin(), values.end(), v.Data);
  return v;
}

// The M-scalar taken apart: M = (0.5, 0, 0.25, 0.8), D = (2, 4, 1, 0). Point 1 is not connected;
// point 3 sits on the centre of mass and counts in neither sum.
TEST(ConnectedTortuosity, TheMScalarsWeightsOverTheConnectedPointsAlone) {
  const std::vector<double> M = {0.5, 0.0, 0.25, 0.8};
  const std::vector<double> D = {2.0, 4.0, 1.0, 0.0};
  EXPECT_EQ(ConnectedPoints(M), 3);
  // (1/2 + 1/1) / (0.5/2 + 0.25/1), against the M-scalar's (1/2 + 1/4 + 1/1) / the same.
  EXPECT_EQ(ConnectedTortuosity(M, D), (1.0 / 2.0 + 1.0 / 1.0) / (0.5 / 2.0 + 0.25 / 1.0));
  double m = 0.0;
  MScalar(Model(M), Model(D), m);
  EXPECT_GT(m, ConnectedTortuosity(M, D));
  // All connected: the two are the same number, to the bit.
  const std::vector<double> all = {0.5, 0.7, 0.25};
  const std::vector<double> d3 = {2.0, 4.0, 1.0};
  MScalar(Model(all), Model(d3), m);
  EXPECT_EQ(ConnectedTortuosity(all, d3), m);
  EXPECT_EQ(ConnectedPoints(std::vector<double>(3, 0.0)), 0);
  EXPECT_EQ(ConnectedTortuosity(std::vector<double>(3, 0.0), d3), 0.0);
}

TEST(BootstrapIntervals, ReproducibleAroundTheStatisticAndNanBelowTwoPoints) {
  std::vector<double> M, D;
  for (int i = 0; i < 40; ++i) {
    M.push_back(i % 5 == 0 ? 0.0 : 0.6 + 0.01 * (i % 7));
    D.push_back(1.0 + i);
  }
  const Interval a = MScalarInterval(M, D, 7u, 2);
  const Interval b = MScalarInterval(M, D, 7u, 2);
  EXPECT_EQ(a.low, b.low);
  EXPECT_EQ(a.high, b.high);
  double m = 0.0;
  MScalar(Model(M), Model(D), m);
  EXPECT_LT(a.low, m);
  EXPECT_GT(a.high, m);
  // Another seed or radius draws other resamples.
  const Interval c = MScalarInterval(M, D, 8u, 2);
  const Interval d = MScalarInterval(M, D, 7u, 3);
  EXPECT_TRUE(c.low != a.low || c.high != a.high);
  EXPECT_TRUE(d.low != a.low || d.high != a.high);
  // The connected points vary less than the M-scalar, which also draws the out points.
  const Interval k = ConnectedTortuosityInterval(M, D, 7u, 2);
  const double t = ConnectedTortuosity(M, D);
  EXPECT_LE(k.low, t);
  EXPECT_GE(k.high, t);
  EXPECT_LT(k.high - k.low, a.high - a.low);
  // One point to draw from: no interval.
  const Interval one = ConnectedTortuosityInterval(std::vector<double>{0.0, 0.5, 0.0},
                                                   std::vector<double>{1.0, 2.0, 3.0}, 7u, 0);
  EXPECT_TRUE(std::isnan(one.low));
  EXPECT_TRUE(std::isnan(one.high));
  EXPECT_TRUE(
      std::isnan(MScalarInterval(std::vector<double>{0.5}, std::vector<double>{1.0}, 7u, 0).low));
}

struct PercentileCase {
  const char* name;
  std::vector<double> defined;
  int resamples;
  double low, high;  // NaN: no interval
};

class PercentileIntervalCase : public ::testing::TestWithParam<PercentileCase> {};

TEST_P(PercentileIntervalCase, OverTheDefinedResamples) {
  const PercentileCase& c = GetParam();
  std::vector<double> shuffled = c.defined;
  std::reverse(shuffled.begin(), shuffled.end());
  const Interval got = PercentileInterval(shuffled, c.resamples);
  if (std::isnan(c.low)) {
    EXPECT_TRUE(std::isnan(got.low) && std::isnan(got.high)) << got.low << " " << got.high;
  } else {
    EXPECT_EQ(got.low, c.low);
    EXPECT_EQ(got.high, c.high);
  }
}

// 1.00, 1.01, ..., 1.00 + 0.01 (count - 1).
std::vector<double> Steps(int count, double first = 1.0) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i)
    v.push_back(first + 0.01 * i);
  return v;
}

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// 41 values: ranks floor(0.025 * 40) = 1 and ceil(0.975 * 40) = 39. 40 values: ranks 0 and 39.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentileIntervalCase,
    ::testing::Values(PercentileCase{"AllDefined", Steps(41), 41, Steps(41)[1], Steps(41)[39]},
                      PercentileCase{"OneUndefinedRanksOverTheDefined", Steps(40), 41, Steps(40)[0],
                                     Steps(40)[39]},
                      PercentileCase{"FivePercentUndefinedStillAnInterval", Steps(19), 20,
                                     Steps(19)[0], Steps(19)[18]},
                      PercentileCase{"MoreThanFivePercentUndefined", Steps(18), 20, kNone, kNone},
                      PercentileCase{"NoneDefined", {}, 2000, kNone, kNone},
                      PercentileCase{"LowerBoundClampedAtOne", Steps(41, 0.9), 41, 1.0,
                                     Steps(41, 0.9)[39]},
                      PercentileCase{"BothBelowOneGiveOneToOne", Steps(41, 0.5), 41, 1.0, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

struct MScalarIntervalCase {
  const char* name;
  int connected;  // of 40 points, the first ones
  bool defined;
};

class MScalarIntervalOverConnected : public ::testing::TestWithParam<MScalarIntervalCase> {};

// Resamples with no connected point drawn have no M-scalar: with 3 of 40 connected about 4.4 %
// of them (37/40)^40, once counted as 0 and then the lower bound; with 2 of 40 about 12.8 %.
TEST_P(MScalarIntervalOverConnected, DefinedResamplesOnly) {
  const MScalarIntervalCase& c = GetParam();
  std::vector<double> M, D;
  for (int i = 0; i < 40; ++i) {
    M.push_back(i < c.connected ? 0.6 + 0.01 * (i % 7) : 0.0);
    D.push_back(1.0 + i);
  }
  const Interval got = MScalarInterval(M, D, 7u, 2);
  if (!c.defined) {
    EXPECT_TRUE(std::isnan(got.low) && std::isnan(got.high));
    return;
  }
  double m = 0.0;
  MScalar(Model(M), Model(D), m);
  EXPECT_GE(got.low, 1.0);
  EXPECT_LE(got.low, m);
  EXPECT_GE(got.high, m);
}

INSTANTIATE_TEST_SUITE_P(Cases, MScalarIntervalOverConnected,
                         ::testing::Values(MScalarIntervalCase{"AllConnected", 40, true},
                                           MScalarIntervalCase{"ThreeConnected", 3, true},
                                           MScalarIntervalCase{"TwoConnected", 2, false},
                                           MScalarIntervalCase{"NoneConnected", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FewConnectedPoints, FewerThanTenOrThanATenthOfThePoints) {
  EXPECT_TRUE(FewConnectedPoints(0, 50));
  EXPECT_TRUE(FewConnectedPoints(9, 50));
  EXPECT_FALSE(FewConnectedPoints(10, 50));
  EXPECT_FALSE(FewConnectedPoints(10, 100));
  EXPECT_TRUE(FewConnectedPoints(20, 201));
  EXPECT_FALSE(FewConnectedPoints(21, 201));
  EXPECT_TRUE(FewConnectedPoints(5, 5));
}

}  // namespace
}  // namespace tort
