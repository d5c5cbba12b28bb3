/*
 * Test helpers that build fixture trees in scratch directories, write sysfs-shaped hwmon devices
 * into them, turn scans into encoded documents, and run the built programs either as child
 * processes or in this process. Every destructive step on a tree goes through the scratch guard,
 * and any refusal it returns fails the test. RunProcess forks, sets up the child's descriptors,
 * signals and limits, and execs, wrapping the command in kEmulator when that is non-empty. The
 * parent then drains both pipes with poll before waitpid, so a child that fills a pipe cannot
 * stall the test. In-process runs capture their streams in unlinked temporary files that ContentOf
 * reads back.
 */
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "command.h"
#include "device.h"
#include "hwmon.h"
#include "report.h"
#include "testemulator.h"

namespace {

// The emulator's command, ended by a null pointer; only the null pointer in
// a native build.
constexpr const char* kEmulator[] = {HWMON_TEMPS_EMULATOR_ARGS nullptr};

// Errors are ignored here on purpose: the open, mkfifo or symlink that follows fails instead, and
// that step reports the path.
void makeParents(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
}

}  // namespace

// The root lives under TMPDIR when it is set and non-empty, else under /tmp. A failure is recorded
// and the process aborted, because no later path in the tree would be usable.
TempTree::TempTree() {
  const char* tmp = std::getenv("TMPDIR");
  const ScratchMade made = MakeScratchRoot(std::string(tmp && *tmp ? tmp : "/tmp") + "/hwmon-temps-test-XXXXXX");
  if (!made.error.empty()) {
    ADD_FAILURE() << made.error;
    std::abort();
  }
  root = made.root;
}

// A refused or failed removal is reported as a test failure, and ForgetScratchRoot is called with
// the root either way.
TempTree::~TempTree() {
  const std::string removed = ScratchRemoveTree(root);
  if (!removed.empty()) ADD_FAILURE() << "SCRATCH GUARD: " << removed;
  ForgetScratchRoot(root);
}

namespace {

// An empty outcome means the guarded step was done; anything else is the refusal or error text.
bool guarded(const std::string& outcome) {
  if (outcome.empty()) return true;
  ADD_FAILURE() << "SCRATCH GUARD: " << outcome;
  return false;
}

}  // namespace

bool TempTree::RemoveAll(const std::string& path) const { return guarded(ScratchRemoveAll(root, path)); }

bool TempTree::Chmod(const std::string& path, mode_t mode) const { return guarded(ScratchChmod(root, path, mode)); }

// This passes the root as both the tree and the path, with the extra true flag that none of the
// other guarded calls pass.
bool TempTree::ChmodRoot(mode_t mode) const { return guarded(ScratchChmod(root, root, mode, true)); }

bool TempTree::Rename(const std::string& from, const std::string& to) const {
  return guarded(ScratchRename(root, from, to));
}

// Plain concatenation with no normalisation: Path("a/b") gives root + "/a/b", and any ".." parts
// are kept as written.
std::string TempTree::Path(std::string_view relative) const {
  if (relative.empty()) return root;
  return root + "/" + std::string(relative);
}

