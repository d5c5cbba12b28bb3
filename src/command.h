// The command line of the tool: the option `path`, and one whole run from
// the argument vector to the exit status.
#pragma once

#include <string>

// The base directory handed to the scan; set by the option "path", by
// default "/sys/class/hwmon".
extern std::string hwmon_path;

// Parses the arguments after argv[0] (argc may be 0, with no name at all),
// scans, and writes the document to `outFd` or the usage text and messages
// to `errFd`; returns the exit status. Nothing reaches `outFd` unless the
// whole document is ready. A broken pipe ends the process by SIGPIPE.
[[nodiscard]] int RunCommand(int argc, char** argv, int outFd, int errFd);
