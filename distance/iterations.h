// The iteration budget every distance transform of a run takes unless the run sets another.
#pragma once

namespace tort {

// Ten iterations of forward and backward passes: enough for the porous samples the program is
// made for, at a bounded cost per transform.
inline constexpr int kDistanceIterations = 10;

}  // namespace tort
