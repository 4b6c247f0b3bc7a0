// The memory plan's view of the reference source.
#include "tortuosity/loop_plan.h"

#include "distance/reference_table.h"

namespace tort {

LoopShape PlannedLoopShape(const F3DTModel<unsigned char>& I, int n, int R, bool maskMode,
                           int iterations) {
  LoopShape shape = LoopShapeOf(I, n, R, maskMode);
  shape.referenceTable =
      !maskMode && ReferenceTableKnownExact(I.GetW(), I.GetH(), I.GetZ(), iterations);
  return shape;
}

}  // namespace tort
