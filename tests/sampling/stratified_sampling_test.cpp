// One random phase voxel per cell of a regular grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "sampling/sampling.h"
#include "tests/sampling/reference_sampling.h"
#include "tests/sampling/volumes.h"

namespace tort {
namespace {

using testing::PhaseIndices;
using testing::RandomVolume;
using testing::ToVector;
using testing::VolumeWith;

F3DTModel<unsigned char> FullVolume(int W, int H, int Z) {
  F3DTModel<unsigned char> I(W, H, Z);
  std::fill(I.Data, I.Data + I.Size(), 255);
  return I;
}

struct Box {
  int x0, y0, z0, x1, y1, z1;  // [x0, x1) x [y0, y1) x [z0, z1)
};

// The cells of the grid with cell sizes s*, in cell order (z outermost, x innermost), clipped.
std::vector<Box> Cells(int W, int H, int Z, int sx, int sy, int sz) {
  std::vector<Box> cells;
  for (int z = 0; z < Z; z += sz) {
    for (int y = 0; y < H; y += sy) {
      for (int x = 0; x < W; x += sx) {
        cells.push_back({x, y, z, std::min(x + sx, W), std::min(y + sy, H), std::min(z + sz, Z)});
      }
    }
  }
  return cells;
}

bool Inside(int index, int W, int H, const Box& b) {
  const int x = index % W, y = (index / W) % H, z = index / (W * H);
  return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1 && z >= b.z0 && z < b.z1;
}

void ExpectOnePointPerCell(const F3DTModel<unsigned char>& I, const FDTModel<int>& Index,
                           const std::vector<Box>& cells) {
  ASSERT_EQ(Index.W, static_cast<int>(cells.size()));
  for (int i = 0; i < Index.W; ++i) {
    EXPECT_TRUE(Inside(Index[i], I.W, I.H, cells[i])) << "point " << i << " at " << Index[i];
    EXPECT_NE(I[Index[i]], 0) << "point " << i;
  }
}

TEST(StratifiedSampling, CubeOfTenGivesSixtyFourCellsOfThree) {
  const auto I = FullVolume(10, 10, 10);
  FDTModel<int> Index;
  StratifiedSampling(I, Index, 10, 1u);
  // n = 3, cells of 3 with origins 0, 3, 6, 9: the last layer one voxel thick.
  ExpectOnePointPerCell(I, Index, Cells(10, 10, 10, 3, 3, 3));
  EXPECT_TRUE(Inside(Index[0], 10, 10, {0, 0, 0, 3, 3, 3}));
}

TEST(StratifiedSampling, FlatVolumeUsesSquareCells) {
  const auto I = FullVolume(100, 100, 1);
  FDTModel<int> Index;
  StratifiedSampling(I, Index, 10, 2u);
  // Flat: d = 2, n = 4, cells of 25 x 25 x 1.
  ExpectOnePointPerCell(I, Index, Cells(100, 100, 1, 25, 25, 1));
}

TEST(StratifiedSampling, PointCountFollowsTheGrid) {
  const struct {
    int W, H, Z, nber, points;
  } cases[] = {
      {10, 10, 10, 8, 8},      // n = 2, cells of 5
      {10, 10, 10, 9, 64},     // 2^3 < 9: n = 3, cells of 3, origins 0 3 6 9
      {10, 10, 10, 27, 64},    // 3^3 = 27 is enough
      {10, 10, 10, 28, 125},   // n = 4, cells of 2
      {100, 100, 1, 16, 16},   // flat, n = 4
      {100, 100, 1, 17, 25},   // flat, n = 5, cells of 20
      {1, 60, 60, 9, 9},       // flat along x, n = 3, cells of 1 x 20 x 20
      {7, 1, 7, 4, 9},         // flat, n = 2, cells of 3: origins 0 3 6
      {2, 50, 50, 1000, 200},  // n = 10 > 2: cells of 1 x 5 x 5
      {3, 3, 3, INT_MAX, 27},  // every voxel a cell
  };
  for (const auto& c : cases) {
    const auto I = FullVolume(c.W, c.H, c.Z);
    FDTModel<int> Index;
    StratifiedSampling(I, Index, c.nber, 3u);
    EXPECT_EQ(Index.W, c.points) << c.W << "x" << c.H << "x" << c.Z << " nber " << c.nber;
  }
}

TEST(StratifiedSampling, AtMostOnePointUsesOneCell) {
  const auto phase = VolumeWith(6, 5, 4, {7, 30, 119});
  const auto empty = VolumeWith(6, 5, 4, {});
  for (int nber : {1, 0, -1, INT_MIN}) {
    FDTModel<int> Index;
    StratifiedSampling(phase, Index, nber, 4u);
    ASSERT_EQ(Index.W, 1) << "nber " << nber;
    EXPECT_NE(phase[Index[0]], 0) << "nber " << nber;
    StratifiedSampling(empty, Index, nber, 4u);
    EXPECT_EQ(Index.W, 0) << "nber " << nber;
  }
}

TEST(StratifiedSampling, EmptyPhaseGivesNoPoint) {
  const auto I = VolumeWith(9, 8, 7, {});
  for (int nber : {0, 1, 10, 1000, INT_MAX}) {
    FDTModel<int> Index(5);  // former contents must go
    StratifiedSampling(I, Index, nber, 5u);
    EXPECT_EQ(Index.W, 0) << "nber " << nber;
  }
}

TEST(StratifiedSampling, ThinAxisStillCoversTheVolume) {
  // 2 x 50 x 50 with nber 1000: n = 10 exceeds W = 2, so cells are one voxel wide along x.
  const auto I = RandomVolume(2, 50, 50, 0.3, 6);
  FDTModel<int> Index;
  StratifiedSampling(I, Index, 1000, 6u);
  const auto cells = Cells(2, 50, 50, 1, 5, 5);
  std::size_t cell = 0;
  for (int i = 0; i < Index.W; ++i) {
    ASSERT_NE(I[Index[i]], 0) << "point " << i;
    // Empty cells give nothing, so each point lies in a later cell than the one before.
    while (cell < cells.size() && !Inside(Index[i], 2, 50, cells[cell]))
      ++cell;
    ASSERT_LT(cell, cells.size()) << "point " << i << " out of cell order";
    ++cell;
  }
  EXPECT_GT(Index.W, 150);  // a cell of 25 voxels at fill 0.3 is empty with probability 1e-4
}

TEST(StratifiedSampling, MatchesPerCellListsOnRandomVolumes) {
  const struct {
    int W, H, Z;
    double fill;
    int nber;
  } cases[] = {
      {10, 10, 10, 0.5, 10},   {17, 13, 11, 0.3, 27},   {64, 1, 40, 0.5, 9},
      {1, 30, 31, 0.6, 5},     {40, 30, 1, 0.2, 100},   {5, 7, 9, 0.5, 1000},
      {33, 33, 33, 0.05, 2},   {50, 40, 30, 0.002, 64}, {20, 20, 20, 1.0, 1},
      {31, 29, 1, 0.7, 12345}, {8, 8, 8, 0.5, 0},       {100, 3, 7, 0.4, 50},
  };
  std::uint32_t seed = 40;
  for (const auto& c : cases) {
    ++seed;
    const auto I = RandomVolume(c.W, c.H, c.Z, c.fill, seed);
    FDTModel<int> Index;
    StratifiedSampling(I, Index, c.nber, seed);
    EXPECT_EQ(ToVector(Index), reference::StratifiedSampling(I, c.nber, seed))
        << c.W << "x" << c.H << "x" << c.Z << " nber " << c.nber;
  }
}

TEST(StratifiedSampling, SeedFixesThePoints) {
  const auto I = RandomVolume(40, 40, 40, 0.5, 7);  // 8 cells of about 4000 phase voxels
  FDTModel<int> a, b, c;
  StratifiedSampling(I, a, 8, 11u);
  StratifiedSampling(I, b, 8, 11u);
  StratifiedSampling(I, c, 8, 12u);
  ASSERT_EQ(a.W, 8);
  EXPECT_EQ(ToVector(a), ToVector(b));
  EXPECT_NE(ToVector(a), ToVector(c));
}

TEST(StratifiedSampling, EveryPhaseVoxelOfACellCanBeChosen) {
  const auto I = RandomVolume(3, 3, 3, 0.5, 8);
  const auto phase = PhaseIndices(I);
  ASSERT_GT(phase.size(), 5u);
  std::vector<int> counts(I.Size(), 0);
  for (std::uint32_t seed = 0; seed < 1000; ++seed) {
    FDTModel<int> Index;
    StratifiedSampling(I, Index, 1, seed);
    ASSERT_EQ(Index.W, 1);
    ++counts[Index[0]];
  }
  for (std::size_t i = 0; i < I.Size(); ++i) {
    if (I[i] != 0) {
      EXPECT_GT(counts[i], 0) << "voxel " << i << " never chosen";
    } else {
      EXPECT_EQ(counts[i], 0) << "voxel " << i << " is not phase";
    }
  }
}

// On a box that is all phase every cell gives its point, so the grid's cell count is the
// sampling's point count.
TEST(StratifiedCells, CountTheCellsTheSamplingDrawsFrom) {
  struct Case {
    int W, H, Z, nber;
  };
  const Case cases[] = {{12, 12, 12, 27}, {11, 10, 13, 27}, {10, 10, 10, 64},
                        {7, 5, 1, 9},     {1, 9, 4, 30},    {5, 5, 5, 1},
                        {3, 4, 5, 0},     {4, 4, 4, 200},   {2, 2, 2, 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << "x" << c.Z << " " << c.nber);
    FDTModel<int> Index;
    StratifiedSampling(FullVolume(c.W, c.H, c.Z), Index, c.nber, 5u);
    const GridCells g = StratifiedCells(c.W, c.H, c.Z, c.nber);
    EXPECT_EQ(g.x * g.y * g.z, Index.W);
  }
  // 256^3 with 27 asked: 4 cells per axis, the last 1 voxel thick.
  const GridCells g = StratifiedCells(256, 256, 256, 27);
  EXPECT_EQ(g.x, 4);
  EXPECT_EQ(g.z, 4);
  EXPECT_EQ(StratifiedCells(0, 4, 4, 8).x, 0);
}

}  // namespace
}  // namespace tort
