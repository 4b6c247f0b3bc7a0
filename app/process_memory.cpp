// The C library's allocation thresholds of the programs.
#include "app/process_memory.h"

#include <cstdlib>  // defines __GLIBC__ with the C library's version

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tort {

void ReturnFreedBlocksToTheSystem() {
#if defined(__GLIBC__)
  // A fixed threshold also turns off the library's raising of it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace tort
