// confine BUILD_DIR [READ_ONLY_DIR...] -- PROGRAM [ARGS...]: runs a unit
// test binary so that a fault which escapes the tests' guard cannot harm
// the machine. As root, PROGRAM runs in a mount namespace of its own in
// which every file system is read-only but /dev (device nodes: /dev/null,
// /dev/full, the terminal), a fresh /tmp (the tests' scratch directories;
// TMPDIR points there) and BUILD_DIR, and /etc/hwmon-temps (the site
// policy's default place) is empty. The fresh /tmp hides the machine's;
// BUILD_DIR and each READ_ONLY_DIR (the sources, the captured trees) that
// lie below it are bound back at their places, so that a tree anywhere
// runs alike. Without the rights to make one (an ordinary user, who can
// harm only what is theirs), PROGRAM runs as it is, with TMPDIR a
// directory made for the run, which a watcher removes through the tests'
// guard once PROGRAM has ended, however it ended: a test killed by a
// crash or a time-out leaves no scratch directory behind either; where
// this machine keeps a site policy, a user namespace with the user's own
// ids hides it there too.
#include <sched.h>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "scratch_guard.h"

namespace {

[[noreturn]] void run(char** argv) {
  ::execvp(argv[0], argv);
  std::fprintf(stderr, "confine: %s: %s\n", argv[0], std::strerror(errno));
  std::_Exit(127);
}

[[noreturn]] void fail(const std::string& step) {
  std::fprintf(stderr, "confine: %s: %s\n", step.c_str(), std::strerror(errno));
  std::_Exit(125);
}

// The programs read a site policy from /etc/hwmon-temps by default; no
// test may depend on what this machine keeps there. True when it keeps
// nothing there.
bool noSitePolicyHere() {
  struct stat etc {};
  return ::stat("/etc/hwmon-temps", &etc) != 0 || !S_ISDIR(etc.st_mode);
}

// Covers /etc/hwmon-temps with an empty read-only directory in the
// current mount namespace (one of the run's own).
void hideSitePolicy() {
  if (noSitePolicyHere()) return;
  if (::mount("hwmon-temps-no-policy", "/etc/hwmon-temps", "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV,
              "mode=0755,size=4k") != 0) {
    fail("hiding /etc/hwmon-temps");
  }
}

void writeProcFile(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0) fail(std::string("writing ") + path);
}

// For a run without the rights to a mount namespace of its own where this
// machine keeps a site policy: a user namespace in which the user's ids
// stay what they are (so that the tests still run as this user, without
// root's powers over the files) gives one, and the policy is hidden in
// it. Where the kernel allows no user namespace (or in a chroot), the
// run fails rather than test against this machine's policy.
void hideSitePolicyAsUser() {
  if (noSitePolicyHere()) return;
  const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    fail("this machine keeps a site policy in /etc/hwmon-temps that the tests must not read, and no user "
         "namespace can hide it");
  }
  writeProcFile("/proc/self/setgroups", "deny");
  writeProcFile("/proc/self/uid_map", uid + " " + uid + " 1\n");
  writeProcFile("/proc/self/gid_map", gid + " " + gid + " 1\n");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("making / private");
  hideSitePolicy();
}

// Runs `program` as it is, with TMPDIR a scratch directory made for it
// and removed once the program has ended, by a watcher that the end of
// its parent (the program) wakes.
[[noreturn]] void runWatched(char** program) {
  hideSitePolicyAsUser();
  const char* tmp = std::getenv("TMPDIR");
  const ScratchMade made = MakeScratchRoot(std::string(tmp && *tmp ? tmp : "/tmp") + "/hwmon-temps-run-XXXXXX");
  if (!made.error.empty()) {
    std::fprintf(stderr, "confine: %s\n", made.error.c_str());
    std::_Exit(125);
  }
  // Tests run as root drop to an ordinary user to look at their trees
  // (unreadable directories): the way there must stay open to others, as
  // it is through /tmp itself; the names inside stay unlisted.
  const std::string opened = ScratchChmod(made.root, made.root, 0711, true);
  if (!opened.empty()) {
    std::fprintf(stderr, "confine: %s\n", opened.c_str());
    std::_Exit(125);
  }
  // Blocked before the fork, so that an end which comes before the
  // watcher waits for it is not lost.
  sigset_t ended, previous;
  sigemptyset(&ended);
  sigaddset(&ended, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &ended, &previous);
  const pid_t parent = ::getpid();
  const pid_t watcher = ::fork();
  if (watcher < 0) fail("starting the scratch directory's watcher");
  if (watcher == 0) {
    // A session of its own: an interrupt from the terminal ends the tests,
    // not their clean-up. Standard error stays, for the guard's refusals.
    ::setsid();
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
    int signal = 0;
    if (::getppid() == parent) {
      while (::sigwait(&ended, &signal) != 0) {
      }
    }
    const std::string removed = ScratchRemoveTree(made.root);
    if (!removed.empty()) std::fprintf(stderr, "confine: SCRATCH GUARD: %s\n", removed.c_str());
    std::_Exit(removed.empty() ? 0 : 1);
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  ::setenv("TMPDIR", made.root.c_str(), 1);
  run(program);
}

// mountinfo writes a space, tab, newline and backslash as \ooo.
std::string unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<std::string> mountPoints() {
  std::vector<std::string> points;
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point) points.push_back(unescape(point));
  }
  return points;
}

