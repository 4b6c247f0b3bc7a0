// `--check`: what a run of these parameters would do, from the parameters and the inputs'
// headers alone. Nothing is written.
#pragma once

#include "app/exit_code.h"
#include "containers/voxel_size.h"

namespace tort {

struct Parameters;

// Prints on the console the input's format and dimensions, how the mode will be decided, the
// starting points asked for, the threads and workers and the memory estimates; on the error
// stream the warning of a sampling that cannot give two points. Returns kRefusedInput (with the
// message the run would end with) for an input refused from its header or a sampling that
// cannot be used, or with `strict` for that warning; kNotEnoughMemory when pre-processing cannot
// fit; kCompleted otherwise. Pre-processing is estimated for voxels of `voxelSize`.
ExitCode CheckRun(const Parameters& p, bool strict = false, const VoxelSize& voxelSize = {});

}  // namespace tort
