// Every system call of a scan made to fail in turn, in the manner of
// SQLite's I/O-error and out-of-memory loops: a scan of a small tree is
// run once to count its calls, then once per call index and error.
//
// The seam: this binary is linked with -Wl,--wrap for every name by which
// the core calls the C library's file functions (tests/CMakeLists.txt), so
// the calls of src/file.cpp reach the wrappers below, which count them,
// note the file that each is about and fail the chosen one. Outside a run
// they pass every call through unchanged.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "check_command.h"
#include "command.h"
#include "devices.h"
#include "devices_command.h"
#include "fault_tree.h"
#include "testutil.h"

namespace {

enum class Kind { kOpen, kRead, kClose, kStat, kFstat, kGetdents, kLimit, kReadlink };

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::kOpen: return "open";
    case Kind::kRead: return "read";
    case Kind::kClose: return "close";
    case Kind::kStat: return "stat";
    case Kind::kFstat: return "fstat";
    case Kind::kGetdents: return "getdents64";
    case Kind::kLimit: return "getrlimit";
    case Kind::kReadlink: return "readlink";
  }
  return "?";
}

struct Call {
  Kind kind;
  std::string path;  // relative to the tree's root; "" for getrlimit
  long result = 0;   // what the call returned (bytes for a read or listing)
};

// The state of the seam. While `armed`, every call is logged; the call at
// index `failAt` fails with `error`. EMFILE and ENFILE model a descriptor
// table that fills up at that call: only opens take descriptors, so from
// that call on every open fails with the error until the tool gives a
// descriptor back (any close), and other calls go through.
struct Seam {
  bool armed = false;
  std::string root;  // prefix stripped from logged paths, with its "/"
  std::size_t failAt = SIZE_MAX;
  int error = 0;
  bool tableFull = false;
  std::vector<Call> calls;
  std::map<int, std::string> fdPaths;  // descriptors opened during the run
};
Seam seam;
// While set (and the seam armed), every getrlimit fails with it: no
// directory is kept, and the identity lookup reads each link by its path.
int limitFailure = 0;
// While not 0 (and the seam armed), no read returns more bytes than this,
// as a pipe or a slow file system may give them.
std::size_t readSize = 0;

std::string relative(const std::string& path) {
  if (path.compare(0, seam.root.size(), seam.root) == 0) return path.substr(seam.root.size());
  return path;
}

std::string pathAt(int dirfd, const char* name) {
  if (dirfd == AT_FDCWD || name[0] == '/') return relative(name);
  const auto dir = seam.fdPaths.find(dirfd);
  return (dir == seam.fdPaths.end() ? std::string("?") : dir->second) + "/" + name;
}

std::string pathOf(int fd) {
  const auto it = seam.fdPaths.find(fd);
  return it == seam.fdPaths.end() ? std::string("?") : it->second;
}

// The identity lookup reads the link of a kept descriptor
// (/proc/self/fd/N, logged as the descriptor's path) or of the directory's
// own path.
std::string linkPath(const char* path) {
  const std::string_view fdPrefix = "/proc/self/fd/";
  const std::string_view text = path;
  if (text.substr(0, fdPrefix.size()) == fdPrefix) return pathOf(std::atoi(path + fdPrefix.size()));
  return relative(path);
}

bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// Logs a call; true when it must fail, with errno set.
bool failHere(Kind kind, std::string path) {
  if (!seam.armed) return false;
  const std::size_t index = seam.calls.size();
  seam.calls.push_back({kind, std::move(path)});
  if (index == seam.failAt) {
    if (outOfDescriptors(seam.error)) {
      seam.tableFull = true;
    } else {
      errno = seam.error;
      return true;
    }
  }
  if (kind == Kind::kOpen && seam.tableFull) {
    errno = seam.error;
    return true;
  }
  return false;
}

template <typename Result>
Result logged(Result result) {
  if (seam.armed) seam.calls.back().result = static_cast<long>(result);
  return result;
}

int openedAt(int fd, const std::string& path) {
  if (seam.armed && fd >= 0) seam.fdPaths[fd] = path;
  return logged(fd);
}

}  // namespace

// The wrappers, under the names that -Wl,--wrap gives them. Stat buffers
// are passed through untouched, so their type does not matter here.
extern "C" {
int __real_openat(int dirfd, const char* path, int flags, ...);
int __real_openat64(int dirfd, const char* path, int flags, ...);
int __real___openat_2(int dirfd, const char* path, int flags);
int __real___openat64_2(int dirfd, const char* path, int flags);
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real___read_chk(int fd, void* buffer, size_t size, size_t bufferSize);
int __real_close(int fd);
int __real_stat(const char* path, void* st);
int __real_stat64(const char* path, void* st);
int __real_fstat(int fd, void* st);
int __real_fstat64(int fd, void* st);
int __real_fstatat(int dirfd, const char* path, void* st, int flags);
int __real_fstatat64(int dirfd, const char* path, void* st, int flags);
// A 32-bit target built with a 64-bit time_t: glibc's headers name these
// instead. (glibc 2.39 and later define __USE_TIME_BITS64 for every 64-bit
// time_t, also where time_t always had 64 bits and these do not exist.)
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define HWMON_TEMPS_TIME64_STAT 1
#endif
#ifdef HWMON_TEMPS_TIME64_STAT
int __real___stat64_time64(const char* path, void* st);
int __real___fstat64_time64(int fd, void* st);
int __real___fstatat64_time64(int dirfd, const char* path, void* st, int flags);
#endif
int __real_getrlimit(int resource, void* limit);
ssize_t __real_readlink(const char* path, char* buffer, size_t size);
ssize_t __real___readlink_chk(const char* path, char* buffer, size_t size, size_t bufferSize);
int __real_getrlimit64(int resource, void* limit);
long __real_syscall(long number, ...);

#define HWMON_TEMPS_WRAP_OPEN(name)                                           \
  int __wrap_##name(int dirfd, const char* path, int flags, ...) {            \
    mode_t mode = 0;                                                          \
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {         \
      va_list ap;                                                             \
      va_start(ap, flags);                                                    \
      mode = va_arg(ap, mode_t);                                              \
      va_end(ap);                                                             \
    }                                                                         \
    const std::string at = seam.armed ? pathAt(dirfd, path) : std::string();  \
    if (failHere(Kind::kOpen, at)) return -1;                                 \
    return openedAt(__real_##name(dirfd, path, flags, mode), at);             \
  }
HWMON_TEMPS_WRAP_OPEN(openat)
HWMON_TEMPS_WRAP_OPEN(openat64)
#undef HWMON_TEMPS_WRAP_OPEN

int __wrap___openat_2(int dirfd, const char* path, int flags) {
  const std::string at = seam.armed ? pathAt(dirfd, path) : std::string();
  if (failHere(Kind::kOpen, at)) return -1;
  return openedAt(__real___openat_2(dirfd, path, flags), at);
}
int __wrap___openat64_2(int dirfd, const char* path, int flags) {
  const std::string at = seam.armed ? pathAt(dirfd, path) : std::string();
  if (failHere(Kind::kOpen, at)) return -1;
  return openedAt(__real___openat64_2(dirfd, path, flags), at);
}

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  if (failHere(Kind::kRead, seam.armed ? pathOf(fd) : std::string())) return -1;
  if (seam.armed && readSize != 0 && size > readSize) size = readSize;
  return logged(__real_read(fd, buffer, size));
}
ssize_t __wrap___read_chk(int fd, void* buffer, size_t size, size_t bufferSize) {
  if (failHere(Kind::kRead, seam.armed ? pathOf(fd) : std::string())) return -1;
  if (seam.armed && readSize != 0 && size > readSize) size = readSize;
  return logged(__real___read_chk(fd, buffer, size, bufferSize));
}

