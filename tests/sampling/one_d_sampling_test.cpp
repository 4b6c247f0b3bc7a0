// Distinct phase voxels drawn uniformly, in random order.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <vector>

#include "sampling/rank_selection.h"
#include "sampling/sampling.h"
#include "tests/sampling/reference_sampling.h"
#include "tests/sampling/volumes.h"

namespace tort {
namespace {

using testing::PhaseIndices;
using testing::RandomVolume;
using testing::ToVector;
using testing::VolumeWith;

// Draws points with OneDSampling and checks how many come back, that they are distinct phase
// voxels, that the seed fixes both the points and their order, and that the draws spread evenly.
// The count asked for, relative to the phase size C, decides which RankSelection runs, so several
// tests query ChooseRankSelection to tell which path a count reaches. One test compares exact
// output with the reference sampler; the others check properties of the result. Volumes and draws
// use fixed seeds, so a failure repeats from run to run. Name only labels failure messages.
const char* Name(RankSelection s) {
  switch (s) {
    case RankSelection::kEvery:
      return "every";
    case RankSelection::kSparse:
      return "sparse";
    case RankSelection::kFloyd:
      return "Floyd";
    case RankSelection::kFloydComplement:
      return "Floyd complement";
  }
  return "?";
}

// Distinct, all in the phase, as many as asked for or as the phase holds.
void ExpectDistinctPhaseVoxels(const F3DTModel<unsigned char>& I, const FDTModel<int>& Index,
                               int expected_count) {
  // A failed ASSERT returns from this helper only; the calling test goes on with its next case.
  ASSERT_EQ(Index.W, expected_count);
  std::set<int> seen;
  for (int i = 0; i < Index.W; ++i) {
    ASSERT_GE(Index[i], 0);
    ASSERT_LT(static_cast<std::size_t>(Index[i]), I.Size());
    EXPECT_NE(I[Index[i]], 0) << "point " << i << " at " << Index[i] << " is not phase";
    EXPECT_TRUE(seen.insert(Index[i]).second) << "point " << i << " repeats " << Index[i];
  }
}

TEST(OneDSampling, NoPointWhenNoneIsAskedOrAvailable) {
  const auto phase = RandomVolume(6, 5, 4, 0.5, 1);
  const auto empty = VolumeWith(6, 5, 4, {});
  const struct {
    const F3DTModel<unsigned char>* I;
    int nber;
  } cases[] = {{&phase, 0}, {&phase, -1}, {&phase, INT_MIN}, {&empty, 1},
               {&empty, 5}, {&empty, 0},  {&empty, INT_MAX}};
  for (const auto& c : cases) {
    FDTModel<int> Index(3);  // former contents must go
    OneDSampling(*c.I, Index, c.nber, 1u);
    EXPECT_EQ(Index.W, 0) << "nber " << c.nber;
  }
}

TEST(OneDSampling, AskingForTheWholePhaseTakesEachVoxelOnce) {
  const auto I = RandomVolume(9, 7, 5, 0.4, 2);
  const auto phase = PhaseIndices(I);
  const int C = static_cast<int>(phase.size());
  for (int nber : {C, C + 1, 10 * C, INT_MAX}) {
    FDTModel<int> Index;
    OneDSampling(I, Index, nber, 2u);
    auto taken = ToVector(Index);
    // The draw comes in random order while PhaseIndices is increasing, so sorting makes them
    // comparable; equality then rules out both a missing voxel and a repeated one.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, phase) << "nber " << nber;
  }
}

// A 20^3 volume at fill 0.3 holds about 2400 phase voxels; these counts reach each selection.
constexpr int kSide = 20;
const struct {
  int nber;
  RankSelection selection;
} kSelectionCases[] = {
    {1, RankSelection::kSparse},
    {10, RankSelection::kSparse},
    {60, RankSelection::kSparse},
    {200, RankSelection::kFloyd},
    {1100, RankSelection::kFloyd},
    {1500, RankSelection::kFloydComplement},
    {2300, RankSelection::kFloydComplement},
    {100000, RankSelection::kEvery},
};

TEST(OneDSampling, DistinctPhaseVoxelsWithEverySelection) {
  const auto I = RandomVolume(kSide, kSide, kSide, 0.3, 3);
  const int C = static_cast<int>(PhaseIndices(I).size());
  for (const auto& c : kSelectionCases) {
    // Ties each count to its selection for the C this volume really has. If the volume or the
    // thresholds change, the test stops here instead of quietly covering another path.
    ASSERT_EQ(ChooseRankSelection(C, c.nber), c.selection) << "nber " << c.nber << " C " << C;
    FDTModel<int> Index;
    OneDSampling(I, Index, c.nber, 3u);
    ExpectDistinctPhaseVoxels(I, Index, std::min(c.nber, C));
  }
}

TEST(OneDSampling, MatchesPlainListsOnRandomVolumes) {
  const struct {
    int W, H, Z;
    double fill;
  } shapes[] = {
      {kSide, kSide, kSide, 0.3}, {7, 300, 2, 0.05}, {1, 1, 5000, 0.6}, {64, 64, 1, 0.99}};
  std::uint32_t seed = 70;
  for (const auto& s : shapes) {
    const auto I = RandomVolume(s.W, s.H, s.Z, s.fill, ++seed);
    const int C = static_cast<int>(PhaseIndices(I).size());
    // C / 40 up to C / 31 and C / 2 with C / 2 + 1 are close neighbours, to catch a switch of
    // selection between them. C - 1 leaves out a single voxel.
    for (int nber : {1, 3, C / 40, C / 32, C / 31, C / 5, C / 2, C / 2 + 1, C - 1, C}) {
      FDTModel<int> Index;
      OneDSampling(I, Index, nber, seed);
      // Compares order as well as membership, so the sampler must make the same draws, with the
      // same bounds, in the same sequence as the reference. The reference calls
      // ChooseRankSelection too, so both follow the same path.
      EXPECT_EQ(ToVector(Index), reference::OneDSampling(I, nber, seed))
          << s.W << "x" << s.H << "x" << s.Z << " nber " << nber << " ("
          << Name(ChooseRankSelection(C, nber)) << ")";
    }
  }
}

TEST(OneDSampling, SeedFixesThePoints) {
  const auto I = RandomVolume(kSide, kSide, kSide, 0.3, 4);
  for (const auto& c : kSelectionCases) {
    FDTModel<int> a, b, other;
    OneDSampling(I, a, c.nber, 21u);
    OneDSampling(I, b, c.nber, 21u);
    OneDSampling(I, other, c.nber, 22u);
    EXPECT_EQ(ToVector(a), ToVector(b)) << Name(c.selection) << " nber " << c.nber;
    // Even a draw of every voxel differs in its order.
    EXPECT_NE(ToVector(a), ToVector(other)) << Name(c.selection) << " nber " << c.nber;
  }
}

// Over a fixed list of seeds, on a phase of 40 voxels: every voxel is drawn, and is drawn first,
// at least once; inclusion counts pass a chi-square bound far above its expected value.
TEST(OneDSampling, RoughlyUniformWithEverySelection) {
  const auto I = RandomVolume(6, 6, 3, 0.4, 5);
  auto phase = PhaseIndices(I);
  // Keeps the 40 lowest indices of about 43 expected (108 voxels at fill 0.4). The volume must
  // hold at least 40, since resize would pad a shorter list with index 0.
  phase.resize(40);
  const auto J = VolumeWith(6, 6, 3, phase);
  const struct {
    int nber;
    RankSelection selection;
  } cases[] = {{1, RankSelection::kSparse},
               {10, RankSelection::kFloyd},
               {30, RankSelection::kFloydComplement},
               {40, RankSelection::kEvery}};
  constexpr int kRuns = 2000;
  for (const auto& c : cases) {
    ASSERT_EQ(ChooseRankSelection(40, c.nber), c.selection);
    std::vector<int> taken(J.Size(), 0), first(J.Size(), 0);
    for (std::uint32_t seed = 0; seed < kRuns; ++seed) {
      FDTModel<int> Index;
      OneDSampling(J, Index, c.nber, seed);
      ASSERT_EQ(Index.W, c.nber);
      for (int i = 0; i < Index.W; ++i)
        ++taken[Index[i]];
      // Tests the final shuffle: with nber 40 every voxel is taken in each run, and without a
      // shuffle the same one would always come first. Each voxel should lead about 2000 / 40 = 50
      // times.
      ++first[Index[0]];
    }
    // For nber 10 this is 2000 * 10 / 40 = 500 draws per voxel. For nber 40 it is 2000, which each
    // count equals exactly, so chi2 is 0.
    const double expected = double(kRuns) * c.nber / 40.0;
    double chi2 = 0.0;
    for (int v : phase) {
      EXPECT_GT(taken[v], 0) << Name(c.selection) << ": voxel " << v << " never drawn";
      EXPECT_GT(first[v], 0) << Name(c.selection) << ": voxel " << v << " never first";
      chi2 += (taken[v] - expected) * (taken[v] - expected) / expected;
    }
    // 39 degrees of freedom: mean 39, deviation 9 (less without replacement); 150 is 12 of them.
    EXPECT_LT(chi2, 150.0) << Name(c.selection);
  }
}

}  // namespace
}  // namespace tort
