// The corner reference table against the per-point unobstructed transforms it replaces, and its
// folded form against the unfolded corner map: both are oracles, compared bit for bit on seeded
// random boxes and sources.
#include "distance/reference_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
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
template <typename Table>
std::int64_t FirstLookupDifference(const Table& table, const F3DTModel<double>& map,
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
                            {"thin slab", 2, 40, 35}, {"long in z", 3, 2, 200},
                            {"long thin", 300, 3, 2}, {"all sides differ", 5, 17, 11},
                            {"long in y", 4, 150, 3}};
  for (int k = 0; k < 6; ++k) {
    const int W = 1 + static_cast<int>(rng() % 12), H = 1 + static_cast<int>(rng() % 12),
              Z = 1 + static_cast<int>(rng() % 12);
    boxes.push_back({"random " + std::to_string(k), W, H, Z});
  }
  return boxes;
}

// The folded table of a corner map, which must fold, and fold to the same bits on threads.
FoldedReferenceTable Folded(const F3DTModel<double>& corner) {
  FoldedReferenceTable folded;
  EXPECT_TRUE(FoldReferenceTable(corner, folded));
  FoldedReferenceTable onThreads;
  EXPECT_TRUE(FoldReferenceTable(corner, onThreads, 3));
  EXPECT_EQ(onThreads.values.size(), folded.values.size());
  if (onThreads.values.size() == folded.values.size() && !folded.values.empty()) {
    EXPECT_EQ(std::memcmp(onThreads.values.data(), folded.values.data(),
                          folded.values.size() * sizeof(double)),
              0);
  }
  return folded;
}

FoldedReferenceTable Folded(const Box& b) {
  F3DTModel<double> corner;
  CornerReferenceTable(b.W, b.H, b.Z, corner);
  return Folded(corner);
}

std::string Shape(const Box& b) {
  return b.label + " " + std::to_string(b.W) + "x" + std::to_string(b.H) + "x" +
         std::to_string(b.Z);
}

// What lets the table fold: the corner map at offsets (i, j, k) equals the map at every
// permutation of them that lies in the box, for a starved budget as for the real one.
TEST(ReferenceTable, CornerMapIsSymmetricUnderAxisPermutationsInsideTheBox) {
  std::mt19937 rng(31);
  for (const Box& b : Boxes(rng)) {
    for (const int nbIt : {1, kDistanceIterations}) {
      SCOPED_TRACE(Shape(b) + ", budget " + std::to_string(nbIt));
      const F3DTModel<double> map = PointMap(b, 0, nbIt);
      const int side[3] = {b.W, b.H, b.Z};
      std::int64_t compared = 0;
      for (int z = 0; z < b.Z; ++z)
        for (int y = 0; y < b.H; ++y)
          for (int x = 0; x < b.W; ++x) {
            int o[3] = {x, y, z};
            int axis[3] = {0, 1, 2};
            const double value = map[Linear(b, x, y, z)];
            do {
              const int px = o[axis[0]], py = o[axis[1]], pz = o[axis[2]];
              if (px >= side[0] || py >= side[1] || pz >= side[2]) continue;
              ASSERT_TRUE(SameBits(value, map[Linear(b, px, py, pz)]))
                  << "(" << x << ", " << y << ", " << z << ") against (" << px << ", " << py << ", "
                  << pz << ")";
              ++compared;
            } while (std::next_permutation(axis, axis + 3));
          }
      EXPECT_GE(compared, static_cast<std::int64_t>(map.Size()));
    }
  }
}

// The number of sorted triples a <= b <= c with a < d1, b < d2, c < d3 (sides sorted), counted.
std::int64_t SortedTriples(int W, int H, int Z) {
  int d[3] = {W, H, Z};
  std::sort(d, d + 3);
  std::int64_t count = 0;
  for (int c = 0; c < d[2]; ++c)
    for (int b = 0; b <= c && b < d[1]; ++b)
      for (int a = 0; a <= b && a < d[0]; ++a)
        ++count;
  return count;
}

