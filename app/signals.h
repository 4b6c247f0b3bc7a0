// How the process meets the signals of a run: a file size limit fails the write instead of
// killing the process, and a stop by Ctrl-C, kill or a closed terminal removes the temporary
// files first.
#pragma once

namespace tort {

// SIGXFSZ ignored (an over-limit write then fails with EFBIG and is reported, exit code 2);
// SIGINT, SIGTERM and SIGHUP remove the registered files (see output/signal_cleanup.h) and then
// end the process by the same signal, so a shell still sees 130, 143 or 129. A signal the
// process was started with ignored stays ignored.
void InstallRunSignals();

}  // namespace tort
