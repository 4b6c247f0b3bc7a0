// The loop's shape as the memory plan must see it before the loop starts: whether the shared
// reference table will serve is known then only for the budgets and boxes that were surveyed.
#pragma once

#include "containers/image.h"
#include "tortuosity/erosion_loop.h"

namespace tort {

// LoopShapeOf, with the reference table counted only where it is known in advance to serve the
// per-point transforms of budget `iterations`: binary mode with a budget below the surveyed one
// (Iterations 1 to 7) may fall back on a reference map per point, which then needs its room.
LoopShape PlannedLoopShape(const F3DTModel<unsigned char>& I, int n, int R, bool maskMode,
                           int iterations);

}  // namespace tort
