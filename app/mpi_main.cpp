// Entry of the MPI program: the allocation thresholds and the signal dispositions, then
// everything happens in the MPI layer and the driver.
#include "app/mpi_run.h"
#include "app/process_memory.h"
#include "app/signals.h"

int main(int argc, char** argv) {
  tort::ReturnFreedBlocksToTheSystem();
  tort::InstallRunSignals();
  return tort::RunMpiProgram(argc, argv);
}
