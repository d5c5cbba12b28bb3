// End-to-end tests: the built binary, spawned with chosen arguments,
// program names and standard streams.
#include <gtest/gtest.h>

#include <csignal>

#include "testutil.h"

namespace {

// The tests compare standard error byte for byte, so this text must match exactly; at 94 bytes it
// makes the usage 105 bytes plus the name, which UsageCarriesTheProgramNameAsInvoked checks.
const std::string kUsageBlock =
    "  -path string\n    \tPath where libsensor stores it's information "
    "(default \"/sys/class/hwmon\")\n";

// The whole of standard error after -h, and the tail of it after a flag error.
std::string usage(std::string_view programName) {
  return "Usage of " + std::string(programName) + ":\n" + kUsageBlock;
}

// The whole standard output for a tree with one chip and one channel temp1, without a trailing
// newline; High, Critical and Alarm are 0 because these trees have no such files, so one("a", "1")
// stands for a temp1_input of 1000.
std::string one(std::string_view chip, std::string_view current) {
  return "{\"" + std::string(chip) + "\":{\"temp1\":{\"Current\":" + std::string(current) +
         ",\"High\":0,\"Critical\":0,\"Alarm\":0}}}";
}

// Two small trees, /a and /b, each with one chip named after it.
struct Trees {
  // The directories "a=b" and "-h" show that only the first "=" splits a flag from its value, and
  // that "-h" given as a value is a path, not a request for help.
  Trees() {
    tree.File("a/hwmon0/name", "a\n");
    tree.File("a/hwmon0/temp1_input", "1000\n");
    tree.File("b/hwmon0/name", "b\n");
    tree.File("b/hwmon0/temp1_input", "2000\n");
    tree.File("a=b/hwmon0/name", "a=b\n");
    tree.File("a=b/hwmon0/temp1_input", "3000\n");
    tree.File("-h/hwmon0/name", "dash\n");
    tree.File("-h/hwmon0/temp1_input", "4000\n");
  }
  // Members are built before the constructor body runs, so tree is ready for File even though it
  // is declared below.
  TempTree tree;
};

TEST(CommandLine, ArgumentsOutcomes) {
  Trees trees;
  const std::string a = trees.tree.Path("a");
  const std::string b = trees.tree.Path("b");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  // The last -path wins; parsing stops at the first non-flag, so "extra" hides the later -path b;
  // -h before an unknown flag still exits 0 with usage alone, but the unknown flag first exits 2;
  // "--x" is reported as "-x"; a bad pattern exits 1 with no usage; a missing directory gives "{}"
  // with status 0.
  const std::vector<Case> cases = {
      {{"-path", a}, one("a", "1"), "", 0},
      {{"--path", a}, one("a", "1"), "", 0},
      {{"-path=" + a}, one("a", "1"), "", 0},
      {{"--path=" + a}, one("a", "1"), "", 0},
      {{"-path", a, "-path", b}, one("b", "2"), "", 0},
      {{"-path", a, "extra", "-path", b}, one("a", "1"), "", 0},
      {{"--path=" + a + "=b"}, one("a=b", "3"), "", 0},
      {{"-h"}, "", usage("hwmon-temps"), 0},
      {{"-help"}, "", usage("hwmon-temps"), 0},
      {{"--help"}, "", usage("hwmon-temps"), 0},
      {{"-help=1"}, "", usage("hwmon-temps"), 0},
      {{"-h", "-x"}, "", usage("hwmon-temps"), 0},
      {{"-x", "-h"}, "", "flag provided but not defined: -x\n" + usage("hwmon-temps"), 2},
      {{"-x=1"}, "", "flag provided but not defined: -x\n" + usage("hwmon-temps"), 2},
      {{"--x"}, "", "flag provided but not defined: -x\n" + usage("hwmon-temps"), 2},
      {{"-HELP"}, "", "flag provided but not defined: -HELP\n" + usage("hwmon-temps"), 2},
      {{"---x"}, "", "bad flag syntax: ---x\n" + usage("hwmon-temps"), 2},
      {{"-=x"}, "", "bad flag syntax: -=x\n" + usage("hwmon-temps"), 2},
      {{"-path"}, "", "flag needs an argument: -path\n" + usage("hwmon-temps"), 2},
      {{"-path", a + "/["}, "", "syntax error in pattern\n", 1},
      {{"-path", trees.tree.Path("missing")}, "{}", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DescribeArgs(c.args));
    const ProcessResult result = RunTool(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitStatus, c.status);
    // termSignal 0 checks that each run ended by exiting, not by a signal.
    EXPECT_EQ(result.termSignal, 0);
  }
}

TEST(CommandLine, OptionLikeValuesAndRelativePaths) {
  Trees trees;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Run inside the tree so that relative base paths and "-h" as a
  // directory name can be told apart from the default.
  const std::vector<Case> cases = {
      {{"-path", "-h"}, one("dash", "4")},
      {{"-path=a"}, one("a", "1")},
      {{"-path="}, "{}"},
      {{"-path", ""}, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DescribeArgs(c.args));
    ProcessOptions options;
    options.program = HWMON_TEMPS_BINARY;
    options.argv = {"hwmon-temps"};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    // Running from the tree root lets "-h" and "a" resolve as relative paths; the empty base gives
    // "{}" here because the root's entries are a, b, a=b and -h, none of them an hwmon directory.
    options.workingDirectory = trees.tree.root;
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
  }
}

// An empty base scans the working directory itself, so hwmon7 directly under the root is found,
// unlike the Trees root with its differently named entries.
TEST(CommandLine, EmptyBaseFromTheWorkingDirectory) {
  TempTree tree;
  tree.File("hwmon7/name", "here\n");
  tree.File("hwmon7/temp1_input", "7000\n");
  ProcessOptions options;
  options.program = HWMON_TEMPS_BINARY;
  options.argv = {"hwmon-temps", "-path="};
  options.workingDirectory = tree.root;
  EXPECT_EQ(RunProcess(options).out, one("here", "7"));
}

// argv[0] is printed exactly as given, empty or with spaces; 105 is the length of the usage
// without the name.
TEST(CommandLine, UsageCarriesTheProgramNameAsInvoked) {
  for (const std::string& name : {std::string("./x"), std::string(""),
                                  std::string("/usr/local/bin/hwmon-temps"),
                                  std::string("name with spaces")}) {
    SCOPED_TRACE("argv[0]: " + name);
    ProcessOptions options;
    options.program = HWMON_TEMPS_BINARY;
    options.argv = {name, "-h"};
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.err, usage(name));
    EXPECT_EQ(result.err.size(), 105 + name.size());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exitStatus, 0);
  }
}

