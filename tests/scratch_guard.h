// The one gate of every destructive step of the tests and benchmarks: a
// path is removed, renamed, truncated or has its mode changed only when it
// resolves strictly inside a scratch directory that this process made.
// Plain functions without GoogleTest, so that the benchmarks use them too;
// testutil.h turns a refusal into a test failure.
#pragma once

#include <string>
#include <sys/types.h>

// A fresh directory made from `templ` (mkdtemp's form, ending in XXXXXX)
// and recorded as a scratch root of this process: `root` is its path as
// made, or `error` says why it could not be made.
struct ScratchMade {
  std::string root;
  std::string error;
};
[[nodiscard]] ScratchMade MakeScratchRoot(std::string templ);

// Ends `root`'s record (after it has been removed).
void ForgetScratchRoot(const std::string& root);

// Which file a path names for the step.
enum class ScratchReach {
  kEntry,   // the entry itself (removal, rename): a last element that is a link is the link
  kTarget,  // what the path leads to (mode change, write): the last link followed too
};

// "" when `path` (absolute) may be changed below the scratch root `root`,
// else why not, naming both: root must be absolute and recorded by
// MakeScratchRoot, and `path`, resolved element by element through every
// link, must lie strictly inside it (the root itself only with
// `wholeRoot`, for the step of the code that made it).
[[nodiscard]] std::string ScratchRefusal(const std::string& root, const std::string& path, ScratchReach reach,
                                         bool wholeRoot = false);

// Each acts only where ScratchRefusal allows it: "" when done, else
// "refused: " and the refusal, or the step and the system's error.
[[nodiscard]] std::string ScratchRemoveAll(const std::string& root, const std::string& path,
                                           bool wholeRoot = false);
[[nodiscard]] std::string ScratchChmod(const std::string& root, const std::string& path, mode_t mode,
                                       bool wholeRoot = false);
[[nodiscard]] std::string ScratchRename(const std::string& root, const std::string& from, const std::string& to);

// Removes the scratch root `root` (absolute, recorded) with everything
// below it, each directory in it first given back its owner's rights so
// that no mode a test left stops the removal half-way: "" when done, else
// the first step refused or failed.
[[nodiscard]] std::string ScratchRemoveTree(const std::string& root);
