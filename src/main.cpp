// hwmon-temps: every hwmon temperature channel as one JSON document.

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "hwmon.h"
#include "options.h"
#include "output.h"
#include "report.h"

// The base directory handed to the scan; set by the option "path".
std::string hwmon_path;

namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;

OptionSet commandLine;

// Registration of the tool's one option: the default is whatever
// hwmon_path holds at this moment.
[[maybe_unused]] const bool pathRegistered = [] {
  hwmon_path = "/sys/class/hwmon";
  DefineStringOption(commandLine, "path", &hwmon_path,
                     "Path where libsensor stores it's information");
  return true;
}();

[[noreturn]] void printUsageAndExit(std::string_view programName, int status) {
  WriteMessage(kStderr, UsageHeading(programName));
  WriteMessage(kStderr, UsageOptions(commandLine));
  ExitProcess(status);
}

[[noreturn]] void failWith(const Error& error) {
  WriteMessage(kStderr, error.message + "\n");
  ExitProcess(1);
}

[[noreturn]] void run(int argc, char** argv) {
  // Started with no argument vector at all, the tool has no name to show
  // and nothing to parse.
  const std::string_view programName = argc > 0 ? argv[0] : "";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  const ParseResult parsed = ParseArguments(commandLine, args);
  if (parsed.outcome == ParseOutcome::kHelp) printUsageAndExit(programName, 0);
  if (parsed.outcome == ParseOutcome::kBadArgument) {
    WriteMessage(kStderr, parsed.message + "\n");
    printUsageAndExit(programName, 2);
  }

  const ScanResult sensors = GetSensorTempratures(hwmon_path);
  if (sensors.error) failWith(sensors.error);

  const EncodedReport data = EncodeReport(sensors.report);
  if (data.error) failWith(data.error);

  if (const Error written = WriteAll(kStdout, data.data)) {
    // A monitoring script must not take a truncated or missing document
    // for success.
    WriteMessage(kStderr, "write error: " + written.message + "\n");
    ExitProcess(1);
  }
  ExitProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Nothing has reached standard output: the document is written whole
    // or not at all.
    WriteMessage(kStderr, "out of memory\n");
    ExitProcess(1);
  }
}