int __wrap_close(int fd) {
  // A close that fails has given its descriptor back all the same.
  const bool fail = failHere(Kind::kClose, seam.armed ? pathOf(fd) : std::string());
  const int rc = __real_close(fd);
  if (seam.armed) {
    seam.fdPaths.erase(fd);
    seam.tableFull = false;
  }
  if (fail) return -1;
  return logged(rc);
}

#define HWMON_TEMPS_WRAP_STAT(name)                                          \
  int __wrap_##name(const char* path, void* st) {                            \
    if (failHere(Kind::kStat, seam.armed ? relative(path) : std::string())) \
      return -1;                                                             \
    return logged(__real_##name(path, st));                                  \
  }
HWMON_TEMPS_WRAP_STAT(stat)
HWMON_TEMPS_WRAP_STAT(stat64)
#ifdef HWMON_TEMPS_TIME64_STAT
HWMON_TEMPS_WRAP_STAT(__stat64_time64)
#endif
#undef HWMON_TEMPS_WRAP_STAT

#define HWMON_TEMPS_WRAP_FSTAT(name)                                            \
  int __wrap_##name(int fd, void* st) {                                         \
    if (failHere(Kind::kFstat, seam.armed ? pathOf(fd) : std::string())) return -1; \
    return logged(__real_##name(fd, st));                                       \
  }
HWMON_TEMPS_WRAP_FSTAT(fstat)
HWMON_TEMPS_WRAP_FSTAT(fstat64)
#ifdef HWMON_TEMPS_TIME64_STAT
HWMON_TEMPS_WRAP_FSTAT(__fstat64_time64)
#endif
#undef HWMON_TEMPS_WRAP_FSTAT

#define HWMON_TEMPS_WRAP_FSTATAT(name)                                                  \
  int __wrap_##name(int dirfd, const char* path, void* st, int flags) {                 \
    if (failHere(Kind::kStat, seam.armed ? pathAt(dirfd, path) : std::string())) return -1; \
    return logged(__real_##name(dirfd, path, st, flags));                               \
  }
HWMON_TEMPS_WRAP_FSTATAT(fstatat)
HWMON_TEMPS_WRAP_FSTATAT(fstatat64)
#ifdef HWMON_TEMPS_TIME64_STAT
HWMON_TEMPS_WRAP_FSTATAT(__fstatat64_time64)
#endif
#undef HWMON_TEMPS_WRAP_FSTATAT

int __wrap_getrlimit(int resource, void* limit) {
  if (failHere(Kind::kLimit, "")) return -1;
  if (seam.armed && limitFailure != 0) {
    errno = limitFailure;
    return -1;
  }
  return logged(__real_getrlimit(resource, limit));
}
int __wrap_getrlimit64(int resource, void* limit) {
  if (failHere(Kind::kLimit, "")) return -1;
  if (seam.armed && limitFailure != 0) {
    errno = limitFailure;
    return -1;
  }
  return logged(__real_getrlimit64(resource, limit));
}

ssize_t __wrap_readlink(const char* path, char* buffer, size_t size) {
  if (failHere(Kind::kReadlink, seam.armed ? linkPath(path) : std::string())) return -1;
  return logged(__real_readlink(path, buffer, size));
}
ssize_t __wrap___readlink_chk(const char* path, char* buffer, size_t size, size_t bufferSize) {
  if (failHere(Kind::kReadlink, seam.armed ? linkPath(path) : std::string())) return -1;
  return logged(__real___readlink_chk(path, buffer, size, bufferSize));
}

long __wrap_syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  if (number == SYS_getdents64) {
    // As the tool calls it: (int fd, char* buffer, size_t size).
    const int fd = va_arg(ap, int);
    void* const buffer = va_arg(ap, void*);
    const size_t size = va_arg(ap, size_t);
    va_end(ap);
    if (failHere(Kind::kGetdents, seam.armed ? pathOf(fd) : std::string())) return -1;
    return logged(__real_syscall(number, fd, buffer, size));
  }
  long args[6];
  for (long& arg : args) arg = va_arg(ap, long);
  va_end(ap);
  return __real_syscall(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}
}  // extern "C"