TEST(FoldedReferenceTable, HoldsOneEntryPerSortedTriple) {
  const Box boxes[] = {{"cube", 9, 9, 9},
                       {"cube 64", 64, 64, 64},
                       {"row", 300, 1, 1},
                       {"column", 1, 1, 40},
                       {"flat", 120, 90, 1},
                       {"long thin", 300, 3, 2},
                       {"all sides differ", 5, 17, 11},
                       {"one voxel", 1, 1, 1},
                       {"empty", 0, 4, 4},
                       {"two planes", 2, 30, 30}};
  for (const Box& b : boxes) {
    SCOPED_TRACE(Shape(b));
    const std::int64_t N = std::int64_t(b.W) * b.H * b.Z;
    const std::int64_t entries = FoldedTableEntries(b.W, b.H, b.Z);
    EXPECT_EQ(entries, SortedTriples(b.W, b.H, b.Z));
    EXPECT_LE(entries, N);
    const FoldedReferenceTable t = Folded(b);
    EXPECT_EQ(static_cast<std::int64_t>(t.values.size()), entries);
    if (N > 0) {
      EXPECT_EQ(FoldedTableBytes(b.W, b.H, b.Z),
                8 * entries + 8 * static_cast<std::int64_t>(t.bOffset.size() + t.cOffset.size()));
    }
  }
  // A cube keeps n (n + 1) (n + 2) / 6 entries, a row all of its voxels.
  EXPECT_EQ(FoldedTableEntries(256, 256, 256), std::int64_t(256) * 257 * 258 / 6);
  EXPECT_EQ(FoldedTableEntries(1000, 1000, 1000), std::int64_t(1000) * 1001 * 1002 / 6);
  EXPECT_EQ(FoldedTableEntries(1, 100000000, 1), 100000000);
  EXPECT_EQ(FoldedTableEntries(0, 5, 5), 0);
}

// Every row walk, forwards and backwards from any start to any end, visits the unfolded map's
// values at (dx, dy, dz) in order, across the cuts at min(dy, dz) and max(dy, dz) and the sides.
TEST(FoldedReferenceTable, RowWalksEqualTheUnfoldedMap) {
  std::mt19937 rng(4711);
  for (const Box& b : Boxes(rng)) {
    SCOPED_TRACE(Shape(b));
    F3DTModel<double> corner;
    CornerReferenceTable(b.W, b.H, b.Z, corner);
    const FoldedReferenceTable t = Folded(corner);
    for (int dz = 0; dz < b.Z; ++dz)
      for (int dy = 0; dy < b.H; ++dy) {
        // Whole rows both ways, then random spans both ways.
        std::vector<std::pair<int, int>> spans = {{0, b.W}, {b.W - 1, -1}};
        for (int k = 0; k < 3; ++k) {
          const int u = static_cast<int>(rng() % static_cast<unsigned>(b.W + 1));
          const int w = static_cast<int>(rng() % static_cast<unsigned>(b.W + 1));
          spans.push_back({std::min(u, w), std::max(u, w)});
          spans.push_back({std::max(u, w) - 1, std::min(u, w) - 1});
        }
        for (const auto& [from, to] : spans) {
          std::vector<double> seen;
          ForEachReferenceInRow(t, dy, dz, from, to, [&](double v) { seen.push_back(v); });
          std::vector<double> expected;
          for (int dx = from; dx != to; dx += from < to ? 1 : -1)
            expected.push_back(corner[Linear(b, dx, dy, dz)]);
          ASSERT_EQ(seen.size(), expected.size()) << dy << " " << dz << " " << from << " " << to;
          for (std::size_t k = 0; k < seen.size(); ++k)
            ASSERT_TRUE(SameBits(seen[k], expected[k]))
                << "dy " << dy << " dz " << dz << " from " << from << " to " << to << " k " << k;
        }
      }
  }
}

