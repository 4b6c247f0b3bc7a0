// One unit of erosion: every voxel still held by the erosion distance map loses 1.0, and leaves
// the phase when nothing is left.
#pragma once

#include "containers/image.h"

namespace tort {

// One pass in increasing linear index. Returns the number of voxels whose erosion distance was
// positive when the step began; 0.0 and NaN distances are left alone.
int ErosionStep(F3DTModel<unsigned char>& I, F3DTModel<double>& erosionDistance);

}  // namespace tort
