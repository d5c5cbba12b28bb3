// check_hwmon_temps end to end: the built plugin on small trees, its exit
// statuses, and nothing on standard error.
#include <gtest/gtest.h>

#include "testutil.h"

namespace {

// Each case runs the built plugin as its own process on a small tree and checks the exit status,
// the output up to its first newline, a final newline and an empty standard error.
TEST(CheckPlugin, StatusesAndFirstLines) {
  TempTree tree;
  // Millidegrees: 41000 reads as 41 and a max of 80000 as High 80, which the performance data show
  // as the range @80:, so "-w 40" turns the same channel to WARNING because 41 is above 40.
  tree.File("cool/hwmon0/name", "coretemp\n");
  tree.File("cool/hwmon0/temp1_input", "41000\n");
  tree.File("cool/hwmon0/temp1_max", "80000\n");
  // 101000 is above the crit of 100000, so this tree gives CRITICAL with "Critical 100" and @100:
  // as the critical range.
  tree.File("hot/hwmon0/name", "coretemp\n");
  tree.File("hot/hwmon0/temp1_input", "101000\n");
  tree.File("hot/hwmon0/temp1_crit", "100000\n");
  // An empty directory that exists: no channel is found, which is UNKNOWN by default and OK with
  // --no-channels=ok, unlike a path that is missing or names a file.
  tree.Dir("none");
  // A label FIFO that nobody writes: read as empty, without blocking (an
  // open that waited for a writer would hang the case until the suite's
  // time-out).
  tree.File("fifo/hwmon0/name", "coretemp\n");
  tree.File("fifo/hwmon0/temp1_input", "42000\n");
  tree.Fifo("fifo/hwmon0/temp1_label");
  // The cool tree is the base of most cases, from the option errors to the time-limit and
  // include/exclude cases.
  const std::string cool = tree.Path("cool");
  // args follow the program name; firstLine is all the output before its first newline.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  };
  // The cases cover the three check states, the no-channels rule, path and pattern errors,
  // time-limit parsing, abbreviated and ambiguous long options, and the version and help texts.
  const std::vector<Case> cases = {
      {{"-p", cool}, 0, "HWMON_TEMPS OK - 1 channel checked, hottest coretemp/temp1 41 | 'coretemp/temp1'=41;@80:;"},
      {{"-p", cool, "-w", "40"}, 1,
       "HWMON_TEMPS WARNING - 1 channel checked, 1 WARNING: coretemp/temp1 41 WARNING (warning range 40) | "
       "'coretemp/temp1'=41;40;"},
      {{"-p", tree.Path("hot")}, 2,
       "HWMON_TEMPS CRITICAL - 1 channel checked, 1 CRITICAL: coretemp/temp1 101 CRITICAL (Critical 100) | "
       "'coretemp/temp1'=101;;@100:"},
      {{"-p", tree.Path("none")}, 3,
       "HWMON_TEMPS UNKNOWN - no temperature channel checked under " + tree.Path("none")},
      {{"-p", tree.Path("none"), "--no-channels=ok"}, 0,
       "HWMON_TEMPS OK - no temperature channel checked under " + tree.Path("none")},
      // A base path that names nothing is no host without sensors.
      {{"-p", tree.Path("absent"), "--no-channels=ok"}, 3,
       "HWMON_TEMPS UNKNOWN - no such directory: " + tree.Path("absent")},
      {{"-p", tree.Path("absent")}, 3, "HWMON_TEMPS UNKNOWN - no such directory: " + tree.Path("absent")},
      {{"-p", tree.Path("absent"), "--no-channels=unknown"}, 3,
       "HWMON_TEMPS UNKNOWN - no such directory: " + tree.Path("absent")},
      {{"-p", tree.Path("absent*"), "--no-channels=ok"}, 3,
       "HWMON_TEMPS UNKNOWN - no such directory: " + tree.Path("absent*")},
      {{"-p", tree.Path("cool/hwmon0/name"), "--no-channels=ok"}, 3,
       "HWMON_TEMPS UNKNOWN - no such directory: " + tree.Path("cool/hwmon0/name")},
      {{"-p", tree.Path("none") + "/", "--no-channels=ok"}, 0,
       "HWMON_TEMPS OK - no temperature channel checked under " + tree.Path("none") + "/"},
      {{"-p", tree.Path("no?e"), "--no-channels=ok"}, 0,
       "HWMON_TEMPS OK - no temperature channel checked under " + tree.Path("no?e")},
      // Patterns are read whole when parsed, whatever the tree holds.
      {{"-p", tree.Path("none"), "-x", "zzz*["}, 3,
       "HWMON_TEMPS UNKNOWN - -x/--exclude: syntax error in pattern ([ without its ]): zzz*[ "
       "(see check_hwmon_temps --help)"},
      {{"-p", cool, "-i", "coretemp/*", "--include=[[:nope:]]"}, 3,
       "HWMON_TEMPS UNKNOWN - -i/--include: syntax error in pattern (unknown character class): [[:nope:]] "
       "(see check_hwmon_temps --help)"},
      // A time limit that no run here reaches (the suite's own time-out
      // ends a test first): its state is taken, and the check ends as it
      // would without it, however slow the machine.
      {{"-p", cool, "-t", "86400:critical"}, 0,
       "HWMON_TEMPS OK - 1 channel checked, hottest coretemp/temp1 41 | 'coretemp/temp1'=41;@80:;"},
      {{"-p", cool, "-t", "5:bad"}, 3,
       "HWMON_TEMPS UNKNOWN - -t/--timeout: the state after \":\" is none of ok, warning, critical, unknown, 0 "
       "to 3: 5:bad (see check_hwmon_temps --help)"},
      {{"-p", cool, "-x", "coretemp/*"}, 3,
       "HWMON_TEMPS UNKNOWN - no temperature channel checked under " + cool},
      {{"-p", cool + "/["}, 3, "HWMON_TEMPS UNKNOWN - scan failed: syntax error in pattern"},
      {{"-p", tree.Path("fifo"), "-t", "86400"}, 0,
       "HWMON_TEMPS OK - 1 channel checked, hottest coretemp/temp1 42 | 'coretemp/temp1'=42;;"},
      {{"-c", "5:1"}, 3,
       "HWMON_TEMPS UNKNOWN - -c/--critical: invalid range: 5:1 (see check_hwmon_temps --help)"},
      {{"--path"}, 3, "HWMON_TEMPS UNKNOWN - option --path needs a value (see check_hwmon_temps --help)"},
      {{"-p", cool, "-t", "4294967306"}, 3,
       "HWMON_TEMPS UNKNOWN - -t/--timeout: not a number of seconds from 1 to 86400: 4294967306 "
       "(see check_hwmon_temps --help)"},
      {{"-p", cool, "-t", "000010"}, 3,
       "HWMON_TEMPS UNKNOWN - -t/--timeout: not a number of seconds from 1 to 86400: 000010 "
       "(see check_hwmon_temps --help)"},
      {{"--pa", cool, "--warn", "40"}, 1,
       "HWMON_TEMPS WARNING - 1 channel checked, 1 WARNING: coretemp/temp1 41 WARNING (warning range 40) | "
       "'coretemp/temp1'=41;40;"},
      {{"-p", cool, "--ver"}, 3,
       "HWMON_TEMPS UNKNOWN - option --ver is ambiguous (--verbose, --version) (see check_hwmon_temps --help)"},
      {{"-V"}, 0, "check_hwmon_temps 1.0.0"},
      {{"--help"}, 0, "check_hwmon_temps 1.0.0 - check every hwmon temperature channel against its limits"},
  };
  // Every case must leave standard error empty, the usage errors included: their text is in the
  // UNKNOWN status line on standard output.
  for (const Case& c : cases) {
    const ProcessResult result = RunCheckPlugin(c.args);
    EXPECT_EQ(result.exitStatus, c.status) << DescribeArgs(c.args) << "\n" << result.out;
    // When the output has no newline, find gives npos and the whole output is compared.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.firstLine) << DescribeArgs(c.args);
    EXPECT_EQ(result.out.back(), '\n') << DescribeArgs(c.args);
    EXPECT_EQ(result.err, "") << DescribeArgs(c.args);
  }
}

// The example tree in the source directory with every nvme channel excluded by -x leaves seven
// channels, and cputin at 92.5 above its High of 90 makes the run WARNING with status 1.
TEST(CheckPlugin, VerboseOnTheExampleTree) {
  const ProcessResult result = RunCheckPlugin({"-v", "-p", HWMON_TEMPS_SOURCE_DIR "/examples/hwmon", "-x", "nvme/*"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "");
  // The whole output is compared: the status line carries the performance data of all seven
  // channels, and -v adds one line per channel in the same order.
  EXPECT_EQ(result.out,
            "HWMON_TEMPS WARNING - 7 channels checked, 1 WARNING: nct6798/cputin 92.5 WARNING (High 90) | "
            "'acpitz/temp1'=27.8;;@119: 'coretemp/package_id_0'=45;@80:;@100: 'coretemp/core_0'=43;@80:;@100: "
            "'coretemp/core_1'=47;@80:;@100: 'nct6798/systin'=36;@80:; 'nct6798/cputin'=92.5;@90:; "
            "'nct6798/auxtin0_\"vrm\\mos\"'=51;;\n"
            "acpitz/temp1 27.8 OK\n"
            "coretemp/package_id_0 45 OK\n"
            "coretemp/core_0 43 OK\n"
            "coretemp/core_1 47 OK\n"
            "nct6798/systin 36 OK\n"
            "nct6798/cputin 92.5 WARNING (High 90)\n"
            "nct6798/auxtin0_\"vrm\\mos\" 51 OK\n");
}

// With at most 3 descriptors, standard input, output and error already take them all, so the first
// file the scan opens fails with EMFILE and the run must end UNKNOWN with the system's text, not
// crash or hang.
TEST(CheckPlugin, OutOfDescriptorsIsUnknownWithTheSystemText) {
  // The sanitizer's and the emulator's runtimes open descriptors of their own, which a limit of 3
  // would starve before the plugin runs.
  if (RunsUnderSanitizer()) GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
  if (RunsUnderEmulator()) GTEST_SKIP() << "the emulator needs descriptors of its own";
  ProcessOptions options;
  options.program = CHECK_HWMON_TEMPS_BINARY;
  options.argv = {"check_hwmon_temps", "-p", HWMON_TEMPS_SOURCE_DIR "/examples/hwmon"};
  options.descriptorLimit = 3;
  const ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.exitStatus, 3);
  // "Too many open files" is the strerror text of EMFILE, passed on after "scan failed: ".
  EXPECT_EQ(result.out, "HWMON_TEMPS UNKNOWN - scan failed: Too many open files\n");
  EXPECT_EQ(result.err, "");
}

}  // namespace
