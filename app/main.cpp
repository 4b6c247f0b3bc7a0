// Program entry: the allocation thresholds and the signal dispositions, then everything happens
// in the driver.
#include "app/driver.h"
#include "app/process_memory.h"
#include "app/signals.h"

int main(int argc, char** argv) {
  tort::ReturnFreedBlocksToTheSystem();
  tort::InstallRunSignals();
  return static_cast<int>(tort::RunMeasurement(argc, argv));
}
