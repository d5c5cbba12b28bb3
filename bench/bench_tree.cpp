/*
 * Writes one generated hwmon tree per distinct shape under a single scratch directory, which a
 * function-local static creates on first use and its destructor removes at process exit. BenchTree
 * caches each tree's base path by shape, so repeated benchmarks reuse the same files.
 * ExpectedReport and MatchCount work from DescribeHwmonTree alone, without touching the disk.
 */
#include "bench_tree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

#include "scratch_guard.h"
#include "text.h"

namespace {

using Shape = std::tuple<int, int, bool, bool>;

// Only these four options key the cache, so option sets that differ in any other field share one
// tree.
Shape shapeOf(const HwmonTreeOptions& o) { return {o.devices, o.channels, o.symlinks, o.sparse}; }

struct TreeDirectory {
  std::string root;
  std::map<Shape, std::string> bases;

  TreeDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    const ScratchMade made = MakeScratchRoot(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                                             "/hwmon-temps-bench.XXXXXX");
    if (!made.error.empty()) {
      std::fprintf(stderr, "%s\n", made.error.c_str());
      std::exit(1);
    }
    root = made.root;
  }
  ~TreeDirectory() {
    const std::string removed = ScratchRemoveAll(root, root, true);
    if (!removed.empty()) std::fprintf(stderr, "%s\n", removed.c_str());
  }
};

TreeDirectory& trees() {
  static TreeDirectory directory;
  return directory;
}

double millis(const std::string& text) {
  // Each value is divided by 1000, so "45000" gives 45, and a missing file (empty text) gives 0.
  return text.empty() ? 0 : std::strtod(text.c_str(), nullptr) / 1000;
}

}  // namespace

const std::string& BenchTree(const HwmonTreeOptions& options) {
  TreeDirectory& directory = trees();
  const Shape shape = shapeOf(options);
  auto found = directory.bases.find(shape);
  if (found != directory.bases.end()) return found->second;
  // The cache size numbers each new shape's directory, so the first is tree0 and the next tree1.
  const std::string root = directory.root + "/tree" + std::to_string(directory.bases.size());
  const std::string error = WriteHwmonTree(root, options);
  if (!error.empty()) {
    std::fprintf(stderr, "cannot write the benchmark tree: %s\n", error.c_str());
    std::exit(1);
  }
  // The returned reference stays valid because std::map never moves its elements when others are
  // inserted.
  return directory.bases.emplace(shape, root + "/class/hwmon").first->second;
}

SensorReport ExpectedReport(const HwmonTreeOptions& options) {
  SensorReport report;
  for (const HwmonDevice& device : DescribeHwmonTree(options)) {
    Sensor& sensor = report[device.chip];
    for (const HwmonChannel& channel : device.channels) {
      const std::string label = channel.label.empty()
                                    ? "temp" + std::to_string(channel.index)
                                    : ReplaceSpaces(TrimWhiteSpace(LowerCase(channel.label)));
      sensor.emplace(label, Temp{millis(channel.input), millis(channel.max),
                                 millis(channel.crit), millis(channel.alarm)});
    }
  }
  return report;
}

long MatchCount(const HwmonTreeOptions& options) {
  long matches = 0;
  for (const HwmonDevice& device : DescribeHwmonTree(options)) {
    for (const HwmonChannel& c : device.channels) {
      // Each non-empty file text counts once, so a channel with all five texts gives 5.
      matches += !c.label.empty() + !c.input.empty() + !c.max.empty() + !c.crit.empty() +
                 !c.alarm.empty();
    }
  }
  return matches;
}
