#include "command.h"

#include <new>
#include <string_view>
#include <vector>

#include "hwmon.h"
#include "options.h"
#include "output.h"
#include "report.h"

std::string hwmon_path;

namespace {

OptionSet commandLine;

// Registration of the tool's one option: the default is whatever
// hwmon_path holds at this moment. It runs before main, outside any
// handler, where a std::bad_alloc would end the process by
// std::terminate: running out of memory here is noted instead, and the
// run then ends as every other run out of memory does.
bool registerPath() noexcept {
  try {
    hwmon_path = "/sys/class/hwmon";
    DefineStringOption(commandLine, "path", &hwmon_path,
                       "Path where libsensor stores it's information");
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
const bool pathRegistered = registerPath();

int printUsage(std::string_view programName, int errFd, int status) {
  WriteMessage(errFd, UsageHeading(programName));
  WriteMessage(errFd, UsageOptions(commandLine));
  return status;
}

int failWith(const Error& error, int errFd) {
  WriteMessage(errFd, error.message + "\n");
  return 1;
}

int run(int argc, char** argv, int outFd, int errFd) {
  if (!pathRegistered) throw std::bad_alloc();
  // Started with no argument vector at all, the tool has no name to show
  // and nothing to parse.
  const std::string_view programName = argc > 0 ? argv[0] : "";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  const ParseResult parsed = ParseArguments(commandLine, args);
  if (parsed.outcome == ParseOutcome::kHelp) return printUsage(programName, errFd, 0);
  if (parsed.outcome == ParseOutcome::kBadArgument) {
    WriteMessage(errFd, parsed.message + "\n");
    return printUsage(programName, errFd, 2);
  }

  const ScanResult sensors = GetSensorTempratures(hwmon_path);
  if (sensors.error) return failWith(sensors.error, errFd);

  const EncodedReport data = EncodeReport(sensors.report);
  if (data.error) return failWith(data.error, errFd);

  if (const Error written = WriteAll(outFd, data.data)) {
    // A monitoring script must not take a truncated or missing document
    // for success.
    WriteMessage(errFd, "write error: " + written.message + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int RunCommand(int argc, char** argv, int outFd, int errFd) {
  try {
    return run(argc, argv, outFd, errFd);
  } catch (const std::bad_alloc&) {
    // Nothing has reached standard output: the document is written whole
    // or not at all.
    WriteMessage(errFd, "out of memory\n");
    return 1;
  }
}
