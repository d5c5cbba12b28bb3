// The gate of the tests' destructive steps: what it refuses, and that a
// refused step leaves everything as it was.
#include "scratch_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "testutil.h"

namespace {

// One table row: the root and path passed to ScratchRefusal before expansion, and whether
// ScratchRefusal must return "".
struct Case {
  std::string name;
  std::string root;  // "@" stands for the tree's root
  std::string path;  // "@" at the start for the tree's root
  ScratchReach reach;
  bool wholeRoot;
  bool allowed;
};

// Only a leading "@" is replaced, so "@-sibling/x" becomes a sibling that shares the root's text
// as a prefix, while "", "tmp" and "/" pass through unchanged.
std::string expand(const std::string& text, const TempTree& tree) {
  return text.compare(0, 1, "@") == 0 ? tree.root + text.substr(1) : text;
}

// Names each case's path, root and reach when one goes wrong.
std::string describe(const Case& c) {
  return c.name + ": root [" + c.root + "] path [" + c.path + "] " +
         (c.reach == ScratchReach::kEntry ? "entry" : "target") + (c.wholeRoot ? " whole root" : "");
}

}  // namespace

// Each refusal must also contain its expanded path. The empty-path case is exempt, since "" is
// found in any string.
TEST(ScratchGuard, RefusesEverythingNotStrictlyInsideTheScratchRoot) {
  TempTree tree;
  tree.File("dir/file", "x\n");
  // "out" and "etc" lead outside, and "up" -> ".." leaves through its parent. "loop" names itself,
  // so resolving it exceeds the link limit, and "inner" stays inside.
  tree.Symlink("out", "/");
  tree.Symlink("up", "..");
  tree.Symlink("etc", "/etc");
  tree.Symlink("inner", "dir");
  tree.Symlink("loop", "loop");
  tree.Symlink("dangling-out", "/nonexistent-hwmon-temps-target");
  // Lies inside a recorded root but is never recorded itself, so its canonical path matches no
  // record.
  tree.Dir("madeByNobody");
  constexpr auto kEntry = ScratchReach::kEntry;
  constexpr auto kTarget = ScratchReach::kTarget;
  const std::vector<Case> cases = {
      // What fs::path(root) / "/" gives: the whole machine.
      {"the file system's root", "@", (std::filesystem::path(tree.root) / "/").string(), kEntry, false, false},
      {"the file system's root, whole root allowed", "@", "/", kEntry, true, false},
      {"dot-dot out of the root", "@", "@/../etc", kEntry, false, false},
      {"dot-dot deeper out of the root", "@", "@/dir/../../../etc/passwd", kTarget, false, false},
      {"dot-dot back to the root", "@", "@/dir/..", kEntry, false, false},
      {"a link to / on the way", "@", "@/out/etc", kEntry, false, false},
      {"a link to .. on the way", "@", "@/up/x", kEntry, false, false},
      {"a link out, followed by a mode change", "@", "@/etc", kTarget, false, false},
      {"a dangling link out, followed by a write", "@", "@/dangling-out", kTarget, false, false},
      {"a link that loops", "@", "@/loop", kTarget, false, false},
      {"an empty root", "", "@/dir/file", kEntry, false, false},
      {"a relative root", "tmp", "@/dir/file", kEntry, false, false},
      {"a relative root of .", ".", "@/dir/file", kEntry, true, false},
      {"a root that no test made", "@/madeByNobody", "@/madeByNobody/x", kEntry, false, false},
      {"a root that no test made, as a whole", "@/madeByNobody", "@/madeByNobody", kEntry, true, false},
      {"/tmp as a root", "/tmp", "/tmp/x", kEntry, true, false},
      {"the root itself, not as its maker", "@", "@", kEntry, false, false},
      {"the root itself with a slash, not as its maker", "@", "@/", kEntry, false, false},
      {"the root itself as a target, not as its maker", "@", "@/.", kTarget, false, false},
      {"an empty path", "@", "", kEntry, false, false},
      {"a relative path", "@", "dir/file", kEntry, false, false},
      {"a sibling with the root as its prefix", "@", "@-sibling/x", kEntry, false, false},
      // What the tests do.
      {"a file", "@", "@/dir/file", kTarget, false, true},
      {"a directory", "@", "@/dir", kEntry, false, true},
      {"a path not made yet", "@", "@/new/deeper/file", kTarget, false, true},
      {"a link out, as itself", "@", "@/etc", kEntry, false, true},
      {"a link that stays inside, followed", "@", "@/inner/file", kTarget, false, true},
      {"dot-dot that stays inside", "@", "@/dir/../inner", kEntry, false, true},
      {"the root itself, by its maker", "@", "@", kEntry, true, true},
  };
  for (const Case& c : cases) {
    // kEntry cases leave a last link unfollowed, so "@/etc" as an entry is allowed while "@/etc"
    // as a target resolves to /etc and is refused.
    const std::string refusal = ScratchRefusal(expand(c.root, tree), expand(c.path, tree), c.reach, c.wholeRoot);
    if (c.allowed) {
      EXPECT_EQ(refusal, "") << describe(c);
    } else {
      EXPECT_NE(refusal, "") << describe(c);
      // A refusal names the path it refused.
      if (!c.path.empty()) {
        // Refusal messages quote the path exactly as given, so the search uses the same expansion.
        EXPECT_NE(refusal.find(expand(c.path, tree)), std::string::npos) << refusal;
      }
    }
  }
}

