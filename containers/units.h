// The unit the program states memory in.
#pragma once

#include <cstdint>

namespace tort {

inline constexpr std::int64_t kMiB = std::int64_t(1) << 20;

// Whole MiB, rounded up, so that an estimate is never shown below what it needs.
constexpr std::int64_t MiBRoundedUp(std::int64_t bytes) {
  return (bytes + kMiB - 1) / kMiB;
}

}  // namespace tort