// With no arguments at all there is no name and no flag, so the default path is scanned; only the
// braces are checked because the machine's sensors decide the contents.
TEST(CommandLine, EmptyArgumentVectorScansTheDefault) {
  if (RunsUnderEmulator()) {
    GTEST_SKIP() << "qemu-user always gives the program an argv[0]";
  }
  ProcessOptions options;
  options.program = HWMON_TEMPS_BINARY;
  options.argv = {};
  const ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.front(), '{');
  EXPECT_EQ(result.out.back(), '}');
}

// In the process itself, where the kernel cannot add an argv[0]: no name,
// nothing parsed, the scan of hwmon_path as it stands.
TEST(CommandLine, EmptyArgumentVectorInProcess) {
  TempTree tree;
  tree.File("hwmon0/name", "a\n");
  tree.File("hwmon0/temp1_input", "1000\n");
  const ProcessResult result = RunCommandInProcess({}, tree.root);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  // Output matching one("a", "1") shows that the tree given to RunCommandInProcess is the one
  // scanned.
  EXPECT_EQ(result.out, one("a", "1"));
}

// hwmon0 holds a NaN alarm and hwmon1 an infinite input: the run writes nothing to standard
// output, exits 1, and the message names NaN rather than the infinity.
TEST(CommandLine, NonFiniteValueFailsWithoutOutput) {
  TempTree tree;
  tree.File("hwmon0/name", "a\n");
  tree.File("hwmon0/temp1_input", "1000\n");
  tree.File("hwmon0/temp1_alarm", "nan\n");
  tree.File("hwmon1/name", "b\n");
  tree.File("hwmon1/temp1_input", "inf\n");
  const ProcessResult result = RunTool({"-path", tree.root});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "json: unsupported value: NaN\n");
  EXPECT_EQ(result.exitStatus, 1);
}

