// Reference values on the preview slices, kept from one radius to the next.
#include "tortuosity/reference_slices.h"

#include <algorithm>

namespace tort {

void ReferenceSlices::Reset(int n, std::size_t budgetBytes) {
  entries_.clear();
  entries_.resize(static_cast<std::size_t>(std::max(n, 0)));
  budget_ = budgetBytes;
  used_ = 0;
}

const double* ReferenceSlices::Find(int i, SlicePlane plane) const {
  const Entry& entry = entries_[static_cast<std::size_t>(i)];
  if (plane.axis < 0 || entry.plane != plane || entry.values.empty()) return nullptr;
  return entry.values.data();
}

void ReferenceSlices::Keep(int i, SlicePlane plane, const F3DTModel<double>& reference_map) {
  std::vector<double> values;
  SliceValues(reference_map, plane, values);
  Keep(i, plane, values);
}

void ReferenceSlices::Keep(int i, SlicePlane plane, const std::vector<double>& values) {
  Entry& entry = entries_[static_cast<std::size_t>(i)];
  // The old values leave the budget before the new ones are tested, so a point's slice can be
  // replaced by one of the same size even when the budget is full.
  used_ -= entry.values.size() * sizeof(double);
  entry.values = std::vector<double>();
  entry.plane = SlicePlane{};
  if (plane.axis < 0) return;
  const std::size_t count = values.size();
  // The entry was emptied above, so a refused slice leaves nothing for this point and Find returns
  // nullptr, not values of an earlier plane.
  if (count == 0 || used_ + count * sizeof(double) > budget_) return;
  entry.values = values;
  entry.plane = plane;
  used_ += count * sizeof(double);
}

void ReferenceSlices::Release() {
  entries_ = std::vector<Entry>();
  used_ = 0;
}

std::size_t DefaultReferenceSliceBudget(std::size_t voxels) {
  // 400 x 400 x 400 voxels (64,000,000) get the floor of 67,108,864 bytes; 500 x 500 x 500 get
  // 125,000,000.
  return std::max<std::size_t>(voxels, std::size_t(64) << 20);
}

}  // namespace tort