namespace {

// Runs the function that main calls on `-path base` with the seam armed
// for exactly its duration, failing call `failAt` with `error`.
Outcome runArmed(const std::string& root, std::vector<std::string> argv, std::size_t failAt, int error,
                 int (*run)(int, char**, int, int)) {
  return RunInProcess(std::move(argv), [&](int argc, char** args, int out, int err) {
    seam = Seam{};
    seam.root = root + "/";
    seam.failAt = failAt;
    seam.error = error;
    seam.armed = true;
    const int status = run(argc, args, out, err);
    seam.armed = false;
    return status;
  });
}

Outcome runArmed(const std::string& root, const std::string& base, std::size_t failAt, int error) {
  return runArmed(root, {"hwmon-temps", "-path", base}, failAt, error, RunCommand);
}

// The errors that the loops fail `call` with in turn: EACCES only for an
// open or a status query, where a real system gives it.
std::vector<int> errorsFor(const Call& call) {
  const bool queryOrOpen = call.kind == Kind::kOpen || call.kind == Kind::kStat || call.kind == Kind::kFstat;
  if (queryOrOpen) return {EMFILE, ENFILE, ENOMEM, EIO, EACCES};
  return {EMFILE, ENFILE, ENOMEM, EIO};
}

std::string describe(std::size_t index, const Call& call) {
  return "call #" + std::to_string(index) + " " + kindName(call.kind) + " " + call.path +
         " (returned " + std::to_string(call.result) + " without a fault)";
}

}  // namespace

