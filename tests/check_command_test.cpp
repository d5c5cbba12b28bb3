// The plugin's whole run, RunCheck, in this process and as the built
// program: what its options and its output descriptor make of the run,
// and its time limit against a scan that is really slow and on a clock
// that the test controls. Expectations of
// the check's own texts are drawn from runs of the same build, so they
// hold whatever the check says.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "check_command.h"
#include "testutil.h"

// The check's time limit on a clock that a test controls: this binary is
// linked with -Wl,--wrap=alarm (tests/CMakeLists.txt), so that the check's
// alarm() comes here. Unless a test takes the clock it is the system's.
extern "C" unsigned __real_alarm(unsigned seconds);

namespace {

constexpr std::sig_atomic_t kSystemClock = 0;
constexpr std::sig_atomic_t kClockRunsOutAtArming = 1;  // the limit runs out as it is set
constexpr std::sig_atomic_t kClockRunsOutOnSignal = 2;  // the limit runs out at SIGUSR1
volatile std::sig_atomic_t testClock = kSystemClock;
volatile std::sig_atomic_t armedSeconds = 0;  // the limit set on the test's clock, 0 for none

// The limit on the test's clock runs out: SIGALRM, as the system's alarm
// would send it, when a limit is set.
void clockRunsOut(int) {
  if (armedSeconds == 0) return;
  armedSeconds = 0;
  ::raise(SIGALRM);
}

}  // namespace

extern "C" unsigned __wrap_alarm(unsigned seconds) {
  if (testClock == kSystemClock) return __real_alarm(seconds);
  const auto left = static_cast<unsigned>(armedSeconds);
  armedSeconds = static_cast<std::sig_atomic_t>(seconds);
  if (testClock == kClockRunsOutAtArming) clockRunsOut(0);
  return left;
}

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

// A scan that takes minutes: 10,000 hwmon entries that all link to one
// device directory of 100 channels, a million channels to read (every
// attribute is read at most a page, so only their number makes it slow).
struct SlowTree {
  SlowTree() {
    const std::string dir = "devices/platform/slow/hwmon/hwmon0";
    tree.File(dir + "/name", "slow\n");
    for (int c = 1; c <= 100; ++c) tree.File(dir + "/temp" + std::to_string(c) + "_input", "45000\n");
    for (int d = 0; d < 10000; ++d) tree.Symlink("class/hwmon/hwmon" + std::to_string(d), "../../" + dir);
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

// When the time limit runs out, on a clock that the test controls: at
// once as it is set (before the scan), while the output is being written
// (the scan over, the output larger than the pipe, which the test does not
// read until then), or never.
enum class Expiry { kAtArming, kDuringTheWrite, kNever };

// RunCheck in a child of this process with the check's alarm() on the
// test's clock, its output to a pipe read to its end.
ProcessResult runCheckOnTestClock(const std::vector<std::string>& args, Expiry expiry) {
  ProcessResult result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  const int err = AnonymousFile();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    ::close(out[0]);
    testClock = expiry == Expiry::kAtArming ? kClockRunsOutAtArming : kClockRunsOutOnSignal;
    struct sigaction action {};
    action.sa_handler = clockRunsOut;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    std::vector<std::string> argv = {"check_hwmon_temps"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    ::_exit(RunCheck(static_cast<int>(argv.size()), pointers.data(), out[1], err));
  }
  ::close(out[1]);
  int status = 0;
  bool ended = false;
  if (expiry == Expiry::kDuringTheWrite) {
    // A full pipe: the check has begun writing its output and waits for
    // room. No time counts, only that.
    const int capacity = ::fcntl(out[0], F_GETPIPE_SZ);
    int queued = 0;
    while (::ioctl(out[0], FIONREAD, &queued) == 0 && queued < capacity) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      ::usleep(1000);
    }
    EXPECT_FALSE(ended) << "the check ended before it filled the pipe (" << queued << " of " << capacity
                        << " bytes)";
    if (!ended) ::kill(pid, SIGUSR1);
  }
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (!ended) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  result.err = ContentOf(err);
  return result;
}

// The time limit ends with the scan: once the output is being written, a
// limit that runs out changes nothing, however long the reader takes.
// Against it, a limit that runs out before the scan gives the time-out's
// line, in its state, and nothing else.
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
  const std::vector<std::string> args = {"-t", "1", "-v", "--output-limit=0", "-p", tree.Path("class/hwmon")};
  const ProcessResult whole = runCheckOnTestClock(args, Expiry::kNever);
  const auto shown = [](const std::string& out) {
    return out.substr(0, 200) + " ... " + out.substr(out.size() > 200 ? out.size() - 200 : 0);
  };
  ASSERT_EQ(whole.exitStatus, 0) << shown(whole.out);
  ASSERT_GT(whole.out.size(), 65536u) << shown(whole.out);
  EXPECT_EQ(whole.out.rfind("HWMON_TEMPS OK - 1200 channels checked", 0), 0u) << shown(whole.out);
  EXPECT_EQ(whole.out.find("HWMON_TEMPS ", 1), std::string::npos) << "a second status line: " << shown(whole.out);