// The fold checks what it relies on: a map with one voxel off its permutations does not fold;
// where no other voxel of the box shares the sorted offsets (the diagonal, a corner offset too
// long for the other axes, a row), the fold keeps it.
TEST(FoldedReferenceTable, MapThatIsNotSymmetricDoesNotFold) {
  const Box b{"all sides differ", 6, 5, 4};
  F3DTModel<double> corner;
  CornerReferenceTable(b.W, b.H, b.Z, corner);
  auto up_one_ulp = [](double& v) { v = std::nextafter(v, 1e300); };
  const struct {
    int x, y, z;
    bool folds;
  } cases[] = {{1, 2, 3, false}, {3, 2, 1, false}, {2, 2, 1, false}, {4, 0, 0, false},
               {5, 0, 0, true},  {2, 2, 2, true},  {0, 0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << " " << c.y << " " << c.z);
    double& v = corner[Linear(b, c.x, c.y, c.z)];
    const double kept = v;
    up_one_ulp(v);
    // Blocks of layers and planes on several threads decide the same, whichever block holds v.
    for (const int threads : {1, 2, 3, 8}) {
      FoldedReferenceTable t;
      EXPECT_EQ(FoldReferenceTable(corner, t, threads), c.folds) << threads << " threads";
      if (c.folds) {
        EXPECT_TRUE(SameBits(FoldedValue(t, c.x, c.y, c.z), v));
      } else {
        EXPECT_TRUE(t.values.empty());
      }
    }
    v = kept;
  }
  const Box row{"row", 40, 1, 1};
  F3DTModel<double> line;
  CornerReferenceTable(row.W, row.H, row.Z, line);
  up_one_ulp(line[17]);
  FoldedReferenceTable t;
  ASSERT_TRUE(FoldReferenceTable(line, t));
  EXPECT_EQ(FirstLookupDifference(t, line, 0), -1);
}

TEST(ReferenceTable, LookupsEqualThePerPointMapsBitForBit) {
  std::mt19937 rng(20240611);
  for (const Box& b : Boxes(rng)) {
    SCOPED_TRACE(Shape(b));
    F3DTModel<double> corner;
    CornerReferenceTable(b.W, b.H, b.Z, corner);
    ASSERT_EQ(corner.W * 1000000LL + corner.H * 1000LL + corner.Z,
              b.W * 1000000LL + b.H * 1000LL + b.Z);
    const FoldedReferenceTable table = Folded(corner);
    ASSERT_EQ(table.W * 1000000LL + table.H * 1000LL + table.Z,
              b.W * 1000000LL + b.H * 1000LL + b.Z);
    const std::int64_t N = static_cast<std::int64_t>(corner.Size());
    // A few starting points for the rows: random voxels, the source put in at a random place.
    FDTModel<int> Index(8);
    for (const std::int64_t s : Sources(b, rng, N > 100000 ? 1 : 3)) {
      SCOPED_TRACE("source " + std::to_string(s));
      const F3DTModel<double> map = PointMap(b, s, kDistanceIterations);
      EXPECT_EQ(FirstLookupDifference(corner, map, s), -1);
      EXPECT_EQ(FirstLookupDifference(table, map, s), -1);
      const int i = static_cast<int>(rng() % 8);
      for (int j = 0; j < 8; ++j)
        Index[j] = j == i ? static_cast<int>(s) : static_cast<int>(rng() % N);
      std::vector<double> row(8, -1.0), unfolded(8, -1.0);
      ReferenceRow(table, Index, i, row);
      ReferenceRow(corner, Index, i, unfolded);
      for (int j = 0; j < 8; ++j) {
        EXPECT_TRUE(SameBits(row[j], j == i ? 0.0 : map[Index[j]])) << "j = " << j;
        EXPECT_TRUE(SameBits(row[j], unfolded[j])) << "j = " << j;
      }
    }
    for (int threads : {1, 3, 8})
      EXPECT_TRUE(ReferenceTableExact(table, kDistanceIterations, threads)) << threads;
  }
}

