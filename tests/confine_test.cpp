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

}  // namespace
