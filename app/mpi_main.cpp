// Entry of the MPI program: everything happens in the MPI layer and the driver.
#include "app/mpi_run.h"

int main(int argc, char** argv) {
  return tort::RunMpiProgram(argc, argv);
}
