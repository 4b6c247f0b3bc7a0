// The corner reference table against the per-point unobstructed transforms it replaces: their
// maps are the oracle, compared bit for bit on seeded random boxes and sources.
#include "distance/reference_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "distance/chamfer.h"
#include "tests/distance/transform_set.h"

namespace tort {
namespace {

using testing_support::Filled;
using testing_support::Mask;

struct Box {
  std::string label;
  int W, H, Z;
};

std::int64_t Linear(const Box& b, int x, int y, int z) {
  return x + std::int64_t(b.W) * (y + std::int64_t(b.H) * z);
}

// The per-point transform as the measurement runs it: one source voxel, budget 10.
F3DTModel<double> PointMap(const Box& b, std::int64_t source, int nbIt) {
  Mask seed = Filled<unsigned char>(b.W, b.H, b.Z, 0);
  seed[source] = 255;
  F3DTModel<double> map;
  DistanceRaster(seed, map, nbIt, "Euclidean");
  return map;
}

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// The first voxel whose per-point value differs from the table's, or -1.
std::int64_t FirstLookupDifference(const F3DTModel<double>& table, const F3DTModel<double>& map,
                                   std::int64_t source) {
  for (std::int64_t v = 0; v < static_cast<std::int64_t>(map.Size()); ++v)
    if (!SameBits(map[v], ReferenceValue(table, source, v))) return v;
  return -1;
}

// Every corner, a few points on edges and faces (one or two coordinates at an extreme), and a few
// anywhere in the box.
std::vector<std::int64_t> Sources(const Box& b, std::mt19937& rng, int per_kind) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto extreme = [&](int n) { return rng() % 2 == 0 ? 0 : n - 1; };
  std::vector<std::int64_t> sources;
  for (int c = 0; c < 8; ++c)
    sources.push_back(Linear(b, c & 1 ? b.W - 1 : 0, c & 2 ? b.H - 1 : 0, c & 4 ? b.Z - 1 : 0));
  for (int k = 0; k < per_kind; ++k) {
    const int free_axis = pick(3);
    // An edge point: all coordinates but one at an extreme.
    int e[3] = {extreme(b.W), extreme(b.H), extreme(b.Z)};
    e[free_axis] = pick(free_axis == 0 ? b.W : free_axis == 1 ? b.H : b.Z);
    sources.push_back(Linear(b, e[0], e[1], e[2]));
    // A face point: one coordinate at an extreme.
    int f[3] = {pick(b.W), pick(b.H), pick(b.Z)};
    f[free_axis] = extreme(free_axis == 0 ? b.W : free_axis == 1 ? b.H : b.Z);
    sources.push_back(Linear(b, f[0], f[1], f[2]));
    sources.push_back(Linear(b, pick(b.W), pick(b.H), pick(b.Z)));
  }
  return sources;
}

// The named shapes, then small boxes with random sides.
std::vector<Box> Boxes(std::mt19937& rng) {
  std::vector<Box> boxes = {{"small cube", 6, 6, 6},  {"box", 90, 70, 50},
                            {"row", 300, 2, 1},       {"column", 1, 1, 500},
                            {"flat", 120, 90, 1},     {"two planes", 64, 64, 2},
                            {"one voxel", 1, 1, 1},   {"two voxels along y", 1, 2, 1},
                            {"thin slab", 2, 40, 35}, {"long in z", 3, 2, 200}};
  for (int k = 0; k < 6; ++k) {
    const int W = 1 + static_cast<int>(rng() % 12), H = 1 + static_cast<int>(rng() % 12),
              Z = 1 + static_cast<int>(rng() % 12);
    boxes.push_back({"random " + std::to_string(k), W, H, Z});
  }
  return boxes;
}

TEST(ReferenceTable, LookupsEqualThePerPointMapsBitForBit) {
  std::mt19937 rng(20240611);
  for (const Box& b : Boxes(rng)) {
    SCOPED_TRACE(b.label + " " + std::to_string(b.W) + "x" + std::to_string(b.H) + "x" +
                 std::to_string(b.Z));
    F3DTModel<double> table;
    CornerReferenceTable(b.W, b.H, b.Z, table);
    ASSERT_EQ(table.W * 1000000LL + table.H * 1000LL + table.Z,
              b.W * 1000000LL + b.H * 1000LL + b.Z);
    const std::int64_t N = static_cast<std::int64_t>(table.Size());
    // A few starting points for the rows: random voxels, the source put in at a random place.
    FDTModel<int> Index(8);
    for (const std::int64_t s : Sources(b, rng, N > 100000 ? 1 : 3)) {
      SCOPED_TRACE("source " + std::to_string(s));
      const F3DTModel<double> map = PointMap(b, s, kReferenceIterations);
      EXPECT_EQ(FirstLookupDifference(table, map, s), -1);
      const int i = static_cast<int>(rng() % 8);
      for (int j = 0; j < 8; ++j)
        Index[j] = j == i ? static_cast<int>(s) : static_cast<int>(rng() % N);
      std::vector<double> row(8, -1.0);
      ReferenceRow(table, Index, i, row);
      for (int j = 0; j < 8; ++j)
        EXPECT_TRUE(SameBits(row[j], j == i ? 0.0 : map[Index[j]])) << "j = " << j;
    }
    for (int threads : {1, 3, 8})
      EXPECT_TRUE(ReferenceTableExact(table, kReferenceIterations, threads)) << threads;
  }
}

TEST(ReferenceTable, StarvedBudgetIsNotExact) {
  // One iteration leaves the map of some corner unfinished in a 3-D box; the check must see it.
  const Box boxes[] = {{"cube", 9, 9, 9}, {"box", 13, 7, 5}, {"flat", 20, 15, 1}};
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.label);
    F3DTModel<double> table;
    CornerReferenceTable(b.W, b.H, b.Z, table);
    EXPECT_TRUE(ReferenceTableExact(table, kReferenceIterations, 2));
    for (int threads : {1, 2, 8})
      EXPECT_FALSE(ReferenceTableExact(table, 1, threads)) << threads;
    bool some_differs = false;
    for (int c = 0; c < 8; ++c) {
      const std::int64_t s =
          Linear(b, c & 1 ? b.W - 1 : 0, c & 2 ? b.H - 1 : 0, c & 4 ? b.Z - 1 : 0);
      some_differs |= FirstLookupDifference(table, PointMap(b, s, 1), s) >= 0;
    }
    EXPECT_TRUE(some_differs);
  }
}

