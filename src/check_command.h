// One whole run of check_hwmon_temps, from the argument vector to the exit
// status, and the time limit that the run arms.
#pragma once

#include <string_view>

#include "channel_state.h"

// Parses the arguments after argv[0], arms the time limit, scans, checks
// and writes the plugin's output to `outFd`; returns the plugin's status
// (0 to 3). The output is written whole once it is complete, after the
// time limit is disarmed; a failed write is said on `errFd` and gives 3.
// When the time limit runs out first, the process writes its UNKNOWN line
// to `outFd` and ends with 3.
// Without --policy the site policy is read from `defaultPolicy` where that
// file exists ("" reads none); one that cannot be read or parsed is
// UNKNOWN with its message.
[[nodiscard]] int RunCheckWith(int argc, char** argv, int outFd, int errFd, std::string_view defaultPolicy);
// RunCheckWith without a default policy: what the tests run in process.
[[nodiscard]] int RunCheck(int argc, char** argv, int outFd, int errFd);

// Arms the time limit: after `seconds`, the process writes
// "HWMON_TEMPS <STATE> - timed out after N seconds" to `outFd` and ends
// with `state`'s status, whatever it was doing.
void ArmTimeout(unsigned seconds, int outFd, CheckState state = CheckState::kUnknown);

// Disarms the time limit armed by ArmTimeout.
void DisarmTimeout();
