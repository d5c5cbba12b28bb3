// make_hwmon_tree: writes a deterministic sysfs-like hwmon tree.
//
//   make_hwmon_tree [--devices N] [--channels M] [--scale K] [--layout symlink|dir]
//                   [--sparse] ROOT
//
// ROOT/class/hwmon/hwmon0 .. hwmon<N*K-1>, each with a "name", M temperature
// channels (temp<i>_label, _input, _max, _crit, _alarm), a fan, a voltage,
// a power/ directory and a uevent file, as real devices have. With the
// symlink layout (the default) the class entries are symbolic links into
// ROOT/devices/..., each device directory with its "device" and "subsystem"
// links. ROOT can be bind-mounted over /sys, or ROOT/class/hwmon given to
// the tool as its path. Compiled with MAKE_HWMON_TREE_NO_MAIN it is a
// library for the benchmarks.
#include "make_hwmon_tree.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A chip family: its name, where its device lives, and how its channels
// are labelled. Labels are the fixed ones first, then `stem` and a number.
struct Family {
  const char* name;
  const char* devicePattern;  // one %d: the instance number
  std::vector<const char*> fixedLabels;
  const char* stem;
  int firstNumber;
  bool roundedToDegrees;      // values in whole degrees, as coretemp gives
  bool unlabelledWhenSparse;  // the sparse tree has no label files for it
};

// Built once on first call. Device d takes entry d % 16 of this table and instance d / 16, so the
// order of entries fixes which chip each hwmonK becomes.
const std::vector<Family>& families() {
  static const std::vector<Family> table = {
      {"coretemp", "platform/coretemp.%d", {"Package id 0"}, "Core ", 0, true, false},
      {"k10temp", "pci0000:00/0000:00:18.%d", {"Tctl", "Tdie"}, "Tccd", 1, false, false},
      {"nvme", "pci0000:00/0000:00:1d.%d/nvme/nvme0", {"Composite"}, "Sensor ", 1, false, false},
      {"amdgpu", "pci0000:00/0000:00:01.%d/0000:03:00.0", {"edge", "junction", "mem"},
       "vr ", 0, true, false},
      {"nct6775", "platform/nct6775.%d",
       {"SYSTIN", "CPUTIN", "AUXTIN0", "AUXTIN1", "AUXTIN2", "AUXTIN3", "PECI Agent 0",
        "PCH_CHIP_CPU_MAX_TEMP", "PCH_CHIP_TEMP", "PCH_CPU_TEMP"},
       "SMBUSMASTER ", 0, true, false},
      {"acpitz", "LNXSYSTM:00/LNXSYBUS:0%d/PNP0A08:00", {}, "Zone ", 0, true, true},
      {"iwlwifi_1", "pci0000:00/0000:00:14.%d/0000:04:00.0", {}, "Radio ", 0, true, true},
      {"drivetemp", "pci0000:00/0000:00:17.%d/ata1/host0/target0:0:0/0:0:0:0", {},
       "Drive ", 0, true, true},
      {"thinkpad", "platform/thinkpad_hwmon.%d", {"CPU", "GPU", "Battery"}, "Ambient ", 1,
       true, false},
      {"spd5118", "pci0000:00/0000:00:1f.%d/i2c-0/0-0050", {}, "DIMM ", 0, false, false},
      {"mt7921_phy0", "pci0000:00/0000:00:1c.%d/0000:02:00.0/ieee80211/phy0", {}, "Phy ", 0,
       true, true},
      {"it8688", "platform/it87.%d", {}, "Temp ", 1, true, false},
      {"asus_ec", "platform/asus-ec-sensors.%d",
       {"CPU Package", "VRM", "Chipset", "T Sensor", "Water In", "Water Out"}, "CPU Core ", 0,
       true, false},
      {"dell_smm", "platform/dell_smm_hwmon.%d", {"CPU", "Ambient", "SODIMM"}, "Other ", 1,
       true, false},
      {"peci_cputemp", "platform/peci-cputemp.%d", {"Die", "DTS", "Tcontrol", "Tthrottle",
       "Tjmax"}, "Core ", 0, true, false},
      {"bnxt_en", "pci0000:00/0000:00:03.%d/0000:05:00.0", {}, "Chip ", 0, true, false},
  };
  return table;
}

// A small deterministic hash of two numbers (splitmix64's finaliser).
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  // Different bit ranges of the result (low bits, >>20, >>24, >>32, >>40, >>44, >>48) drive
  // separate choices in DescribeHwmonTree. Each (device, channel) pair therefore gets its own
  // values, and repeated runs give the same tree.
  std::uint64_t z = a * 0x9E3779B97F4A7C15ULL + b + 0x632BE59BD9B4E5ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// `pattern` must hold one %d. Longer results are cut to 255 characters by snprintf.
std::string formatted(const char* pattern, int n) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, n);
  return buffer;
}

}  // namespace

