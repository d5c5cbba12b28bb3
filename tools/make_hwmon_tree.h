// A deterministic generator of sysfs-like hwmon trees, for benchmarks and
// output comparisons. The same description serves both to write a tree to
// disk and to build, in memory, the report that scanning it should give.
#pragma once

#include <string>
#include <vector>

struct HwmonTreeOptions {
  int devices = 64;        // device directories hwmon0 .. hwmon<devices-1>
  int channels = 32;       // temperature channels per device
  bool symlinks = true;    // class/hwmon/hwmonK links into devices/, as sysfs has
  bool sparse = false;     // some chips without label files, some attributes missing
};

struct HwmonChannel {
  int index;               // the <i> of temp<i>_*
  std::string label;       // text of temp<i>_label without its newline; empty: no file
  // Millidegree texts of the attribute files; empty: the file is absent.
  std::string input, max, crit, alarm;
};

struct HwmonDevice {
  std::string entry;       // "hwmon7"
  std::string chip;        // text of the file "name" without its newline
  std::string devicePath;  // below devices/, used by the symlink layout
  std::vector<HwmonChannel> channels;
};

// The tree's content: a pure function of the options.
std::vector<HwmonDevice> DescribeHwmonTree(const HwmonTreeOptions& options);

// Writes the tree below `root`: root/class/hwmon holds the hwmonK entries
// (real directories, or symbolic links into root/devices/...), so `root`
// can stand in for /sys. `root` must not exist yet or be empty. Returns an
// empty string on success, else a message.
std::string WriteHwmonTree(const std::string& root, const HwmonTreeOptions& options);