// The table of the 5x5x5 metric: made from that metric's corner transform, it equals that
// metric's per-point maps bit for bit with the measurement's budget and until convergence, its
// corners agree, and a starved budget does not.
TEST(ReferenceTable, TheFinerMetricsTableEqualsItsPerPointMapsBitForBit) {
  std::mt19937 rng(20270104);
  for (const Box& b : Boxes(rng)) {
    SCOPED_TRACE(Shape(b));
    for (const int budget : {kDistanceIterations, kUntilConverged}) {
      SCOPED_TRACE(budget);
      F3DTModel<double> corner;
      CornerReferenceTable(b.W, b.H, b.Z, budget, corner, 2, Metric::k5x5x5);
      FoldedReferenceTable table;
      ASSERT_TRUE(FoldReferenceTable(corner, table, 3, Metric::k5x5x5));
      EXPECT_EQ(table.metric, Metric::k5x5x5);
      // The direct step to (2, 1, 0), which the 26 neighbours take as 1 + sqrt(2).
      const int longest = std::max({b.W, b.H, b.Z});
      if (longest >= 3 && b.W + b.H + b.Z - std::min({b.W, b.H, b.Z}) - longest >= 2) {
        EXPECT_TRUE(SameBits(FoldedValue(table, 2, 1, 0), std::sqrt(5.0)));
      }
      const std::int64_t N = static_cast<std::int64_t>(corner.Size());
      for (const std::int64_t s : Sources(b, rng, N > 100000 ? 1 : 3)) {
        SCOPED_TRACE("source " + std::to_string(s));
        F3DTModel<double> map;
        DistanceRaster(b.W, b.H, b.Z, s, map, budget, "Euclidean", 1, Metric::k5x5x5);
        EXPECT_EQ(FirstLookupDifference(table, map, s), -1);
      }
      for (int threads : {1, 3})
        EXPECT_TRUE(ReferenceTableExact(table, budget, threads)) << threads;
    }
  }
  const Box cube{"cube", 9, 9, 9};
  F3DTModel<double> corner;
  CornerReferenceTable(cube.W, cube.H, cube.Z, 1, corner, 1, Metric::k5x5x5);
  FoldedReferenceTable starved;
  ASSERT_TRUE(FoldReferenceTable(corner, starved, 1, Metric::k5x5x5));
  EXPECT_FALSE(ReferenceTableExact(starved, 1, 2));
  // No box of this metric was surveyed: only convergence is known without the check.
  EXPECT_FALSE(
      ReferenceTableKnownExact(cube.W, cube.H, cube.Z, kDistanceIterations, Metric::k5x5x5));
  EXPECT_TRUE(ReferenceTableKnownExact(cube.W, cube.H, cube.Z, kUntilConverged, Metric::k5x5x5));
}

bool SameTable(const FoldedReferenceTable& a, const FoldedReferenceTable& b) {
  return a.W == b.W && a.H == b.H && a.Z == b.Z && a.metric == b.metric && a.bOffset == b.bOffset &&
         a.cOffset == b.cOffset && a.values.size() == b.values.size() &&
         (a.values.empty() ||
          std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)) == 0);
}

// The table made plane by plane against the dense corner map of each budget folded, its oracle:
// the same bits for both metrics, for every budget a run may take (the starved ones included,
// whose corner checks then fail on the same table), on random boxes and on any number of threads.
TEST(ReferenceTable, PlaneByPlaneTableEqualsTheFoldedDenseMapOfEveryBudget) {
  std::mt19937 rng(20270105);
  std::vector<Box> boxes = Boxes(rng);
  for (int k = 0; k < 10; ++k) {
    const int W = 1 + static_cast<int>(rng() % 24), H = 1 + static_cast<int>(rng() % 24),
              Z = 1 + static_cast<int>(rng() % 24);
    boxes.push_back({"random box " + std::to_string(k), W, H, Z});
  }
  // Planes large enough to be shared by threads.
  boxes.push_back({"wide planes", 300, 230, 4});
  boxes.push_back({"wide planes, few rows", 70000, 2, 3});
  for (const Box& b : boxes) {
    for (const Metric metric : {Metric::k3x3x3, Metric::k5x5x5}) {
      SCOPED_TRACE(Shape(b) + ", " + std::string(MetricName(metric)));
      FoldedReferenceTable streamed;
      ASSERT_TRUE(StreamedCornerReferenceTable(b.W, b.H, b.Z, streamed, metric));
      for (const int threads : {2, 5}) {
        FoldedReferenceTable onThreads;
        ASSERT_TRUE(StreamedCornerReferenceTable(b.W, b.H, b.Z, onThreads, metric, threads));
        EXPECT_TRUE(SameTable(onThreads, streamed)) << threads << " threads";
      }
      const int drawn = 1 + static_cast<int>(rng() % 12);
      for (const int budget : {1, 2, 3, drawn, kDistanceIterations, kUntilConverged}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        F3DTModel<double> corner;
        CornerReferenceTable(b.W, b.H, b.Z, budget, corner, 2, metric);
        FoldedReferenceTable oracle;
        ASSERT_TRUE(FoldReferenceTable(corner, oracle, 1, metric));
        EXPECT_TRUE(SameTable(streamed, oracle));
        for (const int threads : {1, 4}) {
          FoldedReferenceTable built;
          ASSERT_TRUE(FoldedCornerReferenceTable(b.W, b.H, b.Z, budget, built, threads, metric));
          EXPECT_TRUE(SameTable(built, oracle)) << threads << " threads";
        }
      }
    }
  }
}

