// The unit tests' launcher (tests/confine.cpp): with a tree below /tmp,
// which its fresh /tmp would hide, a probe run inside it as root finds the
// build tree writable, the sources and the captured trees readable and
// read-only, and nothing else of the /tmp it came from; and a test that
// dies leaves nothing in the TMPDIR it was given, as root or not.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "testutil.h"

namespace {

// Run from the build tree by the confinement, with the scratch root as $1.
const std::string kProbe =
    "r=$1\n"
    "[ \"$HWMON_TEMPS_CONFINED\" = 1 ] || { echo 'not confined'; exit 0; }\n"
    "echo \"TMPDIR=$TMPDIR\"\n"
    "cat \"$r/clone/main/README\" \"$r/clone/main/../shared/fixtures/tree.tar\"\n"
    "true > \"$r/clone/main/build/test/made\" && echo 'build tree: written'\n"
    "{ true > \"$r/clone/main/made\"; } 2>/dev/null || echo 'sources: read-only'\n"
    "{ true > \"$r/clone/shared/fixtures/made\"; } 2>/dev/null || echo 'captured trees: read-only'\n"
    "[ -e \"$r/elsewhere\" ] || echo 'the rest of /tmp: hidden'\n"
    "true > \"/tmp/${r##*/}-fresh\" && echo '/tmp: written'\n";

TEST(Confine, TreeBelowTmpIsBoundBack) {
#ifndef HWMON_TEMPS_CONFINE_BINARY
  GTEST_SKIP() << "no confinement in this build";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "the confinement needs root";
  TempTree tree;
  if (tree.root.rfind("/tmp/", 0) != 0) GTEST_SKIP() << "the scratch directory is not below /tmp: " << tree.root;
  tree.File("clone/main/README", "the sources\n");
  tree.File("clone/main/build/test/probe.sh", kProbe);
  tree.File("clone/shared/fixtures/tree.tar", "a captured tree\n");
  tree.File("elsewhere", "not the tree's\n");
  tree.Symlink("linked", "clone");
  struct Case {
    std::string what;
    std::string clone;  // the clone's directory, as the build names it
  };
  for (const Case& c : std::vector<Case>{{"named as it is", tree.Path("clone")},
                                         {"named through a link below /tmp", tree.Path("linked")}}) {
    SCOPED_TRACE(c.what);
    ProcessOptions options;
    options.program = HWMON_TEMPS_CONFINE_BINARY;
    options.argv = {"confine", c.clone + "/main/build/test", c.clone + "/main", c.clone + "/main/../shared/fixtures",
                    "--", "/bin/sh", c.clone + "/main/build/test/probe.sh", tree.root};
    options.environment = {"PATH=/usr/bin:/bin"};
    const ProcessResult probe = RunProcess(options);
    // In a chroot whose root is no mount point the tests run as they are.
    if (probe.out == "not confined\n") GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(probe.err, "");
    EXPECT_EQ(probe.exitStatus, 0);
    EXPECT_EQ(probe.out,
              "TMPDIR=/tmp\n"
              "the sources\n"
              "a captured tree\n"
              "build tree: written\n"
              "sources: read-only\n"
              "captured trees: read-only\n"
              "the rest of /tmp: hidden\n"
              "/tmp: written\n");
    // The build tree written inside is the tree's own; the fresh /tmp went
    // with the namespace.
    EXPECT_EQ(ReadFileForTest(tree.Path("clone/main/build/test/made")), "");
    EXPECT_EQ(::access(tree.Path("clone/main/build/test/made").c_str(), F_OK), 0);
    const std::string fresh = "/tmp/" + tree.root.substr(tree.root.rfind('/') + 1) + "-fresh";
    EXPECT_NE(::access(fresh.c_str(), F_OK), 0) << fresh;
    ASSERT_TRUE(tree.RemoveAll(tree.Path("clone/main/build/test/made")));
  }
#endif
}

// A test that dies (here of SIGSEGV, as a crash would end it) before it
// could remove its scratch directory: as root its /tmp was the fresh one of
// its namespace, otherwise a directory made for the run in the TMPDIR given,
// which the launcher's watcher removes. RunProcess returns once every
// holder of the run's standard error, the watcher included, has ended.
TEST(Confine, ATestThatDiesLeavesNothing) {
#ifndef HWMON_TEMPS_CONFINE_BINARY
  GTEST_SKIP() << "no launcher in this build";
#else
  TempTree tree;
  tree.Dir("tmp");
  tree.File("clone/build/keep", "");
  ProcessOptions options;
  options.program = HWMON_TEMPS_CONFINE_BINARY;
  options.argv = {"confine", tree.Path("clone/build"), tree.Path("clone"), "--", "/bin/sh", "-c",
                  "mkdir \"$TMPDIR/hwmon-temps-test-left\" && echo left > \"$TMPDIR/hwmon-temps-test-left/file\" "
                  "&& kill -SEGV $$"};
  options.environment = {"PATH=/usr/bin:/bin", "TMPDIR=" + tree.Path("tmp")};
  const ProcessResult died = RunProcess(options);
  EXPECT_EQ(died.termSignal, SIGSEGV) << died.err;
  EXPECT_EQ(died.err, "");
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Path("tmp"), ec)) {
    left.push_back(entry.path().string());
  }
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(left, std::vector<std::string>{});
#endif
}

