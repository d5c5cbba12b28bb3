// Generated trees for the benchmarks: written once per shape into a fresh
// temporary directory, removed when the process ends.
#pragma once

#include <string>

#include "hwmon.h"
#include "make_hwmon_tree.h"

// The base path (ROOT/class/hwmon) of a tree of the given shape, written on
// first use. Exits with a message if the tree cannot be written.
const std::string& BenchTree(const HwmonTreeOptions& options);

// The report that scanning a tree of this shape must give.
SensorReport ExpectedReport(const HwmonTreeOptions& options);

// The number of scan matches (channel files) in such a tree.
long MatchCount(const HwmonTreeOptions& options);