namespace {

const std::string kCore0 = R"("core_0":{"Current":45,"High":80,"Critical":0,"Alarm":0})";
const std::string kNvme1 = R"("temp1":{"Current":38.85,"High":0,"Critical":0,"Alarm":0})";
const std::string kNvme2 = R"("temp2":{"Current":0,"High":0,"Critical":45,"Alarm":0})";
const std::string kFull = "{\"coretemp\":{" + kCore0 + "},\"nvme\":{" + kNvme1 + "," + kNvme2 + "}}";

// The documents that one unreadable file gives.
const std::string kNothing = "{}";
const std::string kWithoutChip0 = "{\"nvme\":{" + kNvme1 + "," + kNvme2 + "}}";
const std::string kWithoutChip1 = "{\"coretemp\":{" + kCore0 + "}}";
const std::string kChip0AlsoUnderPrefix =
    "{\"coretemp\":{" + kCore0 + R"(,"temp1":{"Current":45,"High":80,"Critical":0,"Alarm":0}},)" +
    "\"nvme\":{" + kNvme1 + "," + kNvme2 + "}}";
const std::string kChip0Current0 =
    R"({"coretemp":{"core_0":{"Current":0,"High":80,"Critical":0,"Alarm":0}},"nvme":{)" + kNvme1 +
    "," + kNvme2 + "}}";
const std::string kChip0High0 =
    R"({"coretemp":{"core_0":{"Current":45,"High":0,"Critical":0,"Alarm":0}},"nvme":{)" + kNvme1 +
    "," + kNvme2 + "}}";
const std::string kChip1WithoutTemp1 = "{\"coretemp\":{" + kCore0 + "},\"nvme\":{" + kNvme2 + "}}";
const std::string kChip1WithoutTemp2 = "{\"coretemp\":{" + kCore0 + "},\"nvme\":{" + kNvme1 + "}}";
const std::string kChip1Current0 =
    "{\"coretemp\":{" + kCore0 +
    R"(},"nvme":{"temp1":{"Current":0,"High":0,"Critical":0,"Alarm":0},)" + kNvme2 + "}}";
const std::string kChip1Critical0 =
    "{\"coretemp\":{" + kCore0 + "},\"nvme\":{" + kNvme1 +
    R"(,"temp2":{"Current":0,"High":0,"Critical":0,"Alarm":0}}})";

// A short name of a document above, for the printed table.
std::string documentName(const std::string& doc) {
  const std::pair<const std::string*, const char*> names[] = {
      {&kFull, "whole"}, {&kNothing, "{}"}, {&kWithoutChip0, "no-chip0"},
      {&kWithoutChip1, "no-chip1"}, {&kChip0AlsoUnderPrefix, "chip0+temp1"},
      {&kChip0Current0, "chip0-current-0"}, {&kChip0High0, "chip0-high-0"},
      {&kChip1WithoutTemp1, "chip1-no-temp1"}, {&kChip1WithoutTemp2, "chip1-no-temp2"},
      {&kChip1Current0, "chip1-temp1-current-0"}, {&kChip1Critical0, "chip1-temp2-critical-0"}};
  for (const auto& [known, name] : names) {
    if (doc == *known) return name;
  }
  return doc;
}

const char* errorName(int err) {
  switch (err) {
    case EMFILE: return "EMFILE";
    case ENFILE: return "ENFILE";
    case ENOMEM: return "ENOMEM";
    case EIO: return "EIO";
    case EACCES: return "EACCES";
  }
  return "?";
}

const char* messageOf(int err) {
  switch (err) {
    case EMFILE: return "Too many open files\n";
    case ENFILE: return "Too many open files in system\n";
    case ENOMEM: return "Cannot allocate memory\n";
  }
  return "?";
}

bool endsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Which open of its file the call belongs to (0 for the first): for the
// name files, which match of the scan it serves.
int openOrdinal(const std::vector<Call>& calls, std::size_t index) {
  int opens = 0;
  for (std::size_t i = 0; i <= index; ++i) {
    if (calls[i].kind == Kind::kOpen && calls[i].path == calls[index].path) ++opens;
  }
  return opens - 1;
}

// The document when call `index` of the fault-free run fails with EIO or
// EACCES, making its one file or directory unreadable.
std::string unreadableDocument(const std::vector<Call>& calls, std::size_t index) {
  const Call& call = calls[index];
  const std::string& path = call.path;
  // Opening, querying or listing a directory: it yields nothing. A failure
  // of the last listing call, which returned 0, keeps every name.
  const bool dirLost = call.kind == Kind::kStat || call.kind == Kind::kOpen ||
                       (call.kind == Kind::kGetdents && call.result > 0);
  if (path == "class/hwmon") return dirLost ? kNothing : kFull;
  if (path == "class/hwmon/hwmon0") return dirLost ? kWithoutChip0 : kFull;
  if (path == "class/hwmon/hwmon1") return dirLost ? kWithoutChip1 : kFull;
  // Failures that nothing depends on: a close, the descriptor limit (the
  // directories are then not kept), the size of an open file (it sizes
  // only the buffer), and a status query of an attribute (anything but
  // "missing" still opens it). The dangling hwmon2 yields nothing anyway.
  if (call.kind == Kind::kClose || call.kind == Kind::kLimit || call.kind == Kind::kFstat ||
      call.kind == Kind::kStat) {
    return kFull;
  }
  const bool openOrRead = call.kind == Kind::kOpen || call.kind == Kind::kRead;
  // The name file: that match is skipped. chip0's channel has four matches,
  // and the next one reads the name again; chip1's channels have one each.
  if (path == "class/hwmon/hwmon0/name") return kFull;
  if (path == "class/hwmon/hwmon1/name") {
    return openOrdinal(calls, index) == 0 ? kChip1WithoutTemp1 : kChip1WithoutTemp2;
  }
  // The label file: without bytes the prefix is the label, a new one, so
  // the channel is stored under both; a failure of the read that returned
  // 0 keeps the bytes read before it.
  if (path == "class/hwmon/hwmon0/temp1_label") {
    return call.kind == Kind::kRead && call.result == 0 ? kFull : kChip0AlsoUnderPrefix;
  }
  // An attribute file: it reads 0. The FIFO reads as empty, 0 already.
  if (openOrRead && path == "class/hwmon/hwmon0/temp1_input") return kChip0Current0;
  if (openOrRead && path == "class/hwmon/hwmon0/temp1_max") return kChip0High0;
  if (openOrRead && path == "class/hwmon/hwmon1/temp1_input") return kChip1Current0;
  if (openOrRead && path == "class/hwmon/hwmon1/temp2_crit") return kChip1Critical0;
  if (path == "class/hwmon/hwmon0/temp1_alarm") return kFull;
  // chip1's label files do not exist: failing to open them changes nothing.
  if (endsWith(path, "_label")) return kFull;
  ADD_FAILURE() << "no expectation for " << describe(index, call);
  return "";
}

// The outcome when the process runs out of descriptors (EMFILE, ENFILE)
// or memory (ENOMEM) at call `index`.
Outcome outOfResourcesOutcome(const std::vector<Call>& calls, std::size_t index, int err) {
  const Call& call = calls[index];
  const Outcome failed{1, "", messageOf(err)};
  const Outcome whole{0, kFull, ""};
  if (err == ENOMEM) {
    // Only the failures that nothing depends on pass (see above).
    const bool passes =
        call.kind == Kind::kClose || call.kind == Kind::kLimit || call.kind == Kind::kFstat;
    return passes ? whole : failed;
  }
  // Out of descriptors from this call on: only the next open fails, and
  // the tool recovers wherever a directory is kept by then (it gives the
  // kept directories back and opens by the whole path), or a close gives
  // a descriptor back first. Before hwmon0 is listed and kept, with no
  // close between, the listing fails.
  const bool beforeAnyKept =
      (call.kind == Kind::kStat || call.kind == Kind::kOpen) &&
      (call.path == "class/hwmon" || call.path == "class/hwmon/hwmon0");
  return beforeAnyKept ? failed : whole;
}

TEST(SyscallFaults, FaultFreeRunMakesEveryKindOfCall) {
  FaultTree fixture;
  const Outcome outcome = runArmed(fixture.tree.root, fixture.base(), SIZE_MAX, 0);
  EXPECT_EQ(outcome, (Outcome{0, kFull, ""}));
  std::map<std::string, int> kinds;
  std::string log;
  for (std::size_t i = 0; i < seam.calls.size(); ++i) {
    const Call& call = seam.calls[i];
    kinds[kindName(call.kind)]++;
    log += describe(i, call) + "\n";
  }
  SCOPED_TRACE(log);
  // Every kind of call, the one listing through a link included; the
  // relative open of the linked crit fails with ELOOP and the whole path
  // is opened after it.
  for (const char* kind : {"open", "read", "close", "stat", "fstat", "getdents64", "getrlimit"}) {
    EXPECT_GT(kinds[kind], 0) << kind;
  }
  int linkOpens = 0;
  for (const Call& call : seam.calls) {
    if (call.kind == Kind::kOpen && call.path == "class/hwmon/hwmon1/temp2_crit") ++linkOpens;
  }
  EXPECT_EQ(linkOpens, 2);
  EXPECT_EQ(seam.calls.size(), 94u);
}

TEST(SyscallFaults, EveryCallFailingInTurn) {
  FaultTree fixture;
  const std::string base = fixture.base();
  ASSERT_EQ(runArmed(fixture.tree.root, base, SIZE_MAX, 0), (Outcome{0, kFull, ""}));
  const std::vector<Call> calls = seam.calls;
  ASSERT_GT(calls.size(), 20u) << "the seam sees no calls: is the binary linked with --wrap?";
  std::map<int, int> injected;
  std::map<int, int> failed;
  std::string table;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    std::string row = describe(i, call) + ":";
    for (const int err : errorsFor(call)) {
      SCOPED_TRACE(describe(i, call) + " failing with " + errorName(err));
      const Outcome expected = err == EIO || err == EACCES
                                   ? Outcome{0, unreadableDocument(calls, i), ""}
                                   : outOfResourcesOutcome(calls, i, err);
      const Outcome got = runArmed(fixture.tree.root, base, i, err);
      EXPECT_EQ(got, expected);
      ++injected[err];
      if (got.status == 1) ++failed[err];
      row += std::string(" ") + errorName(err) + "=" +
             (got.status != 0 ? std::string("1") : documentName(got.out));
    }
    table += row + "\n";
  }
  std::string summary;
  for (const auto& [err, count] : injected) {
    summary += std::string(errorName(err)) + ": " + std::to_string(count) + " runs, " +
               std::to_string(failed[err]) + " with status 1\n";
  }
  std::printf("%s%s", summary.c_str(), table.c_str());
}

