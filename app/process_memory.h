// How the programs ask the C library to manage their memory, so that what a run gives back is
// given back to the system and its peak stays within the loop's estimate.
#pragma once

namespace tort {

// Blocks of 1 MiB and more are mapped on their own and unmapped when freed. The C library
// otherwise raises that threshold up to 32 MiB after a large block is freed, and freed blocks
// below it stay resident in the heap: at 256^3 the run then held 50 MB it no longer used.
void ReturnFreedBlocksToTheSystem();

}  // namespace tort
