// The program's exit codes, shared by the run, `--check` and the MPI program.
#pragma once

namespace tort {

// Exit codes of the program, as a shell sees them.
enum class ExitCode : int {
  kCompleted = 0,         // a complete run
  kRefusedInput = 1,      // an input the measurement cannot use (its message is on the console)
  kOutputFailed = 2,      // the result file or the result image could not be written
  kUnexpected = 3,        // memory exhausted or another unexpected failure
  kNotEnoughMemory = 4,   // the memory limit does not hold the measurement of one point
  kOutputClash = 5,       // an output names the same file as an input or another output
  kUsage = 64,            // an unknown option or a second parameter file; nothing read or written
  kNoParameterFile = -1,  // no parameter file beside the executable (255 in a shell)
};

}  // namespace tort
