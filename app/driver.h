// The program's spine: one measurement per invocation, from the parameter file to the exit code.
#pragma once

#include <cstdint>

#include "measurement/loop_helpers.h"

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

// Sleeps `milsec` milliseconds of real time (the error pause).
void sleep(std::uint32_t milsec);

// Runs the whole measurement on the arguments of the command line (see ParseCommandLine): the
// parameter file named there, or the one `argv[0]` locates. `-h`/`--help` or `-V`/`--version`
// print the usage or the version and return kCompleted, a usage error returns kUsage, both
// without reading or writing any file. `helpers`, when set, measure points beside this
// process's workers.
ExitCode RunMeasurement(int argc, char** argv, const LoopHelpers* helpers = nullptr);

}  // namespace tort
