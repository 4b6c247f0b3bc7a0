// Entry of the MPI program: the signal dispositions, then everything happens in the MPI layer
// and the driver.
#include "app/mpi_run.h"
#include "app/signals.h"

int main(int argc, char** argv) {
  tort::InstallRunSignals();
  return tort::RunMpiProgram(argc, argv);
}
