// Every allocation of a run failed in turn, as SQLite tests its memory
// handling: a run is made once to count its allocations, then once per
// allocation with that one failing (std::bad_alloc, or a null pointer from
// the nothrow forms), and once more with it and every later one failing,
// as a heap that stays exhausted. Each run must end whole (the unfaulted
// run's output) or out of memory ("out of memory" and status 1 for the
// tool and hwmon-temps-devices, the UNKNOWN line and status 3 for the
// plugin): never a crash, an abort, a partial or a wrong output.
//
// In this process the seam is the counting operator new of this binary
// (counting_new.h), armed for exactly the duration of one run. Start-up
// before main is reached out of process, by the probes (alloc_probe.cpp):
// the programs' mains with the seam armed from the process's first
// allocation on.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "check.h"
#include "check_command.h"
#include "command.h"
#include "counting_new.h"
#include "devices_command.h"
#include "fault_tree.h"
#include "testutil.h"

namespace {

using Run = std::function<int(int, char**, int, int)>;

// One program as the loop drives it.
struct Program {
  std::string name;
  Run run;
  std::vector<std::string> argv;
  Outcome outOfMemory;
};

// Runs the program with the seam armed for exactly its duration.
Outcome runArmed(const Program& program, std::size_t failAt, bool persistent) {
  return RunInProcess(program.argv, [&](int argc, char** argv, int out, int err) {
    allocationSeam = AllocationSeam{};
    allocationSeam.failAt = failAt;
    allocationSeam.persistent = persistent;
    allocationSeam.armed = true;
    const int status = program.run(argc, argv, out, err);
    allocationSeam.armed = false;
    return status;
  });
}

Outcome checkOutOfMemory() {
  const CheckOutput line = UnknownOutput("out of memory");
  return {static_cast<int>(line.state), line.text, ""};
}

// The loop over one program; its counts go into `summary`.
void everyAllocationFailingInTurn(const Program& program, std::string& summary) {
  SCOPED_TRACE(program.name);
  // A first run leaves what later runs reuse (hwmon_path's storage), so
  // the count is taken on the second.
  (void)runArmed(program, 0, false);
  const Outcome whole = runArmed(program, 0, false);
  const std::size_t total = allocationSeam.count;
  ASSERT_GT(total, 10u) << "the seam counts nothing: is operator new replaced in this binary?";
  ASSERT_NE(whole, program.outOfMemory);
  summary += program.name + ": " + std::to_string(total) + " allocations";
  for (const bool persistent : {false, true}) {
    std::size_t wholeRuns = 0;
    std::size_t outOfMemoryRuns = 0;
    for (std::size_t k = 1; k <= total; ++k) {
      const Outcome got = runArmed(program, k, persistent);
      const bool isWhole = got == whole;
      const bool isOutOfMemory = got == program.outOfMemory;
      EXPECT_TRUE(isWhole || isOutOfMemory)
          << "allocation #" << k << (persistent ? " and every later one" : "") << " failing: " << got
          << "\n  whole run: " << whole;
      EXPECT_GT(allocationSeam.failed, 0u) << "allocation #" << k << " never made";
      wholeRuns += isWhole ? 1 : 0;
      outOfMemoryRuns += isOutOfMemory ? 1 : 0;
    }
    summary += std::string(persistent ? "; from #k on: " : "; #k alone: ") + std::to_string(outOfMemoryRuns) +
               " out of memory, " + std::to_string(wholeRuns) + " whole";
  }
  summary += "\n";
}

TEST(AllocationFaults, EveryAllocationOfARunFailingInTurn) {
  if (RunsUnderSanitizer()) GTEST_SKIP() << "the sanitizer's runtime replaces operator new itself";
  FaultTree fixture;
  const std::string base = fixture.base();
  const std::vector<Program> programs = {
      {"hwmon-temps", RunCommand, {"hwmon-temps", "-path", base}, {1, "", "out of memory\n"}},
      {"check_hwmon_temps", RunCheck, {"check_hwmon_temps", "-v", "-w", "40", "-p", base}, checkOutOfMemory()},
      {"hwmon-temps-devices", RunDevices, {"hwmon-temps-devices", "-p", base}, {1, "", "out of memory\n"}},
      {"hwmon-temps-devices -f prometheus", RunDevices,
       {"hwmon-temps-devices", "-p", base, "-f", "prometheus"}, {1, "", "out of memory\n"}},
  };
  std::string summary;
  for (const Program& program : programs) everyAllocationFailingInTurn(program, summary);
  std::printf("%s", summary.c_str());
}

// The probe's outcome with its count line, if any, taken off standard error.
struct ProbeRun {
  Outcome outcome;
  int termSignal;
  std::string counts;
};

ProbeRun runProbe(const std::string& program, const std::vector<std::string>& argv,
                  const std::vector<std::string>& environment) {
  ProcessOptions options;
  options.program = program;
  options.argv = argv;
  options.environment = environment;
  const ProcessResult result = RunProcess(options);
  ProbeRun run{{result.exitStatus, result.out, result.err}, result.termSignal, ""};
  const std::size_t counts = run.outcome.err.find("allocations: ");
  if (counts != std::string::npos) {
    run.counts = run.outcome.err.substr(counts);
    run.outcome.err.erase(counts);
  }
  return run;
}

// From the first allocation of the process on, start-up before main
// included: a failure there ends as every other one, and is no abort by
// std::terminate. Each k fails alone.
TEST(AllocationFaults, EveryAllocationOfTheProcessFailingInTurn) {
  if (RunsUnderSanitizer()) GTEST_SKIP() << "the sanitizer's runtime replaces operator new itself";
  FaultTree fixture;
  const std::string base = fixture.base();
  struct Probe {
    std::string name;
    std::string program;
    std::vector<std::string> argv;
    Outcome outOfMemory;
  };
  const std::vector<Probe> probes = {
      {"hwmon-temps", ALLOC_PROBE_TOOL, {"hwmon-temps", "-path", base}, {1, "", "out of memory\n"}},
      {"check_hwmon_temps", ALLOC_PROBE_CHECK, {"check_hwmon_temps", "-v", "-w", "40", "-p", base},
       checkOutOfMemory()},
      {"hwmon-temps-devices", ALLOC_PROBE_DEVICES, {"hwmon-temps-devices", "-p", base}, {1, "", "out of memory\n"}},
  };
  std::string summary;
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    const ProbeRun counted = runProbe(probe.program, probe.argv, {"HWMON_TEMPS_COUNT_ALLOCATIONS=1"});
    std::size_t beforeMain = 0;
    std::size_t total = 0;
    ASSERT_EQ(std::sscanf(counted.counts.c_str(), "allocations: %zu before main, %zu in all", &beforeMain, &total), 2)
        << counted.outcome;
    const Outcome whole = runProbe(probe.program, probe.argv, {}).outcome;
    EXPECT_EQ(counted.outcome, whole);
    ASSERT_NE(whole, probe.outOfMemory);
    std::size_t wholeRuns = 0;
    std::size_t outOfMemoryRuns = 0;
    for (std::size_t k = 1; k <= total; ++k) {
      const ProbeRun got = runProbe(probe.program, probe.argv, {"HWMON_TEMPS_FAIL_ALLOCATION=" + std::to_string(k)});
      const bool isWhole = got.termSignal == 0 && got.outcome == whole;
      const bool isOutOfMemory = got.termSignal == 0 && got.outcome == probe.outOfMemory;
      EXPECT_TRUE(isWhole || isOutOfMemory)
          << "allocation #" << k << (k <= beforeMain ? " (before main)" : "") << " failing: " << got.outcome
          << ", signal " << got.termSignal;
      // What start-up sets up is needed by every run.
      if (k <= beforeMain) {
        EXPECT_TRUE(isOutOfMemory) << "allocation #" << k << " before main: " << got.outcome;
      }
      wholeRuns += isWhole ? 1 : 0;
      outOfMemoryRuns += isOutOfMemory ? 1 : 0;
    }
    summary += probe.name + " process: " + std::to_string(total) + " allocations, " + std::to_string(beforeMain) +
               " before main; " + std::to_string(outOfMemoryRuns) + " out of memory, " + std::to_string(wholeRuns) +
               " whole\n";
  }
  std::printf("%s", summary.c_str());
}

}  // namespace