// A label met again costs a read of name and label and nothing more: the
// first channel under it wins, and no attribute of a later one is queried
// or read. temp1 has three matches; temp2 repeats temp1's label.
TEST(SyscallFaults, RepeatedLabelReadsNoAttributes) {
  TempTree tree;
  tree.File("hwmon0/name", "chip\n");
  tree.File("hwmon0/temp1_label", "Core 0\n");
  tree.File("hwmon0/temp1_input", "45000\n");
  tree.File("hwmon0/temp1_max", "80000\n");
  tree.File("hwmon0/temp2_label", "Core 0\n");
  tree.File("hwmon0/temp2_input", "99000\n");
  const Outcome outcome = runArmed(tree.root, tree.root, SIZE_MAX, 0);
  EXPECT_EQ(outcome, (Outcome{0, R"({"chip":{"core_0":{"Current":45,"High":80,"Critical":0,"Alarm":0}}})", ""}));
  std::map<std::string, std::map<std::string, int>> perFile;  // path -> kind -> calls
  for (const Call& call : seam.calls) perFile[call.path][kindName(call.kind)]++;
  const std::map<std::string, std::map<std::string, int>> attributes = {
      {"hwmon0/temp1_input", {{"stat", 1}, {"open", 1}, {"read", 2}, {"close", 1}}},
      {"hwmon0/temp1_max", {{"stat", 1}, {"open", 1}, {"read", 2}, {"close", 1}}},
      {"hwmon0/temp1_crit", {{"stat", 1}}},
      {"hwmon0/temp1_alarm", {{"stat", 1}}},
  };
  for (const auto& [path, kinds] : attributes) EXPECT_EQ(perFile[path], kinds) << path;
  for (const char* path : {"hwmon0/temp2_input", "hwmon0/temp2_max", "hwmon0/temp2_crit",
                           "hwmon0/temp2_alarm"}) {
    EXPECT_EQ(perFile.count(path), 0u) << path;
  }
  // Five matches, each reading name and label (open, two reads, close).
  EXPECT_EQ(perFile["hwmon0/name"]["open"], 5);
  EXPECT_EQ(perFile["hwmon0/temp1_label"]["open"], 3);
  EXPECT_EQ(perFile["hwmon0/temp2_label"]["open"], 2);
}

// The plugin under the same loop. Its expectations are drawn from the
// plugin itself, so that they hold whatever its output says: out of
// descriptors or memory, it gives either its unfaulted output or an
// UNKNOWN line that carries the system's text; a fault that makes one
// file or directory unreadable gives the state that the plugin gives on
// the same tree with that entry removed; a fault that leaves every byte
// readable (a close, the descriptor limit, the size of an open file, the
// status query of a file that is opened all the same) gives its unfaulted
// output.

std::vector<std::string> checkArguments(const std::string& base) {
  // -w 40 sets chip0's channel apart from chip1's: which channels the
  // scan finds shows in the state.
  return {"check_hwmon_temps", "-v", "-w", "40", "-p", base};
}

// Why the logged `path` names no entry of the tree that a run may remove,
// or "" when it does: a logged path is relative to the tree's root, so an
// absolute one (a call outside the tree, "/" itself among them) or one
// that climbs out with ".." is a scan that left its tree.
std::string outsideTree(const std::string& path) {
  if (path.empty() || path == "?") return "no path logged";
  if (path.front() == '/') return "the call's path is absolute, outside the tree: " + path;
  for (const std::filesystem::path& element : std::filesystem::path(path)) {
    if (element == "..") return "the call's path leaves the tree: " + path;
  }
  return "";
}

// Removes the entry that `path` (relative to the tree's root, through
// links) names: the link itself where the last element is one. False, and
// the test failed with the path, where the path leaves the tree.
bool removeEntry(const TempTree& tree, const std::string& path) {
  const std::string outside = outsideTree(path);
  if (!outside.empty()) {
    ADD_FAILURE() << "SCRATCH GUARD: refused to remove for a logged call: " << outside;
    return false;
  }
  return tree.RemoveAll(tree.Path(path));
}

bool isDirectory(const std::string& root, const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(root) / path, ec);
}

// How many times the run opens `path`.
int opensOf(const std::vector<Call>& calls, const std::string& path) {
  int opens = 0;
  for (const Call& call : calls) {
    if (call.kind == Kind::kOpen && call.path == path) ++opens;
  }
  return opens;
}

bool hasSystemText(const Outcome& got, int err) {
  const std::string text(messageOf(err), std::strlen(messageOf(err)) - 1);
  const std::string firstLine = got.out.substr(0, got.out.find('\n'));
  const std::size_t at = firstLine.find(text);
  return at != std::string::npos && firstLine.compare(at + text.size(), 10, " in system") != 0;
}