  const ProcessResult late = runCheckOnTestClock(args, Expiry::kDuringTheWrite);
  EXPECT_EQ(late.termSignal, 0);
  EXPECT_EQ(late.exitStatus, 0) << shown(late.out);
  EXPECT_EQ(late.err, "");
  EXPECT_TRUE(late.out == whole.out) << shown(late.out);

  struct Case {
    std::vector<std::string> limit;
    int status;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {{"-t", "1"}, 3, "HWMON_TEMPS UNKNOWN - timed out after 1 second\n"},
           {{"--timeout=7:critical"}, 2, "HWMON_TEMPS CRITICAL - timed out after 7 seconds\n"}}) {
    std::vector<std::string> early = c.limit;
    early.insert(early.end(), args.begin() + 2, args.end());
    const ProcessResult result = runCheckOnTestClock(early, Expiry::kAtArming);
    EXPECT_EQ(result.termSignal, 0) << DescribeArgs(early);
    EXPECT_EQ(result.exitStatus, c.status) << DescribeArgs(early);
    EXPECT_EQ(result.out, c.out) << DescribeArgs(early);
    EXPECT_EQ(result.err, "") << DescribeArgs(early);
  }
}

// A server of 25 channels as sysfs lays it out: two NVMe drives (the
// second past its Critical, one of its sensors dead), four SATA disks, two
// sockets (a core and a package past Critical, a core dead), two GPUs (a
// junction past Critical) and an ACPI zone whose input is dead.
struct ServerTree {
  ServerTree() {
    const std::string dead = kDirectoryInput;
    int n = 0;
    WriteSysfsDevice(tree, n++, {"pci0000:3a/0000:3a:00.0/0000:3d:00.0/nvme/nvme0", "nvme",
                                 {{"temp1", "Composite", "38850", "81850", "84850", ""},
                                  {"temp2", "Sensor 1", "41850", "", "", ""},
                                  {"temp3", "Sensor 2", "40850", "", "", ""}}});
    WriteSysfsDevice(tree, n++, {"pci0000:3a/0000:3a:01.0/0000:3e:00.0/nvme/nvme1", "nvme",
                                 {{"temp1", "Composite", "95850", "81850", "84850", ""},
                                  {"temp2", "Sensor 1", "44850", "", "", ""},
                                  {"temp3", "Sensor 2", dead, "", "", ""}}});
    for (int port = 1; port <= 4; ++port) {
      const std::string ata = "ata" + std::to_string(port);
      WriteSysfsDevice(tree, n++,
                       {"pci0000:00/0000:00:17.0/" + ata + "/host" + std::to_string(port - 1) + "/target" +
                            std::to_string(port - 1) + ":0:0/" + std::to_string(port - 1) + ":0:0:0",
                        "drivetemp",
                        {{"temp1", "", std::to_string(30000 + 1000 * port), "60000", "70000", ""}}});
    }
    WriteSysfsDevice(tree, n++, {"platform/coretemp.0", "coretemp",
                                 {{"temp1", "Package id 0", "52000", "80000", "100000", "0"},
                                  {"temp2", "Core 0", "105000", "80000", "100000", "1"},
                                  {"temp3", "Core 1", "50000", "80000", "100000", "0"},
                                  {"temp4", "Core 2", "49000", "80000", "100000", "0"}},
                                 false});
    WriteSysfsDevice(tree, n++, {"platform/coretemp.1", "coretemp",
                                 {{"temp1", "Package id 1", "101000", "80000", "100000", "1"},
                                  {"temp2", "Core 0", "55000", "80000", "100000", "0"},
                                  {"temp3", "Core 1", "56000", "80000", "100000", "0"},
                                  {"temp4", "Core 2", dead, "80000", "100000", "0"}},
                                 false});
    for (const std::string gpu : {"0000:17:00.0", "0000:65:00.0"}) {
      const bool hot = gpu == "0000:65:00.0";
      WriteSysfsDevice(tree, n++, {"pci0000:00/0000:00:01.0/" + gpu, "amdgpu",
                                   {{"temp1", "edge", "61000", "", "100000", ""},
                                    {"temp2", "junction", hot ? "111000" : "70000", "", "110000", ""},
                                    {"temp3", "mem", "72000", "", "105000", ""}},
                                   false});
    }
    WriteSysfsDevice(tree, n++, {"LNXSYSTM:00/LNXSYBUS:01/LNXTHERM:00", "acpitz", {{"temp1", "", dead, "", "", ""}}, false});
  }
  std::string base() const { return tree.Path("class/hwmon"); }
  TempTree tree;
};