bool below(const std::string& path, const std::string& dir) {
  return path == dir || path.compare(0, dir.size() + 1, dir + "/") == 0;
}

// The flags a remount must keep (a remount without them would loosen the
// mount: nosuid, nodev, noexec) or may keep (the access times).
unsigned long keptFlags(const std::string& point) {
  struct statvfs st;
  if (::statvfs(point.c_str(), &st) != 0) return 0;
  unsigned long flags = 0;
  if (st.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (st.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (st.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (st.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (st.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (st.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  return flags;
}

// The directory's path with every link resolved, "" when it is none.
std::string realDirectory(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat st;
  if (::realpath(path.c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return resolved;
}

// Makes `path` and the directories above it that are missing.
void makeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    struct stat st;
    if (::stat(part.c_str(), &st) != 0 && ::mkdir(part.c_str(), 0755) != 0) fail("making " + part);
    if (slash == std::string::npos) return;
  }
}

// A directory that the run keeps: where it really is, the path it was
// named by, and a descriptor of it taken before the fresh /tmp hides it.
struct Kept {
  std::string real;
  std::string named;
  bool writable;
  int fd = -1;
};

}  // namespace

int main(int argc, char** argv) {
  int dashes = 2;
  while (dashes < argc && std::strcmp(argv[dashes], "--") != 0) ++dashes;
  if (argc < 3 || dashes + 1 >= argc) {
    std::fprintf(stderr, "usage: confine BUILD_DIR [READ_ONLY_DIR...] -- PROGRAM [ARGS...]\n");
    return 125;
  }
  char** program = argv + dashes + 1;
  // Within a confined run already: its fresh /tmp goes with it.
  if (std::getenv("HWMON_TEMPS_CONFINED") != nullptr) run(program);
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) runWatched(program);  // no right to: as it is
  // In a chroot whose root is not a mount point (a build image made with
  // mmdebstrap and entered by chroot) the namespace's root cannot be made
  // private, so no mount below it could be changed without reaching the
  // host's: run as an unprivileged user would, as it is. Nothing has been
  // changed yet.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    if (errno == EINVAL) runWatched(program);
    fail("making / private");
  }

  // From here on a step that fails ends the run rather than leave it
  // unconfined.
  std::vector<Kept> kept;
  for (int i = 1; i < dashes; ++i) {
    const std::string real = realDirectory(argv[i]);
    if (real.empty()) {
      if (i == 1) fail(std::string("finding ") + argv[i]);
      continue;  // sources without captured trees beside them
    }
    kept.push_back({real, argv[i], i == 1});
  }
  const std::string build = kept.front().real;
  // Outer directories first, so that one inside another (the build tree
  // in the sources) is bound over it.
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.real.size() < b.real.size(); });
  for (Kept& dir : kept) {
    if (!below(dir.real, "/tmp")) continue;
    dir.fd = ::open(dir.real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) fail("opening " + dir.real);
  }
  const std::vector<std::string> points = mountPoints();
  if (::mount("hwmon-temps-scratch", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=1g") != 0) {
    fail("mounting a tmpfs on /tmp");
  }
  for (const Kept& dir : kept) {
    if (dir.fd < 0) continue;
    makeDirectories(dir.real);
    const std::string source = "/proc/self/fd/" + std::to_string(dir.fd);
    if (::mount(source.c_str(), dir.real.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("binding " + dir.real);
    if (!dir.writable &&
        ::mount(nullptr, dir.real.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keptFlags(dir.real), nullptr) != 0) {
      fail("remounting " + dir.real + " read-only");
    }
    ::close(dir.fd);
  }
  // A path below /tmp that reached its directory through a link leads
  // nowhere in the fresh /tmp: the link is made again there.
  for (const Kept& dir : kept) {
    if (!below(dir.named, "/tmp") || !realDirectory(dir.named).empty()) continue;
    makeDirectories(dir.named.substr(0, dir.named.rfind('/')));
    if (::symlink(dir.real.c_str(), dir.named.c_str()) != 0) fail("linking " + dir.named);
  }
  if (!below(build, "/tmp") && ::mount(build.c_str(), build.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    fail("binding " + build);
  }
  for (const std::string& point : points) {
    if (below(point, "/dev") || below(point, "/tmp") || point == build) continue;
    const unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY | keptFlags(point);
    if (::mount(nullptr, point.c_str(), nullptr, flags, nullptr) != 0) fail("remounting " + point + " read-only");
  }
  // The tests see an empty /etc/hwmon-temps: the programs know no other
  // default place of a site policy.
  hideSitePolicy();
  ::setenv("TMPDIR", "/tmp", 1);
  ::setenv("HWMON_TEMPS_CONFINED", "1", 1);
  run(program);
}
