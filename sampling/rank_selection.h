// How `OneDSampling` chooses which of the C phase voxels (by rank, in increasing linear order) it
// takes; shared with the test oracle so both consume the engine identically.
#pragma once

#include <cstdint>

namespace tort {

enum class RankSelection {
  kEvery,            // k >= C: every rank, no draw
  kSparse,           // C > 32 k: k ranks drawn with repetition until distinct, kept in `Index`
  kFloyd,            // k <= C / 2: Floyd's algorithm over a bitmap of C bits
  kFloydComplement,  // k > C / 2: Floyd chooses the C - k ranks left out
};

// The sparse threshold keeps the bitmap (C / 8 bytes) no larger than `Index` (4 k bytes), and
// makes repeated draws rare (at most 1 in 64).
inline RankSelection ChooseRankSelection(std::int64_t phase_count, std::int64_t wanted) {
  if (wanted >= phase_count) return RankSelection::kEvery;
  if (phase_count > 32 * wanted) return RankSelection::kSparse;
  if (2 * wanted <= phase_count) return RankSelection::kFloyd;
  return RankSelection::kFloydComplement;
}

}  // namespace tort