TEST(ReferenceTable, CornerAgreesExactlyFromTheIterationsItNeeds) {
  const Box b{"box", 11, 8, 6};
  F3DTModel<double> table;
  CornerReferenceTable(b.W, b.H, b.Z, table);
  for (int c = 0; c < 8; ++c) {
    SCOPED_TRACE(c);
    // A generous budget gives the count at which an iteration first lowered nothing.
    const CornerCheck free_run = CheckCorner(table, c, 100);
    ASSERT_TRUE(free_run.matches);
    ASSERT_GE(free_run.iterations, 2);
    ASSERT_LE(free_run.iterations, kReferenceIterations);
    EXPECT_TRUE(CornerAgrees(table, c, free_run.iterations));
    EXPECT_TRUE(CornerAgrees(table, c, kReferenceIterations));
    EXPECT_FALSE(CornerAgrees(table, c, free_run.iterations - 1));
  }
}

// What lets boxes inside a surveyed box skip the check: a corner's iterations never exceed those
// of the same corner in a box that holds it axis by axis, and both tables agree on the offsets
// they share (the same minima over the same paths).
TEST(ReferenceTable, ABoxNeedsNoMoreIterationsThanABoxThatHoldsIt) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 12; ++round) {
    const Box outer{"outer", 4 + int(rng() % 40), 1 + int(rng() % 30), 1 + int(rng() % 20)};
    const Box inner{"inner", 1 + int(rng() % outer.W), 1 + int(rng() % outer.H),
                    1 + int(rng() % outer.Z)};
    SCOPED_TRACE(::testing::Message() << inner.W << "x" << inner.H << "x" << inner.Z << " in "
                                      << outer.W << "x" << outer.H << "x" << outer.Z);
    F3DTModel<double> big, small;
    CornerReferenceTable(outer.W, outer.H, outer.Z, big);
    CornerReferenceTable(inner.W, inner.H, inner.Z, small);
    for (int c = 0; c < 8; ++c) {
      EXPECT_LE(CheckCorner(small, c, 100).iterations, CheckCorner(big, c, 100).iterations)
          << "corner " << c;
    }
    for (int z = 0; z < inner.Z; ++z)
      for (int y = 0; y < inner.H; ++y)
        for (int x = 0; x < inner.W; ++x)
          ASSERT_TRUE(SameBits(small[Linear(inner, x, y, z)], big[Linear(outer, x, y, z)]));
  }
}

