// One unit of erosion: every voxel still held by the erosion distance map loses 1, and leaves
// the phase when nothing is left.
#pragma once

#include <cstdint>

#include "containers/image.h"

namespace tort {

// One pass in increasing linear index. Returns the number of voxels whose erosion distance was
// positive when the step began; voxels at 0 are left alone. Instantiated for the two widths the
// erosion distances come in (std::uint8_t while the largest radius is below 255, std::uint16_t
// otherwise): both hold the whole numbers 0 .. R exactly.
template <typename T>
int ErosionStep(F3DTModel<unsigned char>& I, F3DTModel<T>& erosionDistance);

// ErosionStep on a copy: `next` (resized to `before`) gets the phase `before` leaves after the
// step, in parts on up to `threads` threads. The volumes and the count are those of copying
// `before` into `next` and calling ErosionStep on it, for any thread count.
template <typename T>
int ErodedCopy(const F3DTModel<unsigned char>& before, F3DTModel<unsigned char>& next,
               F3DTModel<T>& erosionDistance, int threads);

// The width of the erosion distances of a run whose largest radius is R: one byte per voxel
// while R < 255, two from 255 on; either holds the whole numbers 0 .. R exactly.
inline int ErosionDistanceBytes(int R) {
  return R < 255 ? 1 : 2;
}

// The erosion distance map of a run, in whichever of the two widths it was made: refers to
// exactly one volume.
class ErosionDistances {
 public:
  // Implicit, so that either volume can be handed where the map is expected.
  ErosionDistances(F3DTModel<std::uint8_t>& narrow) : narrow_(&narrow) {}
  ErosionDistances(F3DTModel<std::uint16_t>& wide) : wide_(&wide) {}
  // ErosionStep on the volume referred to.
  int Step(F3DTModel<unsigned char>& I) const {
    return narrow_ != nullptr ? ErosionStep(I, *narrow_) : ErosionStep(I, *wide_);
  }
  // ErodedCopy on the volume referred to.
  int StepInto(const F3DTModel<unsigned char>& before, F3DTModel<unsigned char>& next,
               int threads) const {
    return narrow_ != nullptr ? ErodedCopy(before, next, *narrow_, threads)
                              : ErodedCopy(before, next, *wide_, threads);
  }
  // The volume's elements, for copying it whole.
  const void* Data() const {
    return narrow_ != nullptr ? static_cast<const void*>(narrow_->Data)
                              : static_cast<const void*>(wide_->Data);
  }
  std::int64_t Bytes() const {
    return narrow_ != nullptr ? std::int64_t(narrow_->Size()) : 2 * std::int64_t(wide_->Size());
  }

 private:
  F3DTModel<std::uint8_t>* narrow_ = nullptr;
  F3DTModel<std::uint16_t>* wide_ = nullptr;
};

}  // namespace tort
