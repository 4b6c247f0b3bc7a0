// Plain implementations the fast sampling code must match bit for bit.
#include "tests/sampling/reference_sampling.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "sampling/random.h"
#include "sampling/rank_selection.h"

namespace tort::reference {

// Computes a centre of mass and two kinds of random sample by plain scans over the volume. Both
// samplers build one engine from the seed and take every random number from it through
// UniformBelow, so the number, order and bounds of the draws are part of the result: one draw more
// or less shifts all that follow. OneDSampling spends its draws on choosing ranks, then on
// shuffling; StratifiedSampling spends one per cell that holds phase.
void CenterOfMass(const F3DTModel<unsigned char>& I, double& x, double& y, double& z) {
  // Also the result for an empty phase, where the division below is skipped.
  x = y = z = 0.0;
  std::int64_t count = 0;
  for (int k = 0; k < I.Z; ++k) {
    for (int j = 0; j < I.H; ++j) {
      for (int i = 0; i < I.W; ++i) {
        if (I(k, j, i) != 0) {
          x += double(i);
          y += double(j);
          z += double(k);
          ++count;
        }
      }
    }
  }
  if (count > 0) {
    x /= double(count);
    y /= double(count);
    z /= double(count);
  }
}

std::vector<int> OneDSampling(const F3DTModel<unsigned char>& I, int nber,
                              std::optional<std::uint32_t> seed) {
  std::vector<int> list;
  for (std::size_t i = 0; i < I.Size(); ++i) {
    if (I[i] != 0) list.push_back(static_cast<int>(i));
  }
  const std::int64_t C = static_cast<std::int64_t>(list.size());
  // Negative counts, INT_MIN included, become 0, and counts above the phase size become C.
  const std::int64_t k = std::min<std::int64_t>(std::max(nber, 0), C);
  if (k == 0) return {};

  SamplingEngine engine = MakeSamplingEngine(seed);
  std::vector<bool> chosen(list.size(), false);
  // Marks count distinct ranks with exactly count draws. If t is already taken, j is used instead,
  // which is free because earlier steps only marked ranks below j. With C = 5 and count = 3, draws
  // 1, 1, 3 for j = 2, 3, 4 mark 1, 3 and 4.
  const auto floyd = [&](std::int64_t count) {
    for (std::int64_t j = C - count; j < C; ++j) {
      const std::int64_t t = static_cast<std::int64_t>(UniformBelow(engine, j + 1));
      chosen[chosen[t] ? j : t] = true;
    }
  };
  switch (ChooseRankSelection(C, k)) {
    case RankSelection::kEvery:
      chosen.assign(list.size(), true);
      break;
    case RankSelection::kSparse: {
      std::set<std::int64_t> ranks;
      while (static_cast<std::int64_t>(ranks.size()) < k) {
        // Fixed before the round, so the set can't outgrow k. For k = 3, draws 7, 2, 7 leave two
        // ranks and the next round draws one more.
        const std::int64_t missing = k - static_cast<std::int64_t>(ranks.size());
        for (std::int64_t d = 0; d < missing; ++d) {
          ranks.insert(static_cast<std::int64_t>(UniformBelow(engine, C)));
        }
      }
      for (std::int64_t r : ranks)
        chosen[r] = true;
      break;
    }
    case RankSelection::kFloyd:
      floyd(k);
      break;
    case RankSelection::kFloydComplement:
      // Draws the ranks to leave out, then flips: 30 of 40 takes 10 draws, not 30.
      floyd(C - k);
      chosen.flip();
      break;
  }
  std::vector<int> points;
  for (std::int64_t r = 0; r < C; ++r) {
    if (chosen[r]) points.push_back(list[r]);
  }
  // Shuffles from the end; the bound i + 1 lets a point stay in place. Relies on points holding
  // exactly k entries.
  for (std::int64_t i = k - 1; i > 0; --i) {
    std::swap(points[i], points[UniformBelow(engine, i + 1)]);
  }
  return points;
}

std::vector<int> StratifiedSampling(const F3DTModel<unsigned char>& I, int nber,
                                    std::optional<std::uint32_t> seed) {
  const int W = I.W, H = I.H, Z = I.Z;
  const int d = (W == 1 || H == 1 || Z == 1) ? 2 : 3;
  int n = 1;
  if (nber > 1) {
    n = 2;
    // Finds the smallest n with n^d >= nber: 28 in 3D gives 4, as 3^3 = 27 falls short.
    while (static_cast<int>(std::pow(double(n), double(d))) < nber)
      ++n;
  }
  // Rounds down, so an axis can hold more than n cells: 10 with n = 4 gives size 2 and 5 cells. An
  // extent below n gives size 1.
  const auto size = [n](int extent) {
    if (extent == 1) return 1;
    const int s = static_cast<int>(double(extent) / double(n));
    return s == 0 ? 1 : s;
  };
  const int sx = size(W), sy = size(H), sz = size(Z);

  SamplingEngine engine = MakeSamplingEngine(seed);
  std::vector<int> points;
  for (int z0 = 0; z0 < Z; z0 += sz) {
    for (int y0 = 0; y0 < H; y0 += sy) {
      for (int x0 = 0; x0 < W; x0 += sx) {
        std::vector<int> cell;
        for (int z = z0; z < std::min(z0 + sz, Z); ++z) {
          for (int y = y0; y < std::min(y0 + sy, H); ++y) {
            for (int x = x0; x < std::min(x0 + sx, W); ++x) {
              const int i = x + W * (y + H * z);
              if (I[i] != 0) cell.push_back(i);
            }
          }
        }
        // An empty cell takes no draw, so it doesn't shift the random numbers of later cells.
        if (!cell.empty()) points.push_back(cell[UniformBelow(engine, cell.size())]);
      }
    }
  }
  return points;
}

}  // namespace tort::reference