TEST(ReferenceTable, KnownExactBoxesLieInsideASurveyedBox) {
  struct Shape {
    int W, H, Z;
    bool known;
  };
  const Shape shapes[] = {
      {1000, 1000, 1000, true},  {256, 256, 256, true},   {1001, 1000, 1000, false},
      {31622, 31622, 1, true},   {31623, 10, 1, true},    {31623, 1001, 1, false},
      {40000, 40000, 1, false},  {1, 1, 100000000, true}, {1, 1, 100000001, false},
      {100000, 100, 101, false}, {1, 1, 1, true},
  };
  for (const Shape& s : shapes) {
    EXPECT_EQ(ReferenceTableKnownExact(s.W, s.H, s.Z), s.known) << s.W << "x" << s.H << "x" << s.Z;
  }
}

// The survey holds for budgets that converge there, from kSurveyedIterations on; smaller ones
// are never known; until convergence every box is, surveyed or not.
TEST(ReferenceTable, KnownExactDependsOnTheBudget) {
  const struct {
    int W, H, Z, nbIt;
    bool known;
  } cases[] = {
      {1000, 1000, 1000, kReferenceIterations, true},
      {1000, 1000, 1000, kSurveyedIterations, true},
      {1000, 1000, 1000, kSurveyedIterations - 1, false},
      {10, 10, 10, 2, false},
      {10, 10, 10, 1, false},
      {1, 1, 1, 1, false},
      {1001, 1000, 1000, 50, false},
      {1001, 1000, 1000, kUntilConverged, true},
      {40000, 40000, 1, kUntilConverged, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReferenceTableKnownExact(c.W, c.H, c.Z, c.nbIt), c.known)
        << c.W << "x" << c.H << "x" << c.Z << " budget " << c.nbIt;
  }
}

// Until convergence: the table is the converged corner map, and every corner agrees with it
// (no budget + 1 overflows); a budget agrees exactly when every corner's transform converges
// within it (the count its free run returns).
TEST(ReferenceTable, UntilConvergenceAgreesAndSmallBudgetsDoNot) {
  for (const Box& b : {Box{"box", 7, 5, 4}, Box{"flat", 30, 9, 1}, Box{"long", 2, 3, 40}}) {
    SCOPED_TRACE(b.label);
    F3DTModel<double> converged, large, small;
    const int unreachable = b.W * b.H * b.Z + 1;
    CornerReferenceTable(b.W, b.H, b.Z, kUntilConverged, converged);
    CornerReferenceTable(b.W, b.H, b.Z, unreachable, large);
    EXPECT_EQ(FirstLookupDifference(converged, large, 0), -1);
    EXPECT_TRUE(ReferenceTableExact(converged, kUntilConverged, 2));
    int needed = 0;
    for (int c : DistinctCorners(b.W, b.H, b.Z))
      needed = std::max(needed, CheckCorner(converged, c, unreachable).iterations);
    ASSERT_GE(needed, 2);
    for (int nbIt = 1; nbIt <= needed; ++nbIt) {
      CornerReferenceTable(b.W, b.H, b.Z, nbIt, small);
      EXPECT_EQ(ReferenceTableExact(small, nbIt, 2), nbIt >= needed) << nbIt;
    }
  }
}

