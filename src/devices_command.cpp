/*
 * Runs the hwmon-temps-devices command: parse turns the arguments into a CommandLine whose action
 * picks help, version, a usage error or a run. A run loads the site policy, scans, applies the
 * policy and renders an explanation, JSON or Prometheus text, which is written with one WriteAll
 * call. RunDevicesWith turns running out of memory anywhere into a message and status 1.
 */
#include "devices_command.h"

#include <new>
#include <string>
#include <string_view>

#include "device_json.h"
#include "devices.h"
#include "output.h"
#include "prometheus_text.h"
#include "site_policy.h"

#ifndef HWMON_TEMPS_VERSION
#define HWMON_TEMPS_VERSION "unknown"
#endif

namespace {

// Written to outFd for --help, and to errFd after the message of every usage error.
constexpr std::string_view kUsage =
    "Usage: hwmon-temps-devices [-p DIR] [-f FORMAT]\n"
    "Every temperature channel of every hwmon device, under the device's identity.\n"
    "\n"
    "  -p, --path=DIR       the base directory (default /sys/class/hwmon); the\n"
    "                       pattern characters * ? [ ] \\ in it count\n"
    "  -f, --format=FORMAT  json (default) or prometheus\n"
    "      --policy=FILE    the site policy (default /etc/hwmon-temps/policy where\n"
    "                       it exists; '' for none)\n"
    "      --explain        what the policy does to each channel, as text\n"
    "  -h, --help           this text\n"
    "  -V, --version        the version\n";

enum class Action { kRun, kHelp, kVersion, kBadUsage };

struct CommandLine {
  Action action = Action::kRun;
  std::string path = "/sys/class/hwmon";
  std::string format = "json";
  std::string policy;
  // Set by any --policy, even an empty one, so that "--policy=" chooses no policy instead of the
  // default file.
  bool policyGiven = false;
  bool explain = false;
  std::string message;  // for kBadUsage
};

// Repeated options keep the last value. -h or -V returns at once, and the format is checked only
// after the loop, so "-f xml -h" still prints help.
CommandLine parse(int argc, char** argv) {
  CommandLine line;
  const auto bad = [&line](std::string message) {
    line.action = Action::kBadUsage;
    line.message = std::move(message);
    return line;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      // The command takes no operands, so anything after "--" is an error.
      if (i + 1 < argc) return bad("unexpected argument: " + std::string(argv[i + 1]));
      break;
    }
    if (arg == "-h" || arg == "--help") {
      line.action = Action::kHelp;
      return line;
    }
    if (arg == "-V" || arg == "--version") {
      line.action = Action::kVersion;
      return line;
    }
    if (arg == "--explain") {
      line.explain = true;
      continue;
    }
    std::string* target = nullptr;
    std::string_view value;
    bool inline_ = false;
    std::string_view option;
    // A short option takes its value attached ("-pDIR") or from the next argument, even one
    // starting with "-".
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' && (arg[1] == 'p' || arg[1] == 'f')) {
      option = arg.substr(0, 2);
      target = arg[1] == 'p' ? &line.path : &line.format;
      if (arg.size() > 2) {
        value = arg.substr(2);
        inline_ = true;
      }
    } else if (arg.substr(0, 7) == "--path=" || arg == "--path") {
      option = "--path";
      target = &line.path;
      // "--path" alone is six bytes, so any longer match is "--path=" and its value, possibly
      // empty, is inline.
      if (arg.size() > 6) {
        value = arg.substr(7);
        inline_ = true;
      }
    } else if (arg.substr(0, 9) == "--format=" || arg == "--format") {
      option = "--format";
      target = &line.format;
      if (arg.size() > 8) {
        value = arg.substr(9);
        inline_ = true;
      }
    } else if (arg.substr(0, 9) == "--policy=" || arg == "--policy") {
      option = "--policy";
      target = &line.policy;
      line.policyGiven = true;
      if (arg.size() > 8) {
        value = arg.substr(9);
        inline_ = true;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return bad("unknown option: " + std::string(arg));
    } else {
      return bad("unexpected argument: " + std::string(arg));
    }
    if (!inline_) {
      // An option last on the line, such as a final "-f", fails with "option -f needs a value".
      if (i + 1 >= argc) return bad("option " + std::string(option) + " needs a value");
      value = argv[++i];
    }
    target->assign(value);
  }
  if (line.format != "json" && line.format != "prometheus") {
    return bad("unknown format: " + line.format + " (json or prometheus)");
  }
  return line;
}

int run(int argc, char** argv, int outFd, int errFd, std::string_view defaultPolicy) {
  const CommandLine line = parse(argc, argv);
  switch (line.action) {
    case Action::kHelp:
      if (const Error written = WriteAll(outFd, kUsage)) {
        WriteMessage(errFd, "write error: " + written.message + "\n");
        return 1;
      }
      return 0;
    case Action::kVersion: {
      if (const Error written = WriteAll(outFd, std::string("hwmon-temps-devices ") + HWMON_TEMPS_VERSION + "\n")) {
        WriteMessage(errFd, "write error: " + written.message + "\n");
        return 1;
      }
      return 0;
    }
    case Action::kBadUsage:
      WriteMessage(errFd, "hwmon-temps-devices: " + line.message + "\n");
      WriteMessage(errFd, kUsage);
      // Bad usage is status 2, distinct from the 1 of a failed scan or write.
      return 2;
    case Action::kRun: break;
  }

  // The policy first: a bad file must fail the run before anything is read.
  const ParsedPolicy policy = LoadPolicy(line.policyGiven ? line.policy : std::string(defaultPolicy),
                                         !line.policyGiven);
  if (policy.error) {
    WriteMessage(errFd, "hwmon-temps-devices: policy " + policy.error.message + "\n");
    return 1;
  }
  // ScanDevices fails whole, so on an error nothing partial is written.
  DeviceScan scan = ScanDevices(line.path);
  if (scan.error) {
    WriteMessage(errFd, scan.error.message + "\n");
    return 1;
  }
  const AppliedPolicy applied = ApplyPolicy(policy.policy, scan.devices);
  // --explain takes precedence over the format, though the format was still validated.
  const std::string text = line.explain              ? ExplainPolicy(scan.devices, applied)
                           : line.format == "json" ? DevicesJson(scan.devices, &applied)
                                                   : PrometheusText(scan.devices, &applied);
  if (const Error written = WriteAll(outFd, text)) {
    // A script must not take a truncated or missing output for success.
    WriteMessage(errFd, "write error: " + written.message + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

// Catches bad_alloc from parsing, loading, scanning and rendering alike, since all of them run
// inside run.
int RunDevicesWith(int argc, char** argv, int outFd, int errFd, std::string_view defaultPolicy) {
  try {
    return run(argc, argv, outFd, errFd, defaultPolicy);
  } catch (const std::bad_alloc&) {
    // Nothing has reached standard output: it is written whole or not at all.
    WriteMessage(errFd, "out of memory\n");
    return 1;
  }
}

// An empty default policy path reads no policy file.
int RunDevices(int argc, char** argv, int outFd, int errFd) { return RunDevicesWith(argc, argv, outFd, errFd, ""); }