// At NRPE 2's 1,024 bytes the output keeps the worst: the status line
// names the worst channels, the performance data of every channel that is
// not OK come first, the lines name the others, and the notes say what is
// left out; nothing past the limit, no bare "|".
TEST(CheckCommand, OutputLimitKeepsTheWorst) {
  ServerTree server;
  const Outcome whole = runCheck({"-p", server.base(), "--output-limit=0"});
  EXPECT_EQ(whole.status, 2) << whole;
  EXPECT_EQ(whole.out.find("left out"), std::string::npos) << whole;
  EXPECT_GT(whole.out.size(), 1024u) << whole;

  const Outcome cut = runCheck({"-p", server.base(), "--output-limit=1024"});
  EXPECT_EQ(cut.status, 2) << cut;
  EXPECT_LE(cut.out.size(), 1024u) << cut;
  EXPECT_EQ(cut.out,
            "HWMON_TEMPS CRITICAL - 25 channels checked"
            ", 4 CRITICAL"
            ", 3 UNKNOWN: amdgpu@pci-0000:65:00.0/junction 111 CRITICAL (Critical 110)"
            ", coretemp@platform-coretemp.0/core_0 105 CRITICAL (Critical 100)"
            ", coretemp@platform-coretemp.1/package_id_1 101 CRITICAL (Critical 100) and 4 more (performance data of 18 OK channels left out: output limit 1024 bytes)"
            " |"
            " 'nvme@pci-0000:3e:00.0/composite'=95.85;@81.85:;@84.85:"
            " 'amdgpu@pci-0000:65:00.0/junction'=111;;@110:"
            " 'coretemp@platform-coretemp.0/core_0'=105;@80:;@100:"
            " 'coretemp@platform-coretemp.1/package_id_1'=101;@80:;@100:"
            " 'acpitz/temp1'=U;;"
            " 'nvme@pci-0000:3e:00.0/sensor_2'=U;;"
            " 'coretemp@platform-coretemp.1/core_2'=U;@80:;@100:\n"
            "amdgpu@pci-0000:65:00.0/junction 111 CRITICAL (Critical 110)\n"
            "coretemp@platform-coretemp.0/core_0 105 CRITICAL (Critical 100)\n"
            "coretemp@platform-coretemp.1/package_id_1 101 CRITICAL (Critical 100)\n"
            "nvme@pci-0000:3e:00.0/composite 95.85 CRITICAL (Critical 84.85)\n"
            "(3 lines left out: output limit 1024 bytes)\n");
}

// A label longer than the room left is shortened with a visible mark; a
// message that cannot be shortened otherwise is cut with the mark too.
TEST(CheckCommand, OutputLimitIsACap) {
  TempTree tree;
  const std::string longLabel(4000, 'x');
  for (int i = 0; i < 4; ++i) {
    WriteSysfsDevice(tree, i, {"platform/coretemp." + std::to_string(i), "coretemp",
                               {{"temp1", longLabel, "101000", "80000", "100000", ""}}, false});
  }
  for (const std::string limit : {"1024", "8192"}) {
    const Outcome cut = runCheck({"-p", tree.Path("class/hwmon"), "--output-limit=" + limit, "-v"});
    EXPECT_EQ(cut.status, 2) << cut;
    EXPECT_LE(cut.out.size(), std::stoul(limit)) << cut;
    EXPECT_NE(cut.out.find("x...'="), std::string::npos) << cut;
    const std::string first = cut.out.substr(0, cut.out.find('\n'));
    EXPECT_NE(first.back(), '|') << cut;
  }
  const Outcome missing = runCheck({"-p", "/" + std::string(2000, 'n'), "--output-limit=1024"});
  EXPECT_EQ(missing.status, 3) << missing;
  EXPECT_EQ(missing.out.size(), 1024u) << missing;
  EXPECT_EQ(missing.out.substr(0, 41), "HWMON_TEMPS UNKNOWN - no such directory: ") << missing;
  EXPECT_EQ(missing.out.substr(1024 - 6), "nn...\n") << missing;
}

}  // namespace