// A test run as root drops to an ordinary user to meet an unreadable
// directory of its tree: the TMPDIR it is given must let that user pass,
// whether it is the namespace's fresh /tmp or a directory made for the
// run (as in a chroot, where no namespace can be made).
TEST(Confine, TheRunsTmpdirLetsOtherUsersPass) {
#ifndef HWMON_TEMPS_CONFINE_BINARY
  GTEST_SKIP() << "no launcher in this build";
#else
  TempTree tree;
  tree.Dir("tmp");
  ASSERT_TRUE(tree.Chmod(tree.Path("tmp"), 0755));
  tree.File("clone/build/keep", "");
  ProcessOptions options;
  options.program = HWMON_TEMPS_CONFINE_BINARY;
  options.argv = {"confine", tree.Path("clone/build"), tree.Path("clone"), "--", "/bin/sh", "-c",
                  "stat -c %a \"$TMPDIR\""};
  options.environment = {"PATH=/usr/bin:/bin", "TMPDIR=" + tree.Path("tmp")};
  const ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(result.out == "711\n" || result.out == "1777\n") << result.out;
#endif
}

// A machine that keeps a site policy in /etc/hwmon-temps (made here in a
// mount namespace of the test's own, an overlay on /etc): a test run by
// the launcher sees that directory empty, as root and as an ordinary user
// (whose run hides it in a user namespace), or the run fails with the
// reason where no such namespace can be had; never does it read the
// machine's policy. So do the engine tests, which share lib.sh.
TEST(Confine, TheMachinesSitePolicyIsHidden) {
#ifndef HWMON_TEMPS_CONFINE_BINARY
  GTEST_SKIP() << "no launcher in this build";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "making /etc/hwmon-temps, even in a namespace, needs root";
  TempTree tree;
  ASSERT_TRUE(tree.ChmodRoot(0755));
  tree.Dir("upper");
  tree.Dir("work");
  tree.Dir("tmp");
  ASSERT_TRUE(tree.Chmod(tree.Path("tmp"), 01777));
  tree.Dir("build");
  const std::string confine = HWMON_TEMPS_CONFINE_BINARY;
  const std::string run = confine + " " + tree.Path("build") + " -- /bin/sh -c 'ls -A /etc/hwmon-temps; echo end'";
  tree.File("engine_test.sh", "source " + std::string(HWMON_TEMPS_SOURCE_DIR) +
                                  "/tests/integration/lib.sh\nls -A /etc/hwmon-temps; id -u; echo end\n");
  const std::string libProbe = "bash " + tree.Path("engine_test.sh");
  const std::string script =
      "mount -t overlay overlay -o lowerdir=/etc,upperdir=" + tree.Path("upper") + ",workdir=" + tree.Path("work") +
      " /etc 2>/dev/null || { echo 'no overlay'; exit 0; }\n"
      // The launcher of this test left /proc read-only; an ordinary
      // user's run writes its user namespace's maps there.
      "mount -t proc proc /proc || exit 1\n"
      "mkdir /etc/hwmon-temps && echo 'match */*' > /etc/hwmon-temps/policy\n"
      "echo \"machine: $(ls -A /etc/hwmon-temps)\"\n"
      "echo root: $(" + run + ")\n"
      "echo user: $(setpriv --reuid=65534 --regid=65534 --clear-groups " + run + " 2>&1)\n"
      // The engine tests, run by ctest with no launcher, hide it by their
      // shared library.
      "echo engine tests: $(" + libProbe + ")\n"
      "echo as a user: $(setpriv --reuid=65534 --regid=65534 --clear-groups " + libProbe + " 2>&1)\n";
  ProcessOptions options;
  options.program = "/usr/bin/unshare";
  options.argv = {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script};
  options.environment = {"PATH=/usr/bin:/bin", "TMPDIR=" + tree.Path("tmp")};
  const ProcessResult result = RunProcess(options);
  if (result.out == "no overlay\n") GTEST_SKIP() << "no overlay on /etc can be mounted here";
  if (result.exitStatus != 0 && result.out.empty()) GTEST_SKIP() << "no mount namespace here: " << result.err;
  EXPECT_EQ(result.err, "");
  const std::string noNamespace =
      "user: confine: this machine keeps a site policy in /etc/hwmon-temps that the tests must not read, and no "
      "user namespace can hide it: Operation not permitted\n";
  const std::string engineTests = "engine tests: 0 end\nas a user: 65534 end\n";
  EXPECT_TRUE(result.out == "machine: policy\nroot: end\nuser: end\n" + engineTests ||
              result.out == "machine: policy\nroot: end\n" + noNamespace + engineTests)
      << result.out;
#endif
}

}  // namespace
