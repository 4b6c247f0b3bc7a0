// A point's reference map never changes with the radius: it is computed from the same voxel in
// the unchanging grid (binary mode) or mask volume (mask mode). After radius 0 the loop needs
// from it only its table row, kept in the reference table, and its values on the preview slice,
// kept here within a memory budget so later radii can skip the reference transform.
#pragma once

#include <cstddef>
#include <vector>

#include "containers/image.h"
#include "tortuosity/preview_slice.h"

namespace tort {

class ReferenceSlices {
 public:
  // Room for n points and at most `budgetBytes` of kept values; forgets everything kept.
  void Reset(int n, std::size_t budgetBytes);
  // The values kept for point i on `plane`, in slice element order; nullptr if there are none.
  const double* Find(int i, SlicePlane plane) const;
  // Keeps the values of `reference_map` on `plane` for point i in place of those kept for it
  // before, unless the budget does not allow them.
  void Keep(int i, SlicePlane plane, const F3DTModel<double>& reference_map);
  // The same with the values on `plane` already taken, in slice element order.
  void Keep(int i, SlicePlane plane, const std::vector<double>& values);
  std::size_t BytesKept() const { return used_; }
  void Release();

 private:
  struct Entry {
    SlicePlane plane;
    std::vector<double> values;
  };
  std::vector<Entry> entries_;
  std::size_t budget_ = 0;
  std::size_t used_ = 0;
};

// The default budget: one byte per voxel, at least 64 MiB (a few percent of what the loop
// holds anyway for one point).
std::size_t DefaultReferenceSliceBudget(std::size_t voxels);

}  // namespace tort