// A tree whose document is larger than a pipe's buffer.
struct LargeTree {
  // Eight devices of 200 labelled channels each give 1600 channels, which the test below requires
  // to exceed 65536 bytes of output.
  LargeTree() {
    for (int dev = 0; dev < 8; ++dev) {
      const std::string dir = "hwmon" + std::to_string(dev) + "/";
      tree.File(dir + "name", "chip" + std::to_string(dev) + "\n");
      for (int ch = 0; ch < 200; ++ch) {
        const std::string prefix = dir + "temp" + std::to_string(ch);
        tree.File(prefix + "_label", "Channel Label " + std::to_string(ch) + "\n");
        // Inputs step by 37 thousandths per channel, so no two channels of a device share a
        // reading.
        tree.File(prefix + "_input", std::to_string(20000 + ch * 37) + "\n");
        tree.File(prefix + "_max", "80000\n");
      }
    }
  }
  TempTree tree;
};

// The run with a normal pipe is the reference; a reader pausing 200 microseconds on blocking and
// non-blocking pipes must receive the same bytes, so partial or refused writes may not lose or
// repeat output.
TEST(Output, LargeDocumentArrivesWholeThroughSlowPipes) {
  LargeTree large;
  const ProcessResult fast = RunTool({"-path", large.tree.root});
  ASSERT_EQ(fast.exitStatus, 0);
  ASSERT_GT(fast.out.size(), 65536u);  // more than a pipe buffer holds
  for (const StdoutKind kind : {StdoutKind::kPipe, StdoutKind::kNonBlockingPipe}) {
    SCOPED_TRACE(kind == StdoutKind::kPipe ? "blocking pipe" : "non-blocking pipe");
    ProcessOptions options;
    options.program = HWMON_TEMPS_BINARY;
    options.argv = {"hwmon-temps", "-path", large.tree.root};
    options.stdoutKind = kind;
    options.slowReadDelayMicros = 200;
    const ProcessResult slow = RunProcess(options);
    EXPECT_EQ(slow.exitStatus, 0);
    EXPECT_EQ(slow.err, "");
    EXPECT_EQ(slow.out, fast.out);
  }
}

// Every case must end by SIGPIPE with exitStatus -1, even when the launched process ignores or
// blocks the signal.
TEST(Output, BrokenPipeEndsBySigpipe) {
  LargeTree large;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool ignore;
    bool block;
    bool stderrClosed;
  };
  const std::vector<Case> cases = {
      {"document, SIGPIPE default", {"-path", large.tree.root}, false, false, false},
      {"document, SIGPIPE ignored", {"-path", large.tree.root}, true, false, false},
      {"document, SIGPIPE blocked", {"-path", large.tree.root}, false, true, false},
      {"usage, SIGPIPE ignored", {"-h"}, true, false, true},
      {"message, SIGPIPE ignored", {"-x"}, true, false, true},
      {"error line, SIGPIPE ignored", {"-path", "["}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOptions options;
    options.program = HWMON_TEMPS_BINARY;
    options.argv = {"hwmon-temps"};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    // The document goes to standard output, so its reader is closed; usage and messages go only to
    // standard error, so there standard output stays a pipe and the standard error reader is
    // closed instead.
    options.stdoutKind = c.stderrClosed ? StdoutKind::kPipe : StdoutKind::kClosedPipe;
    options.closeStderrReader = c.stderrClosed;
    options.ignoreSigpipe = c.ignore;
    options.blockSigpipe = c.block;
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.termSignal, SIGPIPE);
    EXPECT_EQ(result.exitStatus, -1);
  }
}

// A failed write of the document is reported on standard error with the system's text for the
// cause, and the run exits 1.
TEST(Output, FailedWriteIsReported) {
  Trees trees;
  struct Case {
    const char* what;
    StdoutKind kind;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"/dev/full", StdoutKind::kDevFull, "write error: No space left on device\n"},
      {"closed descriptor", StdoutKind::kClosed, "write error: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOptions options;
    options.program = HWMON_TEMPS_BINARY;
    options.argv = {"hwmon-temps", "-path", trees.tree.Path("a")};
    options.stdoutKind = c.kind;
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitStatus, 1);
  }
}

TEST(Output, NothingButMessagesWhenStdoutIsUnusable) {
  // Help and errors never touch standard output, so a broken one does not
  // change their outcome.
  ProcessOptions options;
  options.program = HWMON_TEMPS_BINARY;
  options.argv = {"hwmon-temps", "-h"};
  options.stdoutKind = StdoutKind::kClosedPipe;
  const ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, usage("hwmon-temps"));
}

// The checked-in example tree, located from the source directory so that it does not depend on
// where the tests run.
const std::string kExampleTree = std::string(HWMON_TEMPS_SOURCE_DIR) + "/examples/hwmon";

