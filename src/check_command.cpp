#include "check_command.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "check.h"
#include "check_fit.h"
#include "check_options.h"
#include "devices.h"
#include "file.h"
#include "number.h"
#include "output.h"
#include "pattern.h"
#include "site_policy.h"

#ifndef HWMON_TEMPS_VERSION
#define HWMON_TEMPS_VERSION "unknown"
#endif

namespace {

constexpr int kUnknownStatus = static_cast<int>(CheckState::kUnknown);

// The text of SIGALRM's line, made before the limit is armed: the handler
// may only write it.
char timeoutLine[96];
std::size_t timeoutLineSize = 0;
int timeoutFd = 1;
int timeoutStatus = static_cast<int>(CheckState::kUnknown);

void onTimeout(int) {
  std::size_t done = 0;
  while (done < timeoutLineSize) {
    const ssize_t n = ::write(timeoutFd, timeoutLine + done, timeoutLineSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(timeoutStatus);
}

// Writes the plugin's output; a failed write is said on `errFd`, the one
// case where the engine cannot get the output itself.
int finish(std::string_view text, int status, int outFd, int errFd) {
  if (const Error written = WriteAll(outFd, text)) {
    WriteMessage(errFd, "write error: " + written.message + "\n");
    return kUnknownStatus;
  }
  return status;
}

int finish(const CheckOutput& output, int outFd, int errFd) {
  return finish(output.text, static_cast<int>(output.state), outFd, errFd);
}

// Why `path` (a pattern, as the scan reads it) names no directory; empty
// when one of its matches is a directory.
Error baseDirectoryMissing(const std::string& path) {
  std::string pattern = path;
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  const SearchResult base = HasMeta(pattern) ? SearchPattern(pattern) : SearchResult{{pattern}, {}};
  if (base.error) return Error{"scan failed: " + base.error.message};
  for (const std::string& match : base.matches) {
    const FileStatus status = QueryStatus(match);
    if (status == FileStatus::kOutOfMemory) return Error{"scan failed: " + std::string(std::strerror(ENOMEM))};
    if (status == FileStatus::kDirectory) return {};
  }
  return Error{"no such directory: " + path};
}

int run(int argc, char** argv, int outFd, int errFd, std::string_view defaultPolicy) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  const CheckCommandLine line = ParseCheckArguments(args);
  switch (line.action) {
    case CheckAction::kHelp: return finish(CheckHelp(HWMON_TEMPS_VERSION), 0, outFd, errFd);
    case CheckAction::kVersion:
      return finish(std::string("check_hwmon_temps ") + HWMON_TEMPS_VERSION + "\n", 0, outFd, errFd);
    case CheckAction::kBadUsage: {
      CheckOutput output = UnknownOutput(line.message + " (see check_hwmon_temps --help)");
      CapOutput(output.text, line.settings.outputLimit);
      return finish(output, outFd, errFd);
    }
    case CheckAction::kCheck: break;
  }

  ArmTimeout(line.timeout, outFd, line.timeoutState);
  const ParsedPolicy policy = LoadPolicy(line.policyGiven ? line.policy : std::string(defaultPolicy),
                                         !line.policyGiven);
  if (policy.error) {
    CheckOutput output = UnknownOutput("policy " + policy.error.message);
    CapOutput(output.text, line.settings.outputLimit);
    DisarmTimeout();
    return finish(output, outFd, errFd);
  }
  DeviceScan scan = ScanDevices(line.settings.path);
  const bool scanned = !scan.devices.empty();
  if (!scan.error) (void)ApplyPolicy(policy.policy, scan.devices);
  CheckOutput output = scan.error ? UnknownOutput("scan failed: " + scan.error.message)
                                  : CheckDevices(scan.devices, line.settings);
  if (!scan.error && !scanned) {
    // --no-channels is for a host without sensors, not for a path that
    // names no directory: that is a mistake in the command, whichever
    // state the option asks for.
    if (const Error missing = baseDirectoryMissing(line.settings.path)) output = UnknownOutput(missing.message);
  }
  CapOutput(output.text, line.settings.outputLimit);
  // A slow reader must not get the time-out's line after the output.
  DisarmTimeout();
  return finish(output, outFd, errFd);
}

}  // namespace

int RunCheckWith(int argc, char** argv, int outFd, int errFd, std::string_view defaultPolicy) {
  try {
    return run(argc, argv, outFd, errFd, defaultPolicy);
  } catch (const std::bad_alloc&) {
    DisarmTimeout();
    // The output is written whole or not at all, so nothing has reached
    // the engine yet.
    return finish("HWMON_TEMPS UNKNOWN - out of memory\n", kUnknownStatus, outFd, errFd);
  }
}

int RunCheck(int argc, char** argv, int outFd, int errFd) { return RunCheckWith(argc, argv, outFd, errFd, ""); }

void ArmTimeout(unsigned seconds, int outFd, CheckState state) {
  timeoutFd = outFd;
  timeoutStatus = static_cast<int>(state);
  std::string line(kPluginPrefix);
  line += StateName(state);
  line += " - timed out after ";
  AppendFloat(line, seconds);
  line += seconds == 1 ? " second\n" : " seconds\n";
  if (line.size() > sizeof timeoutLine) line.resize(sizeof timeoutLine);
  line.copy(timeoutLine, line.size());
  timeoutLineSize = line.size();
  struct sigaction action {};
  action.sa_handler = onTimeout;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  ::alarm(seconds);
}

void DisarmTimeout() { ::alarm(0); }