TEST(SyscallFaults, CheckWithEveryCallFailingInTurn) {
  std::vector<Call> calls;
  Outcome whole;
  {
    FaultTree fixture;
    whole = runArmed(fixture.tree.root, checkArguments(fixture.base()), SIZE_MAX, 0, RunCheck);
    calls = seam.calls;
    ASSERT_GT(calls.size(), 20u) << "the seam sees no calls: is the binary linked with --wrap?";
    ASSERT_NE(whole.status, 3) << whole;
  }
  std::map<int, int> injected;
  std::map<int, int> unknown;
  std::map<int, int> unchanged;
  std::string table;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    std::string row = describe(i, call) + ":";
    for (const int err : errorsFor(call)) {
      SCOPED_TRACE(describe(i, call) + " failing with " + errorName(err));
      // A fresh tree for each run: the expectation may remove an entry.
      FaultTree fixture;
      const std::string& root = fixture.tree.root;
      const std::string base = fixture.base();
      const Outcome expectedWhole = runArmed(root, checkArguments(base), SIZE_MAX, 0, RunCheck);
      const Outcome got = runArmed(root, checkArguments(base), i, err, RunCheck);
      ++injected[err];
      if (got.status == 3) ++unknown[err];
      if (got == expectedWhole) ++unchanged[err];
      row += std::string(" ") + errorName(err) + "=" + std::to_string(got.status) + (got == expectedWhole ? "" : "*");
      EXPECT_EQ(got.err, "");
      if (err == EMFILE || err == ENFILE || err == ENOMEM) {
        EXPECT_TRUE(got == expectedWhole || (got.status == 3 && hasSystemText(got, err)))
            << got << "\n  unfaulted: " << expectedWhole;
        continue;
      }
      // A link that cannot be read changes at most a device's identity,
      // which the plugin shows only where chip names repeat.
      const bool bytesKept = call.kind == Kind::kClose || call.kind == Kind::kLimit ||
                             call.kind == Kind::kFstat || call.kind == Kind::kReadlink ||
                             (call.kind == Kind::kStat && !isDirectory(root, call.path));
      // A query of a file that is not there, failing with another error
      // than ENOENT, leaves the check unable to tell a missing input from
      // an unreadable one: the state is the same, the reason may differ.
      if (call.kind == Kind::kStat && call.result < 0) {
        EXPECT_EQ(got.status, expectedWhole.status) << got << "\n  unfaulted: " << expectedWhole;
        continue;
      }
      // So does an open of a file that is not there (a device's power
      // state where the tree has none): any failure reads as active.
      if (call.kind == Kind::kOpen && call.result < 0) {
        EXPECT_EQ(got.status, expectedWhole.status) << got << "\n  unfaulted: " << expectedWhole;
        continue;
      }
      if (bytesKept) {
        EXPECT_EQ(got, expectedWhole);
        continue;
      }
      ASSERT_NE(call.path, "?");
      // A scan that reached outside its tree ends the loop here.
      ASSERT_TRUE(removeEntry(fixture.tree, call.path));
      const Outcome absent = runArmed(root, checkArguments(base), SIZE_MAX, 0, RunCheck);
      // Either is right where every byte had been read before the fault
      // (the read or listing call that finds the end), and for a file read
      // for several matches (a device's name, a label), of which the one
      // that meets the fault alone loses it.
      const bool endFound = (call.kind == Kind::kRead || call.kind == Kind::kGetdents) && call.result == 0;
      const bool readAgain = call.kind != Kind::kStat && opensOf(calls, call.path) > 1;
      if (endFound || readAgain) {
        EXPECT_TRUE(got.status == absent.status || got.status == expectedWhole.status)
            << got << "\n  without " << call.path << ": " << absent << "\n  unfaulted: " << expectedWhole;
      } else {
        EXPECT_EQ(got.status, absent.status) << got << "\n  without " << call.path << ": " << absent;
      }
    }
    table += row + "\n";
  }
  std::string summary = "check_hwmon_temps, " + std::to_string(calls.size()) + " calls, unfaulted status " +
                        std::to_string(whole.status) + "\n";
  for (const auto& [err, count] : injected) {
    summary += std::string(errorName(err)) + ": " + std::to_string(count) + " runs, " +
               std::to_string(unknown[err]) + " UNKNOWN (status 3), " + std::to_string(unchanged[err]) +
               " with the unfaulted output\n";
  }
  std::printf("%s(* output differs from the unfaulted run)\n%s", summary.c_str(), table.c_str());
}

}  // namespace

namespace {

// The device scan as text: one line per channel, or its error.
std::string deviceScanText(const DeviceScan& scan) {
  if (scan.error) return "error: " + scan.error.message + (scan.devices.empty() ? "" : " (with devices)");
  std::string text;
  for (const Device& device : scan.devices) {
    for (const DeviceChannel& channel : device.channels) {
      text += device.id + " " + device.chip + " " + channel.key + " " + channel.label + " " +
              std::to_string(static_cast<int>(channel.current.absence)) + "\n";
    }
  }
  return text;
}

std::string armedDeviceScan(const std::string& root, const std::string& base, std::size_t failAt, int error) {
  seam = Seam{};
  seam.root = root + "/";
  seam.failAt = failAt;
  seam.error = error;
  seam.armed = true;
  const DeviceScan scan = ScanDevices(base);
  seam.armed = false;
  return deviceScanText(scan);
}

}  // namespace

// The device scan shares the tool's steps, and with them its rule: out of
// descriptors or memory at any call, it fails whole or recovers whole;
// an unreadable file never fails it.
TEST(SyscallFaults, DeviceScanFailsWholeOrNotAtAll) {
  FaultTree fixture;
  const std::string base = fixture.base();
  const std::string full = armedDeviceScan(fixture.tree.root, base, SIZE_MAX, 0);
  ASSERT_EQ(full,
            "devices-coretemp coretemp temp1 core_0 0\n"
            "devices-nvme nvme temp1 temp1 0\n"
            "devices-nvme nvme temp2 temp2 1\n");
  const std::vector<Call> calls = seam.calls;
  ASSERT_GT(calls.size(), 30u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    for (const int err : {EMFILE, ENFILE, ENOMEM, EIO}) {
      SCOPED_TRACE(describe(i, calls[i]) + " failing with " + errorName(err));
      const std::string got = armedDeviceScan(fixture.tree.root, base, i, err);
      if (err == EIO) {
        EXPECT_EQ(got.find("error"), std::string::npos) << got;
      } else if (got != full) {
        std::string message = messageOf(err);
        message.pop_back();
        EXPECT_EQ(got, "error: " + message);
      }
    }
  }
}

