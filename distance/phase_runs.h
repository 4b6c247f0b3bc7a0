// The phase of a box as runs of consecutive phase voxels along x, row by row: the structure that
// maps a voxel of the box to its element of a compact map (one value per phase voxel, in linear
// order), and through which the compact transforms visit the phase.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/image.h"

namespace tort {

struct PhaseRuns {
  int W = 0, H = 0, Z = 0;
  std::vector<int> bounds;  // lo, hi (inclusive) of each run, rows in order, runs by column
  // H * Z + 1 entries each: the index in `bounds` of each row's first run, and of the end; the
  // element of each row's first phase voxel, and the number of phase voxels.
  std::vector<std::int64_t> row_start;
  std::vector<std::int64_t> row_first;

  std::int64_t Rows() const { return std::int64_t(H) * Z; }
  std::int64_t Voxels() const { return row_first.empty() ? 0 : row_first.back(); }
};

// The runs of the non-zero voxels of `domain`, listed in blocks of planes on up to `threads`
// threads; the structure does not depend on the count.
void MakePhaseRuns(const F3DTModel<unsigned char>& domain, PhaseRuns& runs, int threads = 1);

// The bytes the structure holds: 8 per run and 16 per row.
std::int64_t PhaseRunsBytes(const PhaseRuns& runs);

}  // namespace tort