TEST(ScratchGuard, RefusedStepsLeaveEverythingAsItWas) {
  TempTree tree;
  // A second recorded root, but a different one, so passing through it from tree is still outside
  // tree's root.
  TempTree other;  // stands for everything outside: the guard made it, but not for this tree
  other.File("kept", "kept\n");
  ASSERT_TRUE(other.Chmod(other.Path("kept"), 0644));
  tree.Symlink("out", other.root);
  tree.File("mine", "mine\n");

  // The link "out" sits on the way, and links on the way are followed even for kEntry.
  EXPECT_EQ(ScratchRemoveAll(tree.root, tree.Path("out/kept")).compare(0, 9, "refused: "), 0);
  // tree's root, then "..", then other's name: the ".." pops lexically out of tree before other's
  // name is added.
  EXPECT_EQ(ScratchRemoveAll(tree.root, tree.root + "/../" + std::filesystem::path(other.root).filename().string()).compare(0, 9, "refused: "), 0);
  EXPECT_EQ(ScratchChmod(tree.root, tree.Path("out/kept"), 0).compare(0, 9, "refused: "), 0);
  // The link itself, but chmod uses kTarget, which follows it to other.root.
  EXPECT_EQ(ScratchChmod(tree.root, tree.Path("out"), 0).compare(0, 9, "refused: "), 0);
  EXPECT_EQ(ScratchRename(tree.root, tree.Path("out/kept"), tree.Path("taken")).compare(0, 9, "refused: "), 0);
  // The source is inside, but the destination resolves through "out" into other, and rename checks
  // both.
  EXPECT_EQ(ScratchRename(tree.root, tree.Path("mine"), tree.Path("out/mine")).compare(0, 9, "refused: "), 0);
  // The root itself without wholeRoot is refused even though it is recorded.
  EXPECT_EQ(ScratchRemoveAll(tree.root, tree.root).compare(0, 9, "refused: "), 0);
  EXPECT_EQ(ReadFileForTest(other.Path("kept")), "kept\n");
  struct stat st;
  ASSERT_EQ(::stat(other.Path("kept").c_str(), &st), 0);
  // 07777 keeps only the permission bits, so the file type does not affect the compare.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadFileForTest(tree.Path("mine")), "mine\n");

  // The same steps inside the tree are done; removing the link out
  // removes the link, not what it leads to.
  EXPECT_EQ(ScratchRename(tree.root, tree.Path("mine"), tree.Path("moved")), "");
  EXPECT_EQ(ReadFileForTest(tree.Path("moved")), "mine\n");
  EXPECT_EQ(ScratchChmod(tree.root, tree.Path("moved"), 0600), "");
  // As an entry the last link "out" is not followed, so only the link is removed.
  EXPECT_EQ(ScratchRemoveAll(tree.root, tree.Path("out")), "");
  EXPECT_EQ(ReadFileForTest(other.Path("kept")), "kept\n");
  // symlink_status does not follow the link, so this checks that the link itself is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree.Path("out"))));
}

// Once the TempTree is out of scope its root no longer counts as recorded, even for a new
// directory at the same path.
TEST(ScratchGuard, ARemovedTreeIsNoLongerAScratchRoot) {
  std::string root;
  {
    TempTree tree;
    root = tree.root;
    EXPECT_EQ(ScratchRefusal(root, root + "/x", ScratchReach::kEntry), "");
  }
  // Someone else may make a directory of that name now.
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  EXPECT_NE(ScratchRefusal(root, root + "/x", ScratchReach::kEntry), "");
  // Plain rmdir, because the guard now refuses this root.
  ASSERT_EQ(::rmdir(root.c_str()), 0);
}