// The document of examples/hwmon from a run without limits, the reference
// for runs under limits. The README shows it, and the documentation test
// checks it there; here it must hold the tree's ten channels.
std::string ExampleDocument() {
  // This run has no limits and serves as the reference for the limited runs that follow.
  const ProcessResult result = RunTool({"-path", kExampleTree});
  EXPECT_EQ(result.exitStatus, 0);
  size_t channels = 0;
  // Each channel holds one "Current" key, so counting them counts channels; searching on from at +
  // 1 moves past each match.
  for (size_t at = result.out.find("\"Current\":"); at != std::string::npos;
       at = result.out.find("\"Current\":", at + 1)) {
    ++channels;
  }
  EXPECT_EQ(channels, 10u) << result.out;
  return result.out;
}


TEST(Resources, RunningOutOfDescriptorsFailsInsteadOfLosingChannels) {
  if (RunsUnderSanitizer()) GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
  if (RunsUnderEmulator()) GTEST_SKIP() << "the emulator needs descriptors of its own";
  const std::string document = ExampleDocument();
  struct Case {
    unsigned long limit;
    bool closeStdin;
    bool fails;
  };
  // With 0, 1 and 2 taken, a limit of 3 leaves no descriptor at all; one
  // is enough for the scan, which then keeps no directory open. Closed,
  // standard input leaves descriptor 0 to the scan.
  for (const Case c : std::vector<Case>{
           {3, false, true}, {4, false, false}, {5, false, false}, {6, false, false},
           {3, true, false}, {4, true, false}}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(c.limit) +
                 (c.closeStdin ? ", standard input closed" : ""));
    ProcessOptions options;
    options.descriptorLimit = c.limit;
    options.closeStdin = c.closeStdin;
    // Each limit is compared against the unlimited document, so a run that loses channels quietly
    // fails as surely as one that errors.
    const ProcessResult result = RunTool({"-path", kExampleTree}, options);
    // A failing run must print nothing at all, not a partial document, and report the system's
    // text for running out of descriptors.
    if (c.fails) {
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "Too many open files\n");
      EXPECT_EQ(result.exitStatus, 1);
    } else {
      EXPECT_EQ(result.out, document);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exitStatus, 0);
    }
  }
}

TEST(Resources, RunningOutOfMemoryFailsWithoutOutput) {
  if (RunsUnderSanitizer()) GTEST_SKIP() << "the sanitizer runtime reserves address space of its own";
  if (RunsUnderEmulator()) GTEST_SKIP() << "the emulator reserves address space of its own";
  // 16 MiB of address space start the tool and scan a small tree, but hold
  // neither a 32 MiB name nor 24 MiB of labels.
  constexpr unsigned long kLimit = 16ul << 20;
  TempTree bigName;
  // A single name of 32 MiB, twice the address space limit.
  bigName.File("hwmon0/name", std::string(32u << 20, 'n'));
  bigName.File("hwmon0/temp1_input", "1000\n");
  TempTree bigLabels;
  bigLabels.File("hwmon0/name", "chip\n");
  for (int i = 1; i <= 400; ++i) {
    const std::string channel = "hwmon0/temp" + std::to_string(i);
    // Each label of about 60000 bytes fits easily, but the 400 together come to some 24 million
    // bytes, so this tree fails only if they are all held at once.
    bigLabels.File(channel + "_label", std::to_string(i) + std::string(60000, 'L'));
    bigLabels.File(channel + "_input", "1000\n");
  }
  ProcessOptions options;
  options.addressSpaceLimit = kLimit;
  const std::string document = ExampleDocument();
  // The small example tree under the same limit must still give the full document, so the limit
  // alone does not make a normal run fail.
  const ProcessResult small = RunTool({"-path", kExampleTree}, options);
  EXPECT_EQ(small.out, document);
  EXPECT_EQ(small.exitStatus, 0);
  for (const TempTree* tree : {&bigName, &bigLabels}) {
    SCOPED_TRACE(tree == &bigName ? "a 32 MiB name" : "400 labels of 60 kB");
    const ProcessResult result = RunTool({"-path", tree->root}, options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "out of memory\n");
    EXPECT_EQ(result.exitStatus, 1);
    // Running out of memory must end in the message and exit 1, not in death by a signal.
    EXPECT_EQ(result.termSignal, 0);
  }
}

}  // namespace
