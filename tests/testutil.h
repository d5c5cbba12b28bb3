// Helpers shared by the tests: fixture trees in fresh temporary
// directories, and running the built binary with chosen descriptors.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "scratch_guard.h"

// A fresh temporary directory, removed with everything below it when the
// object goes out of scope. Every step that removes, renames, truncates or
// changes a mode in it goes through scratch_guard.h: a path that resolves
// outside the tree (or to its root) is refused, and the refusal fails the
// test with the path.
struct TempTree {
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Absolute path of `relative` inside the tree ("" gives the root).
  std::string Path(std::string_view relative = "") const;

  // Each creates missing parent directories and aborts the test on failure.
  void File(std::string_view relative, std::string_view content) const;
  void Dir(std::string_view relative) const;
  void Symlink(std::string_view relative, std::string_view target) const;
  void Fifo(std::string_view relative) const;

  // The guarded destructive steps on an absolute path inside the tree;
  // false (and the test failed with the refusal or the error) when not done.
  [[nodiscard]] bool RemoveAll(const std::string& path) const;
  [[nodiscard]] bool Chmod(const std::string& path, mode_t mode) const;
  [[nodiscard]] bool ChmodRoot(mode_t mode) const;  // the root itself, which the tree made
  [[nodiscard]] bool Rename(const std::string& from, const std::string& to) const;

  std::string root;
};

// A device of a tree built as sysfs is: its hwmon directory below
// devices/, its `device` link and the link from class/hwmon.
struct SysfsChannel {
  // "" leaves the file out; an input (or limit) of kDirectoryInput is a
  // directory, kFifoInput a FIFO that nobody writes.
  std::string key, label, input, max, crit, alarm;
};
struct SysfsDevice {
  std::string place;  // below devices/
  std::string chip;
  std::vector<SysfsChannel> channels;
  bool grouped = true;  // the hwmon directory sits in place/hwmon/, else in place
};
inline const std::string kDirectoryInput = "<dir>";
inline const std::string kFifoInput = "<fifo>";

// Writes `device` into `tree` as hwmon`number`, as the kernel lays it out.
void WriteSysfsDevice(const TempTree& tree, int number, const SysfsDevice& device);

// Writes hwmon0, an nct6779 below devices/platform/nct6775.656, whose temp1
// has every attribute of the kernel's table with a value (flags 1, the
// temperatures 2000, 3000, ... in table order) and whose temp2 has every
// attribute as "n/a".
void WriteEveryAttributeDevice(const TempTree& tree);

struct ScanResult;

// The scan's report as its document, for readable expectations; a scan or
// encoding error fails the test. Reports holding values that JSON cannot
// carry are checked field by field instead.
std::string DocumentOf(const ScanResult& scan);

// DocumentOf the scan of `basepath`.
std::string ScanDocument(const std::string& basepath);

// Reads a file whole for a test's expectation ("" when it cannot be read).
std::string ReadFileForTest(const std::string& path);

// The result of running a child process to its end.
struct ProcessResult {
  std::string out;
  std::string err;
  int exitStatus = -1;  // the status when it exited, else -1
  int termSignal = 0;   // the signal that ended it, else 0
};

// How the child's standard output is set up.
enum class StdoutKind {
  kPipe,            // a pipe read to its end by the test
  kClosedPipe,      // a pipe whose reading end is closed before the start
  kDevFull,         // /dev/full
  kClosed,          // descriptor 1 closed
  kNonBlockingPipe, // a pipe in non-blocking mode, read slowly
};

