// hwmon-temps-devices: every temperature channel of every hwmon device,
// under the device's identity, as JSON or Prometheus text.

#include "devices_command.h"
#include "output.h"

int main(int argc, char** argv) { ExitProcess(RunDevices(argc, argv, 1, 2)); }
