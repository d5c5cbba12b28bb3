// The plugin's whole run, RunCheck, in this process and as the built
// program: what its options and its output descriptor make of the run,
// and its time limit against a scan that is really slow. Expectations of
// the check's own texts are drawn from runs of the same build, so they
// hold whatever the check says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "check_command.h"
#include "testutil.h"

namespace {

// RunCheck on `args` (after the program name), its output to `outFd` or,
// when that is -1, to a file that the outcome shows.
Outcome runCheck(const std::vector<std::string>& args, int outFd = -1) {
  std::vector<std::string> argv = {"check_hwmon_temps"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunInProcess(std::move(argv), RunCheck, outFd);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Two chips, three channels: one cool, one over its High, one over its
// Critical.
struct ThreeChannels {
  ThreeChannels() {
    WriteSysfsDevice(tree, 0, {"platform/coretemp.0", "coretemp",
                               {{"temp1", "", "41000", "80000", "", ""}, {"temp2", "", "85000", "80000", "", ""}}});
    WriteSysfsDevice(tree, 1,
                     {"pci0000:00/0000:00:1d.0/nvme/nvme0", "nvme", {{"temp1", "", "38000", "", "84000", ""}}, false});
  }
  std::string base() const { return tree.Path("class/hwmon"); }
  TempTree tree;
};

// Every way of asking for the long output gives the short output's
// status line and then one line per checked channel; without it there is
// the status line alone.
TEST(CheckCommand, VerboseReachesTheOutput) {
  ThreeChannels fixture;
  const std::string base = fixture.base();
  const Outcome plain = runCheck({"-p", base});
  ASSERT_EQ(linesOf(plain.out).size(), 1u) << plain;
  const std::vector<std::vector<std::string>> verboseForms = {
      {"-v", "-p", base}, {"--verbose", "-p", base}, {"-p", base, "--verbose"},
      {"-vp", base},      {"-vp" + base},            {"-p", base, "-vv"},
  };
  for (const std::vector<std::string>& args : verboseForms) {
    const Outcome verbose = runCheck(args);
    const std::vector<std::string> lines = linesOf(verbose.out);
    EXPECT_EQ(verbose.status, plain.status) << DescribeArgs(args);
    EXPECT_EQ(verbose.err, "") << DescribeArgs(args);
    ASSERT_EQ(lines.size(), 4u) << DescribeArgs(args) << "\n" << verbose;
    EXPECT_EQ(lines[0] + "\n", plain.out) << DescribeArgs(args);
  }
}

// A write of the output that fails is said on standard error and gives
// UNKNOWN (3), whatever the check's own state was: the engine must not
// take a state that it never received.
TEST(CheckCommand, FailedWriteOfTheOutputIsUnknown) {
  ThreeChannels fixture;
  const std::string base = fixture.base();
  const std::vector<std::vector<std::string>> cases = {
      {"-p", base, "-w", "100", "-c", "100"},  // OK
      {"-p", base, "-w", "50", "-c", "100"},   // WARNING
      {"-p", base, "-c", "50"},                // CRITICAL
      {"-V"},
      {"--help"},
  };
  for (const std::vector<std::string>& args : cases) {
    const Outcome delivered = runCheck(args);
    ASSERT_NE(delivered.status, 3) << DescribeArgs(args) << "\n" << delivered;
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const Outcome failed = runCheck(args, full);
    ::close(full);
    EXPECT_EQ(failed.status, 3) << DescribeArgs(args) << "; delivered: " << delivered;
    EXPECT_EQ(failed.err, "write error: No space left on device\n") << DescribeArgs(args);
  }
  // The three states are all there.
  EXPECT_EQ(runCheck(cases[0]).status, 0);
  EXPECT_EQ(runCheck(cases[1]).status, 1);
  EXPECT_EQ(runCheck(cases[2]).status, 2);
}

// A scan that takes minutes: 150 devices of 100 channels each, every
// input a link to one sparse file of 64 MiB, which is read whole for each
// channel of each device (a terabyte in all). Each device has a name of its own, so that no
// channel is merged into another and skipped.
struct SlowTree {
  SlowTree() {
    tree.File("devices/platform/slow/big", "");
    const int fd = ::open(tree.Path("devices/platform/slow/big").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 64 << 20) != 0) ADD_FAILURE() << "cannot make the sparse file";
    if (fd >= 0) ::close(fd);
    for (int d = 0; d < 150; ++d) {
      const std::string hwmon = "hwmon" + std::to_string(d);
      const std::string dir = "devices/platform/slow/" + hwmon;
      tree.Symlink("class/hwmon/" + hwmon, "../../" + dir);
      tree.File(dir + "/name", "slow" + std::to_string(d) + "\n");
      for (int c = 1; c <= 100; ++c) tree.Symlink(dir + "/temp" + std::to_string(c) + "_input", "../big");
    }
  }
  std::string base() const { return tree.Path("class/hwmon"); }
  TempTree tree;
};

ProcessResult runCheckProgram(const std::vector<std::string>& args, StdoutKind stdoutKind) {
  ProcessOptions options;
  options.stdoutKind = stdoutKind;
  // Without its time limit the scan would run for minutes; a handler that
  // spins would run for ever.
  options.cpuLimit = 30;
  return RunCheckPlugin(args, options);
}

// The time limit ends the run, whatever the scan is doing, with the
// time-out's UNKNOWN line and status 3.
TEST(CheckCommand, TimeLimitEndsASlowScan) {
  SlowTree fixture;
  const ProcessResult result = runCheckProgram({"-t", "1", "-p", fixture.base()}, StdoutKind::kPipe);
  EXPECT_EQ(result.termSignal, 0) << "ended by a signal, not by its time limit";
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = linesOf(result.out);
  const std::string shown = result.out.substr(0, 200);
  ASSERT_EQ(lines.size(), 1u) << shown;
  EXPECT_EQ(lines[0].rfind("HWMON_TEMPS UNKNOWN - ", 0), 0u) << shown;
  EXPECT_NE(lines[0].find("timed out"), std::string::npos) << shown;
}

// With standard output closed the time-out's line cannot be written: the
// handler gives up at once and still ends with 3.
TEST(CheckCommand, TimeLimitWithStandardOutputClosed) {
  SlowTree fixture;
  const ProcessResult result = runCheckProgram({"-t", "1", "-p", fixture.base()}, StdoutKind::kClosed);
  EXPECT_EQ(result.termSignal, 0) << "ended by a signal: the time-out handler did not end the run";
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "");
}

// The time limit ends with the scan: a reader that takes its time over the
// output (a pipe that stays full for 2.5 s, past a limit of 1 s) gets the
// whole output, one status line, and the check's own status.
TEST(CheckCommand, TimeLimitIsOverOnceTheOutputIsWritten) {
  TempTree tree;
  // Far more than a pipe holds: 20 devices of 60 channels with long labels.
  for (int d = 0; d < 20; ++d) {
    SysfsDevice device{"platform/many." + std::to_string(d), "many" + std::to_string(d), {}};
    for (int c = 1; c <= 60; ++c) {
      device.channels.push_back({"temp" + std::to_string(c), "A rather long label of channel " + std::to_string(c),
                                 "45000", "80000", "", ""});
    }
    WriteSysfsDevice(tree, d, device);
  }
  ProcessOptions options;
  options.firstReadDelayMicros = 2500000;
  options.cpuLimit = 30;
  const ProcessResult result =
      RunCheckPlugin({"-t", "1", "-v", "--output-limit=0", "-p", tree.Path("class/hwmon")}, options);
  const std::string shown = result.out.substr(0, 200) + " ... " +
                            result.out.substr(result.out.size() > 200 ? result.out.size() - 200 : 0);
  ASSERT_GT(result.out.size(), 65536u) << shown;
  EXPECT_EQ(result.termSignal, 0);
  EXPECT_EQ(result.exitStatus, 0) << shown;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind("HWMON_TEMPS OK - ", 0), 0u) << shown;
  EXPECT_EQ(result.out.find("HWMON_TEMPS ", 1), std::string::npos) << "a second status line: " << shown;
  EXPECT_EQ(result.out.find("timed out"), std::string::npos) << shown;
}

}  // namespace
