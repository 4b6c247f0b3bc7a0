// The MPI program: rank 0 runs the measurement as the plain program does and hands the points of
// its loop out to the other ranks as they become free; the other ranks measure them.
#pragma once

namespace tort {

// MPI_Init_thread to MPI_Finalize; the exit code of the run (rank 0's on every rank that ends
// normally). Started without mpirun it is one rank, the plain program.
int RunMpiProgram(int argc, char** argv);

}  // namespace tort