TEST(ReferenceTable, ExactIsTheConjunctionOfAllEightCorners) {
  // Boxes whose corners need different iteration counts, so that a corner left unchecked, or
  // the answer of the wrong corner, changes the result at some budget.
  const Box boxes[] = {{"box", 7, 5, 4}, {"two planes", 64, 64, 2}, {"tall", 5, 30, 4}};
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.label);
    F3DTModel<double> table;
    CornerReferenceTable(b.W, b.H, b.Z, table);
    std::vector<bool> expected;
    for (int nbIt = 1; nbIt <= kReferenceIterations; ++nbIt) {
      bool all = true;
      for (int c = 0; c < 8; ++c)
        all = all && CornerAgrees(table, c, nbIt);
      expected.push_back(all);
      for (int threads : {1, 3, 8})
        EXPECT_EQ(ReferenceTableExact(table, nbIt, threads), all)
            << "nbIt " << nbIt << ", threads " << threads;
    }
    // The budgets cross from not exact to exact.
    EXPECT_FALSE(expected.front());
    EXPECT_TRUE(expected.back());
  }
}

TEST(ReferenceTable, OneAlteredEntryIsSeenFromEveryCorner) {
  const Box b{"box", 7, 5, 4};
  std::mt19937 rng(77);
  F3DTModel<double> table;
  CornerReferenceTable(b.W, b.H, b.Z, table);
  // The far corner of the box, its origin, and voxels anywhere, one ulp up.
  std::vector<std::int64_t> altered = {static_cast<std::int64_t>(table.Size()) - 1, 0};
  for (int k = 0; k < 4; ++k)
    altered.push_back(static_cast<std::int64_t>(rng() % table.Size()));
  for (const std::int64_t v : altered) {
    SCOPED_TRACE(v);
    const double kept = table[v];
    std::uint64_t bits;
    std::memcpy(&bits, &kept, sizeof bits);
    ++bits;
    std::memcpy(&table[v], &bits, sizeof bits);
    for (int c = 0; c < 8; ++c)
      EXPECT_FALSE(CornerAgrees(table, c, kReferenceIterations)) << "corner " << c;
    for (int threads : {1, 8})
      EXPECT_FALSE(ReferenceTableExact(table, kReferenceIterations, threads));
    table[v] = kept;
    EXPECT_TRUE(ReferenceTableExact(table, kReferenceIterations, 4));
  }
}

TEST(ReferenceTable, EmptyBoxGivesAnEmptyTableThatIsExact) {
  F3DTModel<double> table;
  CornerReferenceTable(0, 3, 2, table);
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_TRUE(ReferenceTableExact(table, kReferenceIterations, 4));
}

TEST(ReferenceTable, DistinctCornersLeaveOutAxesOfOneVoxel) {
  const struct {
    int W, H, Z;
    std::vector<int> corners;
  } cases[] = {
      {1, 1, 1, {0}},          {5, 1, 1, {0, 1}},
      {1, 5, 1, {0, 2}},       {1, 1, 5, {0, 4}},
      {2, 3, 1, {0, 1, 2, 3}}, {1, 3, 4, {0, 2, 4, 6}},
      {4, 1, 2, {0, 1, 4, 5}}, {2, 2, 2, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DistinctCorners(c.W, c.H, c.Z), c.corners) << c.W << "x" << c.H << "x" << c.Z;
}

}  // namespace
}  // namespace tort
