// hwmon-temps-devices: every temperature channel of every hwmon device,
// under the device's identity, as JSON or Prometheus text.

#include "devices_command.h"
#include "output.h"
#include "site_policy.h"

int main(int argc, char** argv) { ExitProcess(RunDevicesWith(argc, argv, 1, 2, kDefaultPolicyPath)); }
