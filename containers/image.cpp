// Allocation policy of the containers.
#include "containers/image.h"

#include <sys/mman.h>

#include <cstdint>

namespace tort::detail {

void AdviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = 2u << 20;
  if (bytes < 2 * kHugePage) return;
  // Only whole 2 MiB pages inside the buffer can be backed by huge pages.
  const std::uintptr_t begin =
      (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace tort::detail