// Example for d = 17: family k10temp, instance 1, entry "hwmon17", chip "k10temp_1", devicePath
// "pci0000:00/0000:00:18.1/hwmon/hwmon17".
std::vector<HwmonDevice> DescribeHwmonTree(const HwmonTreeOptions& options) {
  std::vector<HwmonDevice> devices;
  const std::vector<Family>& table = families();
  const int familyCount = static_cast<int>(table.size());
  for (int d = 0; d < options.devices; ++d) {
    const Family& family = table[static_cast<std::size_t>(d % familyCount)];
    const int instance = d / familyCount;
    HwmonDevice device;
    device.entry = "hwmon" + std::to_string(d);
    // Chip names are unique, so that every channel reaches the report.
    device.chip = family.name;
    if (instance > 0) device.chip += "_" + std::to_string(instance);
    device.devicePath = formatted(family.devicePattern, instance) + "/hwmon/" + device.entry;
    // Labels are left out only when the tree is sparse and the family is flagged. The label then
    // stays empty, so no temp<i>_label file is written.
    const bool labelled = !(options.sparse && family.unlabelledWhenSparse);
    for (int c = 0; c < options.channels; ++c) {
      HwmonChannel channel;
      // Channels are numbered from 1, so channel c = 0 becomes temp1.
      channel.index = c + 1;
      if (labelled) {
        const std::size_t fixed = family.fixedLabels.size();
        // Fixed labels come first, then stem plus a running number. For coretemp: c = 0 gives
        // "Package id 0", and c = 1 gives "Core " + (0 + 1 - 1) = "Core 0".
        if (static_cast<std::size_t>(c) < fixed) {
          channel.label = family.fixedLabels[static_cast<std::size_t>(c)];
        } else {
          channel.label = family.stem;
          channel.label += std::to_string(family.firstNumber + c - static_cast<int>(fixed));
        }
      }
      const std::uint64_t h = mix(static_cast<std::uint64_t>(d), static_cast<std::uint64_t>(c));
      // Input lies in 20000..89999 millidegrees. Rounded families drop the remainder, so 45678
      // becomes 45000.
      long input = 20000 + static_cast<long>(h % 70000);
      if (family.roundedToDegrees) input -= input % 1000;
      channel.input = std::to_string(input);
      // Max is one of 80000, 85000, 90000 or 95000. Crit is 100000 or 105000. Alarm is "1" for
      // about one channel in 64.
      channel.max = std::to_string(80000 + static_cast<long>((h >> 20) % 4) * 5000);
      channel.crit = std::to_string((h >> 24) % 2 == 0 ? 100000 : 105000);
      channel.alarm = (h >> 32) % 64 == 0 ? "1" : "0";
      // Sparse trees drop max for about 1 in 4 channels, alarm for 1 in 3 and crit for 1 in 16,
      // each chosen by its own bits. Input is never cleared. An empty string means the file is not
      // written.
      if (options.sparse) {
        if ((h >> 40) % 4 == 0) channel.max.clear();
        if ((h >> 44) % 3 == 0) channel.alarm.clear();
        if ((h >> 48) % 16 == 0) channel.crit.clear();
      }
      device.channels.push_back(std::move(channel));
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

namespace {

// Keeps only the first error. After it, every method does nothing, so a long run of writes needs a
// single check of `error` at the end.
struct Writer {
  std::string error;

  void fail(const std::string& what) {
    // strerror(errno) is taken here, so this must be called right after the failing call, before
    // anything else can change errno.
    if (error.empty()) error = what + ": " + std::strerror(errno);
  }

  // Creates each prefix in turn: "a/b/c" gives "a", then "a/b", then "a/b/c". EEXIST is ignored,
  // so shared parents can be created again. Starting at 1 keeps a leading '/' from producing an
  // empty prefix.
  void directories(const std::string& path) {
    // mkdir -p
    for (std::size_t slash = 1; slash != std::string::npos && error.empty();) {
      slash = path.find('/', slash);
      const std::string prefix = path.substr(0, slash);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + prefix);
      if (slash != std::string::npos) ++slash;
    }
  }

  // "wb" truncates the file and writes the bytes exactly, with no newline added.
  void file(const std::string& path, std::string_view content) {
    if (!error.empty()) return;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return fail("create " + path);
    if (std::fwrite(content.data(), 1, content.size(), f) != content.size()) fail("write " + path);
    if (std::fclose(f) != 0) fail("close " + path);
  }

  // Attribute files end with a newline, as sysfs attributes do.
  void line(const std::string& path, std::string_view text) {
    std::string content(text);
    content += '\n';
    file(path, content);
  }

  // The target is stored as given, so it is resolved relative to the directory that holds `path`.
  void link(const std::string& target, const std::string& path) {
    if (error.empty() && ::symlink(target.c_str(), path.c_str()) != 0) fail("symlink " + path);
  }
};

// "../" once per element of `path` (a relative path without "." or "..").
std::string upward(const std::string& path) {
  // One ".." per path element. "devices/a/b" has two slashes and gives "../../..".
  std::string up = "..";
  for (const char c : path) {
    if (c == '/') up += "/..";
  }
  return up;
}

}  // namespace

std::string WriteHwmonTree(const std::string& root, const HwmonTreeOptions& options) {
  Writer w;
  struct stat st;
  // A root that does not exist passes. An existing empty directory is removed by rmdir and created
  // again below. A non-empty directory or a file makes rmdir fail and is refused.
  if (::stat(root.c_str(), &st) == 0 && ::rmdir(root.c_str()) != 0) {
    return root + ": exists and is not an empty directory";
  }
  const std::string classDir = root + "/class/hwmon";
  w.directories(classDir);
  for (const HwmonDevice& device : DescribeHwmonTree(options)) {
    std::string dir;
    if (options.symlinks) {
      dir = root + "/devices/" + device.devicePath;
      w.directories(dir);
      // class/hwmon/hwmonK -> ../../devices/<devicePath>
      w.link("../../devices/" + device.devicePath, classDir + "/" + device.entry);
      // device -> the parent device, subsystem -> class/hwmon, as sysfs has.
      w.link("../..", dir + "/device");
      // For "platform/coretemp.0/hwmon/hwmon0", upward gives five "..", which climbs from the
      // device directory back to root.
      w.link(upward("devices/" + device.devicePath) + "/class/hwmon", dir + "/subsystem");
    } else {
      dir = classDir + "/" + device.entry;
      w.directories(dir);
    }
    w.line(dir + "/name", device.chip);
    // Empty file with no newline: this uses file(), not line().
    w.file(dir + "/uevent", "");
    // Fan and voltage attributes have the same fixed values on every device.
    w.line(dir + "/fan1_input", "1187");
    w.line(dir + "/fan1_min", "0");
    w.line(dir + "/in0_input", "1104");
    w.line(dir + "/in0_label", "Vcore");
    w.directories(dir + "/power");
    w.line(dir + "/power/control", "auto");
    w.line(dir + "/power/runtime_status", "unsupported");
    w.line(dir + "/power/runtime_active_time", "0");
    w.line(dir + "/power/runtime_suspended_time", "0");
    w.line(dir + "/power/async", "disabled");
    // Only fields left non-empty by DescribeHwmonTree become files.
    for (const HwmonChannel& channel : device.channels) {
      const std::string prefix = dir + "/temp" + std::to_string(channel.index);
      if (!channel.label.empty()) w.line(prefix + "_label", channel.label);
      if (!channel.input.empty()) w.line(prefix + "_input", channel.input);
      if (!channel.max.empty()) w.line(prefix + "_max", channel.max);
      if (!channel.crit.empty()) w.line(prefix + "_crit", channel.crit);
      if (!channel.alarm.empty()) w.line(prefix + "_alarm", channel.alarm);
    }
    // Stops after the first device whose writes failed. Its error is returned unchanged.
    if (!w.error.empty()) break;
  }
  return w.error;
}

#ifndef MAKE_HWMON_TREE_NO_MAIN

namespace {

// Exit status 2 marks bad arguments, apart from status 1 for write failures.
[[noreturn]] void usage() {
  std::fputs(
      "usage: make_hwmon_tree [--devices N] [--channels M] [--scale K]\n"
      "                       [--layout symlink|dir] [--sparse] ROOT\n"
      "Writes ROOT/class/hwmon/hwmon0..hwmon<N*K-1> with M temperature channels each\n"
      "(default 64 x 32, symlink layout). ROOT must not exist or be empty.\n",
      stderr);
  std::exit(2);
}

// Accepts 0..1000000 written in decimal. Trailing characters, an empty text, negatives or larger
// values end in usage().
int positive(const char* text) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 0 || n > 1000000) usage();
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  HwmonTreeOptions options;
  int scale = 1;
  const char* root = nullptr;
  // Options may come in any order. An option that needs a value but comes last falls through to
  // usage(), because it starts with '-'. The first other argument is ROOT, and a second one is an
  // error.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasNext = i + 1 < argc;
    if (arg == "--devices" && hasNext) {
      options.devices = positive(argv[++i]);
    } else if (arg == "--channels" && hasNext) {
      options.channels = positive(argv[++i]);
    } else if (arg == "--scale" && hasNext) {
      scale = positive(argv[++i]);
    } else if (arg == "--layout" && hasNext) {
      const std::string_view layout = argv[++i];
      if (layout != "symlink" && layout != "dir") usage();
      options.symlinks = layout == "symlink";
    } else if (arg == "--sparse") {
      options.sparse = true;
    } else if (root == nullptr && !arg.empty() && arg[0] != '-') {
      root = argv[i];
    } else {
      usage();
    }
  }
  if (root == nullptr) usage();
  // Scale multiplies the device count only after all arguments are read, so its place on the
  // command line does not matter.
  options.devices *= scale;
  const std::string error = WriteHwmonTree(root, options);
  if (!error.empty()) {
    std::fprintf(stderr, "make_hwmon_tree: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

#endif
