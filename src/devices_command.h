// The command line of hwmon-temps-devices: every device's channels as
// JSON or as Prometheus text (doc/hwmon-temps-devices.1.in).
#pragma once

// Parses the arguments after argv[0], scans and writes the whole output to
// `outFd`, or the usage text and messages to `errFd`; returns the exit
// status: 0, 1 when the scan or the write fails (nothing reaches `outFd`
// unless the whole output is ready), 2 for bad usage. Running out of
// memory is "out of memory" and status 1.
[[nodiscard]] int RunDevices(int argc, char** argv, int outFd, int errFd);