struct ProcessOptions {
  std::string program;            // the file to execute
  std::vector<std::string> argv;  // argv[0] included; may be empty
  StdoutKind stdoutKind = StdoutKind::kPipe;
  bool ignoreSigpipe = false;     // start the child with SIGPIPE ignored
  bool blockSigpipe = false;      // start the child with SIGPIPE blocked
  bool closeStderrReader = false; // stderr a pipe whose reader is closed
  std::string workingDirectory;   // "" keeps the test's own
  int slowReadDelayMicros = 0;    // pause between reads of stdout
  int firstReadDelayMicros = 0;   // pause before the first read of either pipe
  bool closeStdin = false;        // descriptor 0 closed instead of /dev/null
  // Limits set in the child before it starts; 0 leaves the test's own.
  unsigned long descriptorLimit = 0;     // RLIMIT_NOFILE
  unsigned long addressSpaceLimit = 0;   // RLIMIT_AS, in bytes
  // RLIMIT_CPU, in seconds: a watchdog that ends a program which runs
  // away (SIGXCPU, then SIGKILL) instead of hanging the test.
  unsigned long cpuLimit = 0;
  std::vector<std::string> environment;  // "NAME=value" each; none by default
};

ProcessResult RunProcess(const ProcessOptions& options);

// True in a cross build, whose tests and the programs that they start run
// under qemu-user; RunProcess starts every program through it.
bool RunsUnderEmulator();

// A captured tree of the fixtures beside the repository, unpacked into a
// test's tree: `root` is where it was unpacked, or `skipReason` says why
// this build cannot have it (a clone without the fixtures, an emulator that
// cannot run the host's tar). A tar that fails is a test failure.
struct CapturedTree {
  std::string root;
  std::string skipReason;
};
CapturedTree UnpackCapturedTree(const std::string& archiveName, const TempTree& tree);

// True in a build under AddressSanitizer, whose runtime needs descriptors
// and address space of its own under the limits that a test sets.
bool RunsUnderSanitizer();

// An unlinked file in the temporary directory, open for reading and
// writing, for capturing a stream.
int AnonymousFile();

// Everything written to `fd` (an AnonymousFile) from its start; closes it.
std::string ContentOf(int fd);

// Runs the built hwmon-temps with the given arguments (argv[0] "hwmon-temps").
// The child starts with descriptors 0, 1 and 2 only.
ProcessResult RunTool(const std::vector<std::string>& args);

// RunTool with the other settings of `options` (program and argv are set).
ProcessResult RunTool(const std::vector<std::string>& args, ProcessOptions options);

// The same for the built check_hwmon_temps and hwmon-temps-devices.
ProcessResult RunCheckPlugin(const std::vector<std::string>& args, ProcessOptions options = {});
ProcessResult RunDevicesProgram(const std::vector<std::string>& args, ProcessOptions options = {});

// The arguments as "args: [a] [b]", for naming a failing case.
std::string DescribeArgs(const std::vector<std::string>& args);

// Runs the function that the tool's main calls, in this process, with
// `argv` as the argument vector (argc its size, 0 included) and standard
// output and error captured; exitStatus is what it returned. hwmon_path is
// set to `hwmonPath` first, as a fresh process would find it.
ProcessResult RunCommandInProcess(const std::vector<std::string>& argv,
                                  const std::string& hwmonPath = "/sys/class/hwmon");

// What the function that a program's main calls gave, run in this process.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

bool operator==(const Outcome& a, const Outcome& b);
std::ostream& operator<<(std::ostream& os, const Outcome& o);

// Runs `run` (int(int argc, char** argv, int outFd, int errFd), as a main
// calls it) on `argv`, argv[0] included, with standard output and error
// captured; with `outFd` >= 0 the output goes there instead and `out` is "".
// Nothing allocates or opens while `run` runs, for the fault loops.
template <typename Run>
Outcome RunInProcess(std::vector<std::string> argv, const Run& run, int outFd = -1) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const int out = outFd >= 0 ? outFd : AnonymousFile();
  const int err = AnonymousFile();
  const int status = run(static_cast<int>(argv.size()), args.data(), out, err);
  return {status, outFd >= 0 ? std::string() : ContentOf(out), ContentOf(err)};
}