// A base pattern that names no directory is "no such directory" only when
// its search succeeded: a search that ran out of descriptors says so.
TEST(SyscallFaults, CheckOnABaseThatNamesNoDirectoryWhoseSearchFails) {
  FaultTree fixture;
  const std::string base = fixture.tree.Path("devices/chip*/nothing*");
  // --no-channels=ok: no channel is OK, but no directory is not.
  const std::vector<std::string> argv = {"check_hwmon_temps", "--no-channels=ok", "-p", base};
  const Outcome whole = runArmed(fixture.tree.root, argv, SIZE_MAX, 0, RunCheck);
  ASSERT_EQ(whole, (Outcome{3, "HWMON_TEMPS UNKNOWN - no such directory: " + base + "\n", ""}));
  // The last listing of devices/ is the plugin's own search of the base,
  // after the scan's; from there on the descriptor table is full.
  std::size_t last = SIZE_MAX;
  for (std::size_t i = 0; i < seam.calls.size(); ++i) {
    if (seam.calls[i].kind == Kind::kOpen && seam.calls[i].path == "devices") last = i;
  }
  ASSERT_NE(last, SIZE_MAX) << "no open of devices/ logged";
  for (const int err : {EMFILE, ENFILE}) {
    EXPECT_EQ(runArmed(fixture.tree.root, argv, last, err, RunCheck),
              (Outcome{3, std::string("HWMON_TEMPS UNKNOWN - scan failed: ") + std::strerror(err) + "\n", ""}))
        << errorName(err);
  }
}

// Every call of the identity lookup failing in turn, with directories kept
// (the link of /proc/self/fd/N is read) and without (the link of the
// directory's own path): out of memory fails the scan and every program
// built on it, the devices program with status 1 and the system's text,
// the check UNKNOWN; any other error leaves the device under the identity
// that its path gives ("class-" for this tree's class links).
TEST(SyscallFaults, IdentityLookupFailingInTurn) {
  for (const int limit : {0, EIO}) {
    SCOPED_TRACE(limit == 0 ? "directories kept" : "no directory kept");
    FaultTree fixture;
    const std::string& root = fixture.tree.root;
    const std::string base = fixture.base();
    limitFailure = limit;
    const std::string full = armedDeviceScan(root, base, SIZE_MAX, 0);
    const std::vector<Call> calls = seam.calls;
    const Outcome devicesWhole = runArmed(root, {"hwmon-temps-devices", "-p", base}, SIZE_MAX, 0, RunDevices);
    const Outcome checkWhole = runArmed(root, checkArguments(base), SIZE_MAX, 0, RunCheck);
    EXPECT_EQ(full,
              "devices-coretemp coretemp temp1 core_0 0\n"
              "devices-nvme nvme temp1 temp1 0\n"
              "devices-nvme nvme temp2 temp2 1\n");
    std::vector<std::size_t> lookups;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].kind == Kind::kReadlink) lookups.push_back(i);
    }
    ASSERT_EQ(lookups.size(), 2u) << "one readlink per device";
    EXPECT_EQ(calls[lookups[0]].path, "class/hwmon/hwmon0");
    EXPECT_EQ(calls[lookups[1]].path, "class/hwmon/hwmon1");
    for (std::size_t k = 0; k < lookups.size(); ++k) {
      const std::size_t i = lookups[k];
      SCOPED_TRACE(describe(i, calls[i]));
      EXPECT_EQ(armedDeviceScan(root, base, i, ENOMEM), "error: Cannot allocate memory");
      // The same index in each program's own run: the programs scan alike.
      std::size_t devicesIndex = SIZE_MAX;
      runArmed(root, {"hwmon-temps-devices", "-p", base}, SIZE_MAX, 0, RunDevices);
      for (std::size_t j = 0, seen = 0; j < seam.calls.size(); ++j) {
        if (seam.calls[j].kind == Kind::kReadlink && seen++ == k) devicesIndex = j;
      }
      EXPECT_EQ(runArmed(root, {"hwmon-temps-devices", "-p", base}, devicesIndex, ENOMEM, RunDevices),
                (Outcome{1, "", "Cannot allocate memory\n"}));
      std::size_t checkIndex = SIZE_MAX;
      runArmed(root, checkArguments(base), SIZE_MAX, 0, RunCheck);
      for (std::size_t j = 0, seen = 0; j < seam.calls.size(); ++j) {
        if (seam.calls[j].kind == Kind::kReadlink && seen++ == k) checkIndex = j;
      }
      const Outcome check = runArmed(root, checkArguments(base), checkIndex, ENOMEM, RunCheck);
      EXPECT_EQ(check.status, 3) << check;
      EXPECT_TRUE(hasSystemText(check, ENOMEM)) << check;
      // EIO: through a kept descriptor, the path's own link is read next;
      // without one, the device is placed by the path it was listed under.
      const std::string unplaced = k == 0 ? "class-coretemp coretemp temp1 core_0 0\n"
                                              "devices-nvme nvme temp1 temp1 0\n"
                                              "devices-nvme nvme temp2 temp2 1\n"
                                          : "class-nvme nvme temp1 temp1 0\n"
                                            "class-nvme nvme temp2 temp2 1\n"
                                            "devices-coretemp coretemp temp1 core_0 0\n";
      EXPECT_EQ(armedDeviceScan(root, base, i, EIO), limit == 0 ? full : unplaced);
      EXPECT_EQ(runArmed(root, {"hwmon-temps-devices", "-p", base}, devicesIndex, EIO, RunDevices).status, 0);
      // The same states; without a kept directory the channels of the
      // device placed by its path may come in another order.
      const Outcome checkEio = runArmed(root, checkArguments(base), checkIndex, EIO, RunCheck);
      if (limit == 0) {
        EXPECT_EQ(checkEio, checkWhole);
      } else {
        EXPECT_EQ(checkEio.status, checkWhole.status) << checkEio;
      }
    }
    EXPECT_EQ(devicesWhole.status, 0) << devicesWhole;
    limitFailure = 0;
  }
}

