// The tool's main (with HWMON_TEMPS_PROBE_CHECK the plugin's, with
// HWMON_TEMPS_PROBE_DEVICES hwmon-temps-devices') with the
// counting operator new armed for the whole process, start-up before main
// included: the allocation numbered HWMON_TEMPS_FAIL_ALLOCATION in the
// environment fails. With HWMON_TEMPS_COUNT_ALLOCATIONS set, the counts
// before main and in all are added on standard error after the run.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define HWMON_TEMPS_ARMED_AT_START
#include "counting_new.h"
#include "output.h"

#if HWMON_TEMPS_PROBE_CHECK
#include "check_command.h"
#define HWMON_TEMPS_PROBE_RUN RunCheck
#elif HWMON_TEMPS_PROBE_DEVICES
#include "devices_command.h"
#define HWMON_TEMPS_PROBE_RUN RunDevices
#else
#include "command.h"
#define HWMON_TEMPS_PROBE_RUN RunCommand
#endif

int main(int argc, char** argv) {
  const std::size_t beforeMain = allocationSeam.count;
  const int status = HWMON_TEMPS_PROBE_RUN(argc, argv, 1, 2);
  if (std::getenv("HWMON_TEMPS_COUNT_ALLOCATIONS") != nullptr) {
    char line[96];
    const int n = std::snprintf(line, sizeof line, "allocations: %zu before main, %zu in all\n", beforeMain,
                                allocationSeam.count);
    WriteMessage(2, std::string_view(line, static_cast<std::size_t>(n)));
  }
  ExitProcess(status);
}
