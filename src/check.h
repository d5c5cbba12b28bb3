// The check of check_hwmon_temps: the plugin's output (status line, long
// output, performance data) for the channels of a host's devices, each
// named, selected and judged by the policy, fitted to the output limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "channel_state.h"
#include "device.h"

// What the plugin does when no channel is checked.
enum class NoChannels { kUnknown, kOk };

// The output that every path of the Nagios family passes on whole: NRPE 3
// and Nagios 3 cut a plugin's output at 8 KiB (Nagios 4 and Icinga 2 keep
// more; NRPE 2 keeps 1 KiB).
inline constexpr std::size_t kDefaultOutputLimit = 8192;

struct CheckSettings {
  std::string path = "/sys/class/hwmon";
  Thresholds thresholds;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  NoChannels noChannels = NoChannels::kUnknown;
  CheckState suspended = CheckState::kOk;  // the state of a runtime-suspended device's channels
  bool verbose = false;
  std::size_t outputLimit = kDefaultOutputLimit;  // 0: no limit
};

struct [[nodiscard]] CheckOutput {
  CheckState state;
  std::string text;  // the status line and the long output, each line ended by "\n"
};

// The plugin's whole output for the channels of `devices`:
// "HWMON_TEMPS <STATE> - <summary> | <perfdata>\n" where the summary names
// at most three channels that are not OK (the worst first, then by name)
// and how many more there are; the performance data in device order;
// then the long output: every channel with -v, else every channel that is
// not OK when the summary leaves one out. When that exceeds the output
// limit, the summary stays, then come the performance data of channels
// that are not OK (CRITICAL, UNKNOWN, WARNING), their lines, the
// performance data of OK channels, their lines; notes say what is left
// out; names longer
// than an eighth of the limit are shortened, ending in "...". The output
// never exceeds the limit and never ends in a bare "|".
CheckOutput CheckDevices(const std::vector<Device>& devices, const CheckSettings& settings);

// The output for a check that could not be made: "HWMON_TEMPS UNKNOWN - "
// and `message`, one line.
CheckOutput UnknownOutput(std::string_view message);
