// The command line of hwmon-temps-devices: every device's channels as
// JSON or as Prometheus text (doc/hwmon-temps-devices.1.in).
#pragma once

#include <string_view>

// Parses the arguments after argv[0], scans and writes the whole output to
// `outFd`, or the usage text and messages to `errFd`; returns the exit
// status: 0, 1 when the scan or the write fails (nothing reaches `outFd`
// unless the whole output is ready), 2 for bad usage. Running out of
// memory is "out of memory" and status 1. Without --policy the site
// policy is read from `defaultPolicy` where that file exists ("" reads
// none); a policy that cannot be read or parsed is its message and status
// 1, with nothing on `outFd`.
[[nodiscard]] int RunDevicesWith(int argc, char** argv, int outFd, int errFd, std::string_view defaultPolicy);
// RunDevicesWith without a default policy: what the tests run in process.
[[nodiscard]] int RunDevices(int argc, char** argv, int outFd, int errFd);
