// Other processes that measure points of the loop beside this one's workers (the MPI program).
#pragma once

#include <functional>

namespace tort {

struct ErosionLoopInput;
struct ErosionLoopOptions;
struct MeasureOptions;

struct LoopHelpers {
  // Before the loop, once this process has planned its workers: hands the loop's input to the
  // helpers and connects them through `options.remote`; false (its message on the helpers'
  // side) when one of them cannot take part, which ends the run as a memory that holds no
  // worker does.
  std::function<bool(const ErosionLoopInput&, const MeasureOptions&, ErosionLoopOptions&)> start;
};

}  // namespace tort
