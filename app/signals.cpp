// Signal dispositions of the programs.
#include "app/signals.h"

#include <signal.h>

#include "output/signal_cleanup.h"

namespace tort {

namespace {

// SA_RESETHAND has restored the default action; the raised signal is delivered once the handler
// returns and ends the process as if no handler had been there.
void RemoveFilesThenEnd(int signo) {
  RemoveRegisteredFiles();
  ::raise(signo);
}

}  // namespace

void InstallRunSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = &RemoveFilesThenEnd;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESETHAND;
    ::sigaction(signo, &handler, nullptr);
  }
}

}  // namespace tort
