// One small utility for the passes over whole volumes before the loop: a range cut into
// consecutive parts, each done on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>

namespace tort {

// Elements a part of a pass over a whole volume takes at least (voxels, or their values): below
// that a thread's start costs more than its part saves.
inline constexpr std::int64_t kPartGrain = std::int64_t(1) << 20;

// Runs work(begin, end, part) over [0, count) cut into at most `threads` consecutive parts of
// at least `grain` elements, part 0 on the calling thread. For passes whose parts write
// disjoint elements or results of their own, so that nothing depends on the number of parts.
// The first exception of a part is rethrown once every part has ended; a thread the system
// refuses leaves its part to the calling thread.
void ForEachPart(std::int64_t count, int threads, std::int64_t grain,
                 const std::function<void(std::int64_t begin, std::int64_t end, int part)>& work);

// The parts ForEachPart cuts [0, count) into, for results kept per part.
int PartCount(std::int64_t count, int threads, std::int64_t grain);

}  // namespace tort
