// The program's spine: one measurement per invocation, from the parameter file to the exit code.
#pragma once

#include <cstdint>

#include "app/exit_code.h"
#include "measurement/loop_helpers.h"

namespace tort {

// Sleeps `milsec` milliseconds of real time (the error pause).
void sleep(std::uint32_t milsec);

// Runs the whole measurement on the arguments of the command line (see ParseCommandLine): the
// parameter file named there, or the one `argv[0]` locates. `-h`/`--help` or `-V`/`--version`
// print the usage or the version and return kCompleted, a usage error returns kUsage, both
// without reading or writing any file. `helpers`, when set, measure points beside this
// process's workers.
ExitCode RunMeasurement(int argc, char** argv, const LoopHelpers* helpers = nullptr);

}  // namespace tort
