// The report encoder on realistic reports: chip names and labels as real
// chips give them, values in whole and fractional degrees.
#include <benchmark/benchmark.h>

#include "bench_tree.h"
#include "report.h"

namespace {

// chips x 32 labels; 64 chips give the 2048 channels of the default tree.
void BM_EncodeReport(benchmark::State& state) {
  HwmonTreeOptions options;
  options.devices = static_cast<int>(state.range(0));
  const SensorReport report = ExpectedReport(options);
  std::size_t bytes = 0;
  for (auto _ : state) {
    EncodedReport encoded = EncodeReport(report);
    bytes = encoded.data.size();
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * options.devices * options.channels);
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeReport)->ArgName("chips")->Arg(64)->Arg(4)->Unit(benchmark::kMicrosecond);

// Strings that need escaping and decoding: every label with a non-ASCII
// character, a tab and a quotation mark.
void BM_EncodeReportEscaped(benchmark::State& state) {
  HwmonTreeOptions options;
  SensorReport report;
  for (auto& [chip, sensor] : ExpectedReport(options)) {
    Sensor& escaped = report[chip];
    for (auto& [label, temp] : sensor) escaped.emplace("t\xc3\xa9mp\t\"" + label + "\"", temp);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    EncodedReport encoded = EncodeReport(report);
    bytes = encoded.data.size();
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeReportEscaped)->Unit(benchmark::kMicrosecond);

}  // namespace
