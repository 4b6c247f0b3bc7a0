// The measuring stage: radius after radius, per-point tortuosity maps, coefficients, erosion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "containers/image.h"
#include "output/result_file.h"

namespace tort {

// Everything pre-processing hands to the loop. All volumes share the cropped dimensions.
struct ErosionLoopInput {
  F3DTModel<unsigned char>& I;           // 255 = phase; eroded in place
  F3DTModel<double>& erosionDistance;    // whole numbers >= 0; decremented in place
  const F3DTModel<unsigned char>& mask;  // mask mode only; 1 x 1 x 1 otherwise
  bool maskMode = false;
  int R = 0;                          // largest radius
  const FDTModel<int>& Index;         // starting points, linear indices
  const FDTModel<double>& DistFromC;  // distance of each point from the centre of mass
  bool twoDInput = false;
  std::string parameterFile;  // for the display re-read of Plan3D / Axe3D
  std::string OUTPREV;        // preview slice path
};

// Runs radii 0..R (or until the M-scalar is 0.0), writing console and result-file lines, and
// leaves the mean tortuosity map of radius 0 in `meanMap`.
void ErosionLoop(const ErosionLoopInput& in, ResultFile& result, F3DTModel<double>& meanMap);

// How the loop may trade memory for time; every choice gives the same results to the bit.
struct ErosionLoopOptions {
  // Compute each point's reference map at radius 0 only and keep what later radii read from it
  // (its table row, and its preview-slice values within `referenceSliceBytes`); false runs the
  // reference transform at every point of every radius.
  bool reuseReference = true;
  std::optional<std::size_t> referenceSliceBytes;  // unset: DefaultReferenceSliceBudget
  // Receives every preview slice instead of the OUTPREV file (tests compare all of them).
  std::function<void(const F2DTModel<double>&)> previewSink;
  // When set, receives the number of reference transforms the loop ran.
  std::int64_t* referenceTransforms = nullptr;
};

void ErosionLoop(const ErosionLoopInput& in, ResultFile& result, F3DTModel<double>& meanMap,
                 const ErosionLoopOptions& options);

}  // namespace tort