namespace {

// A tree with every kind of file a scan reads: names, labels (one in
// UTF-8), attributes of exactly a page and of one byte more, power states
// (one through a class device's parent), a thermal zone with trip points.
void writeEveryKindOfRead(const TempTree& tree) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string fits = std::string(page - 6, ' ') + "51000\n";
  const std::string longer = std::string(page - 5, ' ') + "52000\n";
  WriteSysfsDevice(tree, 0, {"pci0000:00/0000:00:18.3", "k10temp",
                             {{"temp1", "Tctl", "45125", "70000", "95000", "0"},
                              {"temp2", "Temp\xc3\xa9rature", "", "", "", ""},
                              {"temp3", "", "", "", "", ""}}});
  const std::string k10 = "devices/pci0000:00/0000:00:18.3/hwmon/hwmon0/";
  tree.File(k10 + "temp2_input", fits);
  tree.File(k10 + "temp3_input", longer);
  tree.File(k10 + "temp1_max_hyst", "65000\n");
  tree.File("devices/pci0000:00/0000:00:18.3/power/runtime_status", "active\n");
  const std::string nvme = "pci0000:00/0000:00:1d.0/0000:3d:00.0";
  WriteSysfsDevice(tree, 1, {nvme + "/nvme/nvme0", "nvme", {{"temp1", "Composite", "38850", "81850", "84850", "0"}}});
  tree.File("devices/" + nvme + "/nvme/nvme0/power/runtime_status", "unsupported\n");
  tree.Symlink("devices/" + nvme + "/nvme/nvme0/subsystem", "../../../../../../class/nvme");
  tree.Symlink("devices/" + nvme + "/nvme/nvme0/device", "../..");
  tree.File("devices/" + nvme + "/power/runtime_status", "suspended\n");
  const std::string zone = "devices/virtual/thermal/thermal_zone0/";
  tree.File(zone + "type", "cpu-thermal\n");
  tree.File(zone + "temp", "51000\n");
  tree.File(zone + "trip_point_0_type", "hot\n");
  tree.File(zone + "trip_point_0_temp", "90000\n");
  tree.File(zone + "trip_point_1_type", "critical\n");
  tree.File(zone + "trip_point_1_temp", "110000\n");
  tree.Symlink("class/thermal/thermal_zone0", "../../" + zone);
}

std::size_t readCalls() {
  std::size_t n = 0;
  for (const Call& call : seam.calls) n += call.kind == Kind::kRead ? 1 : 0;
  return n;
}

// Reads that return one byte at a time give every program the same output
// as whole reads: no step takes a short read for the end of a file.
TEST(SyscallFaults, OneByteReadsGiveTheSameOutputs) {
  TempTree tree;
  writeEveryKindOfRead(tree);
  const std::string base = tree.Path("class/hwmon");
  struct Program {
    std::vector<std::string> argv;
    int (*run)(int, char**, int, int);
  };
  const Program programs[] = {
      {{"hwmon-temps", "-path", base}, RunCommand},
      {{"hwmon-temps-devices", "-p", base}, RunDevices},
      {{"hwmon-temps-devices", "-p", base, "-f", "prometheus"}, RunDevices},
      {{"check_hwmon_temps", "-p", base, "-v", "--output-limit=0"}, RunCheck},
  };
  for (const Program& program : programs) {
    SCOPED_TRACE(DescribeArgs(program.argv));
    const Outcome whole = runArmed(tree.root, program.argv, SIZE_MAX, 0, program.run);
    const std::size_t wholeReads = readCalls();
    readSize = 1;
    const Outcome byteWise = runArmed(tree.root, program.argv, SIZE_MAX, 0, program.run);
    readSize = 0;
    EXPECT_EQ(byteWise, whole);
    EXPECT_GT(readCalls(), wholeReads + 4000) << "the reads were not cut";
  }
  // What the reads give: the page-long reading, the suspended drive, the
  // zone's trip points, the label's UTF-8, the reading one byte too long.
  const Outcome devices = runArmed(tree.root, programs[1].argv, SIZE_MAX, 0, RunDevices);
  EXPECT_EQ(devices.status, 0) << devices;
  for (const char* part : {R"("label":"temp)" "\xc3\xa9" R"(rature","driver_label":"Temp)" "\xc3\xa9" R"(rature","current":51,)", R"("power":"suspended")",
                           R"("current":51,"high":90,"critical":110,)", R"("absent":{"current":"too_large",)",
                           R"("high_hyst":65,)"}) {
    EXPECT_NE(devices.out.find(part), std::string::npos) << part << "\n" << devices;
  }
}

// A base that names a file is "no such directory" only when its status
// query succeeded: one that runs out of memory says the scan failed, for a
// plain path and for a pattern alike.
TEST(SyscallFaults, CheckOnABaseWhoseStatusQueryRunsOutOfMemory) {
  FaultTree fixture;
  for (const std::string relative : {"devices/chip0/name", "devices/chip0/nam?"}) {
    SCOPED_TRACE(relative);
    const std::string base = fixture.tree.Path(relative);
    const std::vector<std::string> argv = {"check_hwmon_temps", "--no-channels=ok", "-p", base};
    const Outcome whole = runArmed(fixture.tree.root, argv, SIZE_MAX, 0, RunCheck);
    ASSERT_EQ(whole, (Outcome{3, "HWMON_TEMPS UNKNOWN - no such directory: " + base + "\n", ""}));
    std::size_t last = SIZE_MAX;
    for (std::size_t i = 0; i < seam.calls.size(); ++i) {
      const std::string& path = seam.calls[i].path;
      if (seam.calls[i].kind == Kind::kStat && path.size() >= 10 && path.substr(path.size() - 10) == "chip0/name") {
        last = i;
      }
    }
    ASSERT_NE(last, SIZE_MAX) << "no status query of the base logged";
    EXPECT_EQ(runArmed(fixture.tree.root, argv, last, ENOMEM, RunCheck),
              (Outcome{3, "HWMON_TEMPS UNKNOWN - scan failed: Cannot allocate memory\n", ""}));
  }
}

}  // namespace
