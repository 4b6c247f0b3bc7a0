// Console lines go through stdio with an explicit flush: a run is watched live and may be killed.
#include "output/console.h"

#include <cstdio>

namespace tort {

void ConsoleLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ErrorStreamLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace tort
