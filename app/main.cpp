// Program entry: everything happens in the driver.
#include "app/driver.h"

int main(int argc, char** argv) {
  return static_cast<int>(tort::RunMeasurement(argc, argv));
}