// ASSERT_* only returns from this helper, so a caller's test goes on unless it checks for a fatal
// failure itself.
void TempTree::File(std::string_view relative, std::string_view content) const {
  const std::string path = Path(relative);
  // The open truncates whatever the path leads to, through any link.
  const std::string refusal = ScratchRefusal(root, path, ScratchReach::kTarget);
  ASSERT_EQ(refusal, "") << "SCRATCH GUARD: refused: " << refusal;
  makeParents(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  std::size_t done = 0;
  // The loop handles short writes; a write that returns 0 or -1 fails the assertion.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    ASSERT_GT(n, 0) << path << ": " << std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void TempTree::Dir(std::string_view relative) const {
  std::error_code ec;
  // A directory that already exists leaves ec clear, so calling Dir twice is not an error.
  std::filesystem::create_directories(Path(relative), ec);
  ASSERT_FALSE(ec) << Path(relative) << ": " << ec.message();
}

void TempTree::Symlink(std::string_view relative, std::string_view target) const {
  const std::string path = Path(relative);
  makeParents(path);
  // The target is stored as given, relative to the link's directory, and is not checked by the
  // guard; an existing path at `relative` makes symlink fail.
  ASSERT_EQ(::symlink(std::string(target).c_str(), path.c_str()), 0)
      << path << ": " << std::strerror(errno);
}

void WriteEveryAttributeDevice(const TempTree& tree) {
  const std::string dir = "devices/platform/nct6775.656/hwmon/hwmon0";
  tree.File(dir + "/name", "nct6779\n");
  int value = 1000;
  for (const AttributeKind& kind : kTemperatureAttributes) {
    const std::string suffix(kind.suffix);
    // value is raised before it is used, so the first attribute with a divisor other than 1 gets
    // "2000", the next "3000". Attributes with divisor 1 get "1".
    tree.File(dir + "/temp1_" + suffix, kind.divisor == 1 ? "1\n" : std::to_string(value += 1000) + "\n");
    tree.File(dir + "/temp2_" + suffix, "n/a\n");
  }
  // From .../hwmon/hwmon0, "../.." points back to nct6775.656; the class link climbs from
  // class/hwmon to the root.
  tree.Symlink(dir + "/device", "../..");
  tree.Symlink("class/hwmon/hwmon0", "../../" + dir);
}

void WriteSysfsDevice(const TempTree& tree, int number, const SysfsDevice& device) {
  const auto write = [&tree](const std::string& path, const std::string& content) {
    // Empty content writes nothing. The sentinels must match exactly, so "<dir>" makes a
    // directory, but "<dir> " with a trailing space is written as a file.
    if (content.empty()) return;
    if (content == kDirectoryInput) {
      tree.Dir(path);
    } else if (content == kFifoInput) {
      tree.Fifo(path);
    } else {
      tree.File(path, content + "\n");
    }
  };
  const std::string hwmon = "hwmon" + std::to_string(number);
  // With number 2 and place "a/b": grouped gives devices/a/b/hwmon/hwmon2 with device pointing to
  // "../..", ungrouped gives devices/a/b/hwmon2 with device pointing to "..".
  const std::string dir = "devices/" + device.place + (device.grouped ? "/hwmon/" : "/") + hwmon;
  tree.File(dir + "/name", device.chip + "\n");
  tree.Symlink(dir + "/device", device.grouped ? "../.." : "..");
  for (const SysfsChannel& c : device.channels) {
    if (!c.label.empty()) tree.File(dir + "/" + c.key + "_label", c.label + "\n");
    write(dir + "/" + c.key + "_input", c.input);
    write(dir + "/" + c.key + "_max", c.max);
    write(dir + "/" + c.key + "_crit", c.crit);
    write(dir + "/" + c.key + "_alarm", c.alarm);
  }
  tree.Symlink("class/hwmon/" + hwmon, "../../" + dir);
}

void TempTree::Fifo(std::string_view relative) const {
  const std::string path = Path(relative);
  makeParents(path);
  // Nothing ever opens the other end, so a blocking open for reading waits until a writer appears.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path << ": " << std::strerror(errno);
}

std::string DocumentOf(const ScanResult& scan) {
  // These are EXPECTs, so a failure is recorded but data, possibly empty, is still returned for
  // the comparison.
  EXPECT_FALSE(scan.error) << scan.error.message;
  const EncodedReport encoded = EncodeReport(scan.report);
  EXPECT_FALSE(encoded.error) << encoded.error.message;
  return encoded.data;
}

std::string ScanDocument(const std::string& basepath) {
  return DocumentOf(GetSensorTempratures(basepath));
}

std::string ReadFileForTest(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // An unopenable file gives "", and a read error partway through keeps what was read so far.
  if (fd < 0) return out;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

namespace {

// Reads both pipes to their ends; `outFd` may be -1.
void drain(int outFd, int errFd, int delayMicros, ProcessResult& result) {
  // Only descriptors that are not -1 are polled; the loop ends once each one has reached end of
  // file or an error and has been closed here.
  std::vector<pollfd> fds;
  if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
  if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
  char buffer[4096];
  while (!fds.empty()) {
    // The poll has no timeout. EINTR retries, and any other poll error stops reading.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      const bool isOut = fds[i].fd == outFd;
      // In slow mode each stdout read waits first and takes at most 512 bytes, so the child meets
      // a pipe that is often full.
      if (isOut && delayMicros > 0) ::usleep(static_cast<useconds_t>(delayMicros));
      const ssize_t n = ::read(fds[i].fd, buffer, isOut && delayMicros > 0 ? 512 : sizeof buffer);
      if (n > 0) {
        (isOut ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        ++i;
      } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        ++i;
      } else {
        ::close(fds[i].fd);
        // i is not advanced here, because the erase shifts the next entry into slot i.
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

}  // namespace

ProcessResult RunProcess(const ProcessOptions& options) {
  ProcessResult result;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  // stderr is always a pipe; O_CLOEXEC keeps the original ends out of the executed program, which
  // gets only the dup2 copies.
  if (::pipe2(errPipe, O_CLOEXEC) != 0) std::abort();
  const bool outIsPipe = options.stdoutKind == StdoutKind::kPipe ||
                         options.stdoutKind == StdoutKind::kClosedPipe ||
                         options.stdoutKind == StdoutKind::kNonBlockingPipe;
  if (outIsPipe && ::pipe2(outPipe, O_CLOEXEC) != 0) std::abort();
  // With the read end closed before the fork, the child's writes to stdout meet a pipe with no
  // reader. The -1 makes drain skip it.
  if (options.stdoutKind == StdoutKind::kClosedPipe) {
    ::close(outPipe[0]);
    outPipe[0] = -1;
  }
  if (options.closeStderrReader) {
    ::close(errPipe[0]);
    errPipe[0] = -1;
  }

  // Under an emulator the program becomes its argument, and the argument
  // vector's first element is passed with -0 (qemu-user's option for the
  // target's argv[0]).
  std::string program = options.program;
  std::vector<std::string> args = options.argv;
  if (RunsUnderEmulator()) {
    // kEmulator without its final nullptr. With kEmulator {"E","-x"}, argv {"hwmon-temps","--a"}
    // and program P, args become {"E","-x","-0","hwmon-temps",P,"--a"} and the program run is "E".
    std::vector<std::string> wrapped(std::begin(kEmulator), std::end(kEmulator) - 1);
    if (!args.empty()) {
      wrapped.push_back("-0");
      wrapped.push_back(args.front());
      args.erase(args.begin());
    }
    wrapped.push_back(program);
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    program = wrapped.front();
    args = std::move(wrapped);
  }
  // These pointers point into args and env, which stay alive in the child's copy of memory until
  // execve.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : options.environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // SIGPIPE is set explicitly in both cases, since an ignored disposition would otherwise carry
    // over from the test. SIG_SETMASK replaces the whole mask, so signals blocked in the test are
    // unblocked in the child.
    struct sigaction action {};
    action.sa_handler = options.ignoreSigpipe ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    if (options.blockSigpipe) sigaddset(&set, SIGPIPE);
    ::sigprocmask(SIG_SETMASK, &set, nullptr);
    // Exit codes 126 for chdir, 125 for setrlimit and 127 for execve let a test tell which setup
    // step failed.
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    ::dup2(errPipe[1], 2);
    switch (options.stdoutKind) {
      case StdoutKind::kPipe:
      case StdoutKind::kClosedPipe:
        ::dup2(outPipe[1], 1);
        break;
      case StdoutKind::kNonBlockingPipe:
        ::dup2(outPipe[1], 1);
        ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
        break;
      case StdoutKind::kDevFull: {
        // Every write to /dev/full fails with ENOSPC.
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ::dup2(fd, 1);
        break;
      }
      case StdoutKind::kClosed:
        ::close(1);
        break;
    }
    // With 0 closed, the program's first open returns descriptor 0.
    if (options.closeStdin) {
      ::close(0);
    } else {
      const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::dup2(devNull, 0);
    }
    // Nothing but the standard streams reaches the program, so that a
    // descriptor limit leaves it exactly the room it says.
    ::closefrom(3);
    // 0 keeps the inherited limit. Soft and hard limits are set equal, and a value above the
    // inherited hard limit fails with exit 125.
    const auto limit = [](int resource, unsigned long value) {
      if (value == 0) return;
      const struct rlimit wanted = {value, value};
      if (::setrlimit(resource, &wanted) != 0) _exit(125);
    };
    limit(RLIMIT_NOFILE, options.descriptorLimit);
    limit(RLIMIT_AS, options.addressSpaceLimit);
    limit(RLIMIT_CPU, options.cpuLimit);
    ::execve(program.c_str(), argv.data(), env.data());
    _exit(127);
  }
  // The parent must drop its write ends, or drain would never see end of file after the child
  // exits.
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  ::close(errPipe[1]);
  // A reader that comes late: the child meets a full pipe.
  if (options.firstReadDelayMicros > 0) ::usleep(static_cast<useconds_t>(options.firstReadDelayMicros));
  // Draining before waitpid matters: a child blocked on a full pipe would never exit, and the wait
  // would hang.
  drain(outPipe[0], errPipe[0], options.slowReadDelayMicros, result);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that is signalled keeps exitStatus -1; one that exits keeps termSignal 0.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

// In a native build kEmulator holds only its terminating nullptr.
bool RunsUnderEmulator() { return kEmulator[0] != nullptr; }

ProcessResult RunTool(const std::vector<std::string>& args) { return RunTool(args, {}); }

namespace {

// options is taken by value, so the caller's copy is untouched. argv[0] is the short name, not the
// binary's path.
ProcessResult runProgram(const char* program, const char* name, const std::vector<std::string>& args,
                         ProcessOptions options) {
  options.program = program;
  options.argv = {name};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return RunProcess(options);
}

}  // namespace

ProcessResult RunTool(const std::vector<std::string>& args, ProcessOptions options) {
  return runProgram(HWMON_TEMPS_BINARY, "hwmon-temps", args, std::move(options));
}

ProcessResult RunCheckPlugin(const std::vector<std::string>& args, ProcessOptions options) {
  return runProgram(CHECK_HWMON_TEMPS_BINARY, "check_hwmon_temps", args, std::move(options));
}

ProcessResult RunDevicesProgram(const std::vector<std::string>& args, ProcessOptions options) {
  return runProgram(HWMON_TEMPS_DEVICES_BINARY, "hwmon-temps-devices", args, std::move(options));
}

bool operator==(const Outcome& a, const Outcome& b) {
  return a.status == b.status && a.out == b.out && a.err == b.err;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "status " << o.status << ", stdout [" << o.out << "], stderr [" << o.err << "]";
}

// Brackets make empty and spaced arguments visible: {"-a",""} gives "args: [-a] []".
std::string DescribeArgs(const std::vector<std::string>& args) {
  std::string out = "args:";
  for (const std::string& arg : args) out += " [" + arg + "]";
  return out;
}

// Checks GCC's predefined macro first, then Clang's __has_feature.
bool RunsUnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// The name is unlinked at once, so the file vanishes when its descriptor closes; mkstemp opens it
// for reading and writing.
int AnonymousFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/hwmon-temps-out-XXXXXX";
  const int fd = ::mkstemp(templ.data());
  if (fd < 0) std::abort();
  ::unlink(templ.c_str());
  return fd;
}

// Rewinds first, because the writer left the offset at the end. The descriptor is closed here, so
// each one can be passed only once.
std::string ContentOf(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  ::lseek(fd, 0, SEEK_SET);
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

ProcessResult RunCommandInProcess(const std::vector<std::string>& argv, const std::string& hwmonPath) {
  // hwmon_path is global and keeps this value after the call returns.
  hwmon_path = hwmonPath;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int out = AnonymousFile();
  const int err = AnonymousFile();
  ProcessResult result;
  // argc counts argv[0], and the vector passed ends with a nullptr as a real main's does.
  result.exitStatus = RunCommand(static_cast<int>(argv.size()), args.data(), out, err);
  result.out = ContentOf(out);
  result.err = ContentOf(err);
  return result;
}

// The archive path is relative to HWMON_TEMPS_SOURCE_DIR.
CapturedTree UnpackCapturedTree(const std::string& archiveName, const TempTree& tree) {
  const std::string archive = std::string(HWMON_TEMPS_SOURCE_DIR) + "/../shared/fixtures/" + archiveName;
  // A clone on its own (a user's) has no captured trees beside it; CI's
  // has.
  if (::access(archive.c_str(), R_OK) != 0) return {{}, "no captured trees beside the repository: " + archive};
  // tar is the host's, which the emulator that starts every program here
  // cannot run; host_documents compares a cross build on the captured trees.
  if (RunsUnderEmulator()) return {{}, "the emulator cannot run the host's tar"};
  ProcessOptions tar;
  tar.program = "/bin/tar";
  tar.argv = {"tar", "-xf", archive, "-C", tree.Path()};
  const ProcessResult unpacked = RunProcess(tar);
  if (unpacked.exitStatus != 0) {
    ADD_FAILURE() << "tar -xf " << archive << ": " << unpacked.err;
    // On failure both fields are empty; the recorded failure, not skipReason, marks the case.
    return {};
  }
  // The tree's root is returned, since tar unpacks into it directly.
  return {tree.Path(), {}};
}
