// check_hwmon_temps: every hwmon temperature channel checked against its
// limits, as a plugin for the engines of the Nagios family.

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "check_options.h"
#include "hwmon.h"
#include "output.h"

#ifndef HWMON_TEMPS_VERSION
#define HWMON_TEMPS_VERSION "unknown"
#endif

namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;

// Writes the plugin's output; a failed write is said on standard error,
// the one case where the engine cannot get the output itself.
[[noreturn]] void finish(std::string_view text, int status) {
  if (const Error written = WriteAll(kStdout, text)) {
    WriteMessage(kStderr, "write error: " + written.message + "\n");
    ExitProcess(static_cast<int>(CheckState::kUnknown));
  }
  ExitProcess(status);
}

[[noreturn]] void finish(const CheckOutput& output) {
  finish(output.text, static_cast<int>(output.state));
}

[[noreturn]] void run(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  const CheckCommandLine line = ParseCheckArguments(args);
  switch (line.action) {
    case CheckAction::kHelp: finish(CheckHelp(HWMON_TEMPS_VERSION), 0);
    case CheckAction::kVersion:
      finish(std::string("check_hwmon_temps ") + HWMON_TEMPS_VERSION + "\n", 0);
    case CheckAction::kBadUsage:
      finish(UnknownOutput(line.message + " (see check_hwmon_temps --help)"));
    case CheckAction::kCheck: break;
  }

  ArmTimeout(line.timeout);
  const ScanResult sensors = GetSensorTempratures(line.settings.path);
  if (sensors.error) finish(UnknownOutput("scan failed: " + sensors.error.message));
  finish(CheckReport(sensors.report, line.settings));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The output is written whole or not at all, so nothing has reached
    // the engine yet.
    finish("HWMON_TEMPS UNKNOWN - out of memory\n", static_cast<int>(CheckState::kUnknown));
  }
}
