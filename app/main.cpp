// Program entry: the signal dispositions, then everything happens in the driver.
#include "app/driver.h"
#include "app/signals.h"

int main(int argc, char** argv) {
  tort::InstallRunSignals();
  return static_cast<int>(tort::RunMeasurement(argc, argv));
}
