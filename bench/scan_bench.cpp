// The in-process scan on generated trees, and the steps it is made of, so
// that a change in any of them shows beside the cost of the system calls.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "bench_tree.h"
#include "file.h"
#include "hwmon.h"
#include "number.h"
#include "path.h"
#include "pattern.h"
#include "text.h"

namespace {

bool sameReport(const SensorReport& a, const SensorReport& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.size() != j->second.size()) return false;
    for (auto k = i->second.begin(), l = j->second.begin(); k != i->second.end(); ++k, ++l) {
      const Temp& x = k->second;
      const Temp& y = l->second;
      if (k->first != l->first || x.Current != y.Current || x.High != y.High ||
          x.Critical != y.Critical || x.Alarm != y.Alarm) {
        return false;
      }
    }
  }
  return true;
}

HwmonTreeOptions shape(int devices, bool symlinks = true, bool sparse = false) {
  HwmonTreeOptions options;
  options.devices = devices;
  options.symlinks = symlinks;
  options.sparse = sparse;
  return options;
}

void runScan(benchmark::State& state, const HwmonTreeOptions& options) {
  const std::string& base = BenchTree(options);
  {
    const ScanResult check = GetSensorTempratures(base);
    if (check.error || !sameReport(check.report, ExpectedReport(options))) {
      state.SkipWithError("the scan does not give the generated tree's report");
      return;
    }
  }
  for (auto _ : state) {
    ScanResult result = GetSensorTempratures(base);
    benchmark::DoNotOptimize(result);
  }
  const long matches = MatchCount(options);
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["per_match"] = benchmark::Counter(
      static_cast<double>(matches), benchmark::Counter::kIsIterationInvariantRate |
                                        benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * options.devices * options.channels);
}

// The whole scan: devices x 32 channels, class entries as symbolic links.
void BM_Scan(benchmark::State& state) {
  runScan(state, shape(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Scan)->ArgName("devices")->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// The same with real directories in the base directory.
void BM_ScanDirectories(benchmark::State& state) {
  runScan(state, shape(static_cast<int>(state.range(0)), false));
}
BENCHMARK(BM_ScanDirectories)->ArgName("devices")->Arg(64)->Unit(benchmark::kMillisecond);

// With missing label and attribute files.
void BM_ScanSparse(benchmark::State& state) {
  runScan(state, shape(static_cast<int>(state.range(0)), true, true));
}
BENCHMARK(BM_ScanSparse)->ArgName("devices")->Arg(64)->Unit(benchmark::kMillisecond);

// Step 3 alone: the pattern search (listings and matching).
void BM_SearchPattern(benchmark::State& state) {
  const std::string pattern = JoinPath(BenchTree(shape(64)), "hwmon*/temp*");
  for (auto _ : state) {
    SearchResult result = SearchPattern(pattern);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SearchPattern)->Unit(benchmark::kMicrosecond);

std::string sampleDir() { return BenchTree(shape(64)) + "/hwmon0"; }

// One whole-file read of an attribute file, as the scan does it.
void BM_ReadWholeFile(benchmark::State& state) {
  const std::string file = sampleDir() + "/temp12_input";
  for (auto _ : state) {
    FileContent content = ReadWholeFile(file);
    benchmark::DoNotOptimize(content);
  }
}
BENCHMARK(BM_ReadWholeFile);

// The same system calls made directly (open, read, read, close), for the
// floor that ReadWholeFile adds to.
void BM_RawOpenReadClose(benchmark::State& state) {
  const std::string file = sampleDir() + "/temp12_input";
  char buffer[4096];
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
    benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
    ::close(fd);
  }
}
BENCHMARK(BM_RawOpenReadClose);

// The same calls with the file opened relative to an open directory, to
// show what path resolution costs.
void BM_RawOpenatReadClose(benchmark::State& state) {
  const int dir = ::open(sampleDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char buffer[4096];
  for (auto _ : state) {
    const int fd = ::openat(dir, "temp12_input", O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
    benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
    ::close(fd);
  }
  ::close(dir);
}
BENCHMARK(BM_RawOpenatReadClose);

void BM_QueryStatus(benchmark::State& state) {
  const std::string file = sampleDir() + "/temp12_input";
  for (auto _ : state) benchmark::DoNotOptimize(QueryStatus(file));
}
BENCHMARK(BM_QueryStatus);

void BM_QueryStatusMissing(benchmark::State& state) {
  const std::string file = sampleDir() + "/temp99_input";
  for (auto _ : state) benchmark::DoNotOptimize(QueryStatus(file));
}
BENCHMARK(BM_QueryStatusMissing);

// The text work of one match and one channel, without any file access.
void BM_PathWorkPerMatch(benchmark::State& state) {
  const std::string file = sampleDir() + "/temp12_input";
  for (auto _ : state) {
    const std::string baseDir = DirPart(file);
    std::string name = JoinPath(baseDir, "name");
    const std::string_view last = LastElement(file);
    const std::string_view skey = last.substr(0, last.find('_'));
    std::string labelFile(skey);
    labelFile += "_label";
    std::string label = JoinPath(baseDir, labelFile);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(label);
  }
}
BENCHMARK(BM_PathWorkPerMatch);

void BM_PathWorkPerChannel(benchmark::State& state) {
  const std::string baseDir = sampleDir();
  for (auto _ : state) {
    const std::string prefix = JoinPath(baseDir, "temp12");
    for (const char* suffix : {"_input", "_max", "_crit", "_alarm"}) {
      std::string path = prefix + suffix;
      benchmark::DoNotOptimize(path);
    }
  }
}
BENCHMARK(BM_PathWorkPerChannel);

void BM_LabelText(benchmark::State& state) {
  const std::string raw = "Package id 0\n";
  for (auto _ : state) {
    const std::string lowered = LowerCase(raw);
    std::string label = ReplaceSpaces(TrimWhiteSpace(lowered));
    benchmark::DoNotOptimize(label);
  }
}
BENCHMARK(BM_LabelText);

void BM_ParseValue(benchmark::State& state) {
  const std::string raw = "45000\n";
  for (auto _ : state) {
    const ParsedFloat value = ParseFloat(TrimWhiteSpace(raw));
    benchmark::DoNotOptimize(value.value);
  }
}
BENCHMARK(BM_ParseValue);

}  // namespace
