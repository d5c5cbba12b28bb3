// confine BUILD_DIR PROGRAM [ARGS...]: runs a unit test binary so that a
// fault which escapes the tests' guard cannot harm the machine. As root,
// PROGRAM runs in a mount namespace of its own in which every file system
// is read-only but /dev (device nodes: /dev/null, /dev/full, the
// terminal), a fresh /tmp (the tests' scratch directories; TMPDIR points
// there) and BUILD_DIR, and /etc/hwmon-temps (the site policy's default
// place) is empty. Without the rights to make one (an ordinary user,
// who can harm only what is theirs), PROGRAM runs as it is.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: confine BUILD_DIR PROGRAM [ARGS...]\n");
    return 125;
  }
  const std::string build = argv[1];
  char** program = argv + 2;
  if (::geteuid() != 0 || std::getenv("HWMON_TEMPS_CONFINED") != nullptr) run(program);
  if (::unshare(CLONE_NEWNS) != 0) run(program);  // no right to: as it is
  // In a chroot whose root is not a mount point (a build image made with
  // mmdebstrap and entered by chroot) the namespace's root cannot be made
  // private, so no mount below it could be changed without reaching the
  // host's: run as an unprivileged user would, as it is. Nothing has been
  // changed yet.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    if (errno == EINVAL) run(program);
    fail("making / private");
  }

  // From here on a step that fails ends the run rather than leave it
  // unconfined.
  const std::vector<std::string> points = mountPoints();
  if (::mount("hwmon-temps-scratch", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=1g") != 0) {
    fail("mounting a tmpfs on /tmp");
  }
  const bool buildInTmp = below(build, "/tmp");
  if (!buildInTmp && ::mount(build.c_str(), build.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    fail("binding " + build);
  }
  for (const std::string& point : points) {
    if (below(point, "/dev") || below(point, "/tmp") || point == build) continue;
    const unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY | keptFlags(point);
    if (::mount(nullptr, point.c_str(), nullptr, flags, nullptr) != 0) fail("remounting " + point + " read-only");
  }
  // The programs read a site policy from /etc/hwmon-temps by default; no
  // test may depend on what this machine keeps there, so the tests see an
  // empty directory. The programs themselves know no other default.
  struct stat etc {};
  if (::stat("/etc/hwmon-temps", &etc) == 0 && S_ISDIR(etc.st_mode) &&
      ::mount("hwmon-temps-no-policy", "/etc/hwmon-temps", "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV,
              "mode=0755,size=4k") != 0) {
    fail("hiding /etc/hwmon-temps");
  }
  ::setenv("TMPDIR", "/tmp", 1);
  ::setenv("HWMON_TEMPS_CONFINED", "1", 1);
  run(program);
}