TEST(ReferenceTable, StarvedBudgetIsNotExact) {
  // One iteration leaves the map of some corner unfinished in a 3-D box; the check must see it.
  const Box boxes[] = {{"cube", 9, 9, 9}, {"box", 13, 7, 5}, {"flat", 20, 15, 1}};
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.label);
    const FoldedReferenceTable table = Folded(b);
    EXPECT_TRUE(ReferenceTableExact(table, kDistanceIterations, 2));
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
  const FoldedReferenceTable table = Folded(b);
  for (int c = 0; c < 8; ++c) {
    SCOPED_TRACE(c);
    // A generous budget gives the count at which an iteration first lowered nothing.
    const CornerCheck free_run = CheckCorner(table, c, 100);
    ASSERT_TRUE(free_run.matches);
    ASSERT_GE(free_run.iterations, 2);
    ASSERT_LE(free_run.iterations, kDistanceIterations);
    EXPECT_TRUE(CornerAgrees(table, c, free_run.iterations));
    EXPECT_TRUE(CornerAgrees(table, c, kDistanceIterations));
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
    const FoldedReferenceTable bigFolded = Folded(big), smallFolded = Folded(small);
    for (int c = 0; c < 8; ++c) {
      EXPECT_LE(CheckCorner(smallFolded, c, 100).iterations,
                CheckCorner(bigFolded, c, 100).iterations)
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
      {1000, 1000, 1000, kDistanceIterations, true},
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
    const FoldedReferenceTable foldedConverged = Folded(converged);
    EXPECT_TRUE(ReferenceTableExact(foldedConverged, kUntilConverged, 2));
    int needed = 0;
    for (int c : DistinctCorners(b.W, b.H, b.Z))
      needed = std::max(needed, CheckCorner(foldedConverged, c, unreachable).iterations);
    ASSERT_GE(needed, 2);
    for (int nbIt = 1; nbIt <= needed; ++nbIt) {
      CornerReferenceTable(b.W, b.H, b.Z, nbIt, small);
      EXPECT_EQ(ReferenceTableExact(Folded(small), nbIt, 2), nbIt >= needed) << nbIt;
    }
  }
}

TEST(ReferenceTable, ExactIsTheConjunctionOfAllEightCorners) {
  // Boxes whose corners need different iteration counts, so that a corner left unchecked, or
  // the answer of the wrong corner, changes the result at some budget.
  const Box boxes[] = {{"box", 7, 5, 4}, {"two planes", 64, 64, 2}, {"tall", 5, 30, 4}};
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.label);
    const FoldedReferenceTable table = Folded(b);
    std::vector<bool> expected;
    for (int nbIt = 1; nbIt <= kDistanceIterations; ++nbIt) {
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
  FoldedReferenceTable table = Folded(b);
  // The entry of the far corner of the box, of its origin, and entries anywhere, one ulp up.
  const std::size_t entries = table.values.size();
  std::vector<std::size_t> altered = {entries - 1, 0};
  for (int k = 0; k < 4; ++k)
    altered.push_back(rng() % entries);
  for (const std::size_t v : altered) {
    SCOPED_TRACE(v);
    double& entry = table.values[v];
    const double kept = entry;
    std::uint64_t bits;
    std::memcpy(&bits, &kept, sizeof bits);
    ++bits;
    std::memcpy(&entry, &bits, sizeof bits);
    for (int c = 0; c < 8; ++c)
      EXPECT_FALSE(CornerAgrees(table, c, kDistanceIterations)) << "corner " << c;
    for (int threads : {1, 8})
      EXPECT_FALSE(ReferenceTableExact(table, kDistanceIterations, threads));
    entry = kept;
    EXPECT_TRUE(ReferenceTableExact(table, kDistanceIterations, 4));
  }
}

TEST(ReferenceTable, EmptyBoxGivesAnEmptyTableThatIsExact) {
  FoldedReferenceTable table;
  ASSERT_TRUE(FoldedCornerReferenceTable(0, 3, 2, table));
  EXPECT_TRUE(table.values.empty());
  EXPECT_EQ(table.W * 100 + table.H * 10 + table.Z, 32);
  EXPECT_TRUE(ReferenceTableExact(table, kDistanceIterations, 4));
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
