// syscall_floor [BASE]: makes the system calls that a scan of
// BASE/hwmon*/temp* requires (default BASE /sys/class/hwmon) and nothing
// else: no pattern matching, no parsing, no report beyond "{}". Its wall
// time is the floor for hwmon-temps on the same tree, the cost of the
// file accesses themselves. It assumes a tree like sysfs or a generated
// one (no metacharacters in BASE, one "name" per device) and reads files
// relative to the device directories, as the tool does.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

char buffer[8192];

// Open, read until a read gives 0 or fails, close.
bool readWhole(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  ssize_t n;
  std::size_t total = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
  ::close(fd);
  return n == 0 || total > 0;
}

// Stat, open, getdents64 until empty; the names that begin with `prefix`,
// sorted. The descriptor is returned open (or -1).
int listDirectory(const std::string& path, const char* prefix, std::vector<std::string>& names) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return -1;
  alignas(8) char entries[32768];
  const std::size_t prefixLength = std::strlen(prefix);
  long n;
  while ((n = ::syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0) {
    for (long offset = 0; offset < n;) {
      unsigned short length;
      std::memcpy(&length, entries + offset + 16, sizeof length);
      const char* name = entries + offset + 19;
      if (std::strncmp(name, prefix, prefixLength) == 0) names.emplace_back(name);
      offset += length;
    }
  }
  std::sort(names.begin(), names.end());
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = argc > 1 ? argv[1] : "/sys/class/hwmon";
  std::vector<std::string> devices;
  const int baseFd = listDirectory(base, "hwmon", devices);
  if (baseFd >= 0) ::close(baseFd);
  std::vector<int> dirs;
  std::vector<std::vector<std::string>> entries;
  for (const std::string& device : devices) {
    std::vector<std::string> names;
    const int fd = listDirectory(base + "/" + device, "temp", names);
    if (fd < 0) continue;
    dirs.push_back(fd);
    entries.push_back(std::move(names));
  }
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    std::set<std::string> seen;
    for (const std::string& entry : entries[d]) {
      if (!readWhole(dirs[d], "name")) continue;
      const std::string prefix = entry.substr(0, entry.find('_'));
      readWhole(dirs[d], (prefix + "_label").c_str());
      if (!seen.insert(prefix).second) continue;
      for (const char* suffix : {"_input", "_max", "_crit", "_alarm"}) {
        const std::string attribute = prefix + suffix;
        struct stat st;
        if (::fstatat(dirs[d], attribute.c_str(), &st, 0) == 0) readWhole(dirs[d], attribute.c_str());
      }
    }
  }
  for (const int fd : dirs) ::close(fd);
  return ::write(1, "{}", 2) == 2 ? 0 : 1;
}
