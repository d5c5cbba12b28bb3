/*
 * Keeps a process-wide record of the directories MakeScratchRoot made, each path as made mapped to
 * its canonical path, and checks every destructive step against that record. ScratchRefusal
 * canonicalizes the given root and requires it among the recorded canonical paths. It then
 * resolves the target path element by element through links and requires the result strictly below
 * that root, or equal to it with wholeRoot. The remove, chmod and rename wrappers act on the path
 * as given only when ScratchRefusal returns "". A root can be checked only between MakeScratchRoot
 * and ForgetScratchRoot.
 */
#include "scratch_guard.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex registryLock;
// The roots as made (mkdtemp's path) and each one's canonical path.
std::map<std::string, std::string>& registry() {
  // Built on the first call to registry(), whatever order other files' globals are initialized in.
  static std::map<std::string, std::string> roots;
  return roots;
}

// Searches by value, not by key: the caller holds a canonical path, while the keys are paths as
// made, and the two differ when a directory above the root is a link. The search is linear in the
// number of recorded roots.
bool isRecorded(const std::string& canonicalRoot) {
  const std::lock_guard<std::mutex> hold(registryLock);
  for (const auto& [made, canonical] : registry()) {
    if (canonical == canonicalRoot) return true;
  }
  return false;
}

// `path` resolved as the kernel would walk it, element by element, every
// link on the way followed (the last one only with `followLast`); a tail
// that does not exist is taken as written. "" when the links loop.
std::string resolve(const std::string& path, bool followLast) {
  // Elements still to walk. A link's target is pushed onto the front, so it is walked before the
  // rest of the path. relative_path drops the leading "/", so every walk starts at "/".
  std::deque<std::string> left;
  for (const fs::path& element : fs::path(path).relative_path()) left.push_back(element.string());
  std::vector<std::string> done;  // the resolved elements below "/"
  int links = 0;
  while (!left.empty()) {
    const std::string element = left.front();
    left.pop_front();
    // A trailing slash iterates to an empty last element, so "@/" resolves like "@".
    if (element.empty() || element == ".") continue;
    // Pops lexically, after any links before it have been expanded, so ".." leaves the link's
    // target and not the link's name; at "/" it stays at "/".
    if (element == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    std::string here;
    for (const std::string& d : done) here += "/" + d;
    here += "/" + element;
    struct stat st;
    const bool last = left.empty();
    // When lstat fails, as for an element not made yet, or when the entry is no link, the element
    // is kept as written. A link in the last position is followed only for kTarget.
    if (::lstat(here.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && (!last || followLast)) {
      // A self-link such as "loop" -> "loop" never shortens left, so this count is its only way
      // out.
      if (++links > 40) return "";
      std::error_code ec;
      const fs::path target = fs::read_symlink(here, ec);
      if (ec) return "";
      // A relative target continues from the link's directory because the link's own name was
      // never pushed onto done. For example, "up" -> ".." under /t/r expands to "..", which pops
      // r.
      if (target.is_absolute()) done.clear();
      std::deque<std::string> expanded;
      for (const fs::path& t : target.relative_path()) expanded.push_back(t.string());
      left.insert(left.begin(), expanded.begin(), expanded.end());
      continue;
    }
    done.push_back(element);
  }
  std::string out;
  for (const std::string& d : done) out += "/" + d;
  return out.empty() ? "/" : out;
}

}  // namespace

// Taken by value because mkdtemp overwrites the XXXXXX in place through data().
ScratchMade MakeScratchRoot(std::string templ) {
  if (::mkdtemp(templ.data()) == nullptr) return {{}, "mkdtemp " + templ + ": " + std::strerror(errno)};
  std::error_code ec;
  // Stored canonical so that later checks compare like with like against resolve's output, with
  // links above the root resolved.
  const std::string canonical = fs::canonical(templ, ec).string();
  if (ec) return {{}, "canonical " + templ + ": " + ec.message()};
  const std::lock_guard<std::mutex> hold(registryLock);
  registry()[templ] = canonical;
  return {templ, {}};
}

void ForgetScratchRoot(const std::string& root) {
  const std::lock_guard<std::mutex> hold(registryLock);
  registry().erase(root);
}

// The root is checked before the path, so a bad root is reported even when the path is empty too.
std::string ScratchRefusal(const std::string& root, const std::string& path, ScratchReach reach, bool wholeRoot) {
  if (root.empty()) return "empty scratch root (for path [" + path + "])";
  if (root.front() != '/') return "relative scratch root [" + root + "] (for path [" + path + "])";
  std::error_code ec;
  const std::string canonicalRoot = fs::canonical(root, ec).string();
  // Fails for a root that no longer exists, because canonical needs every element to exist.
  if (ec) return "scratch root [" + root + "]: " + ec.message();
  if (!isRecorded(canonicalRoot)) {
    return "[" + root + "] is not a scratch directory that this process made (for path [" + path + "])";
  }
  if (path.empty()) return "empty path below [" + root + "]";
  if (path.front() != '/') return "relative path [" + path + "] below [" + root + "]";
  const std::string resolved = resolve(path, reach == ScratchReach::kTarget);
  if (resolved.empty()) return "[" + path + "]: too many levels of links";
  // "@", "@/", "@/." and "@/dir/.." all resolve to this.
  if (resolved == canonicalRoot) {
    if (wholeRoot) return "";
    return "[" + path + "] is the scratch root [" + root + "] itself";
  }
  // The "/" appended before the prefix test stops "@-sibling/x" from passing just because its text
  // begins with the root's.
  if (resolved.compare(0, canonicalRoot.size() + 1, canonicalRoot + "/") != 0) {
    return "[" + path + "] resolves to [" + resolved + "], outside the scratch root [" + root + "]";
  }
  return "";
}

std::string ScratchRemoveAll(const std::string& root, const std::string& path, bool wholeRoot) {
  // kEntry matches remove_all, which removes a last link itself and not what it leads to.
  const std::string refusal = ScratchRefusal(root, path, ScratchReach::kEntry, wholeRoot);
  if (!refusal.empty()) return "refused: " + refusal;
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec ? "removing " + path + ": " + ec.message() : "";
}

std::string ScratchChmod(const std::string& root, const std::string& path, mode_t mode, bool wholeRoot) {
  // kTarget because chmod follows a last link, so the check looks where chmod will act.
  const std::string refusal = ScratchRefusal(root, path, ScratchReach::kTarget, wholeRoot);
  if (!refusal.empty()) return "refused: " + refusal;
  return ::chmod(path.c_str(), mode) == 0 ? "" : "chmod " + path + ": " + std::strerror(errno);
}

std::string ScratchRename(const std::string& root, const std::string& from, const std::string& to) {
  // Both ends use kEntry, since rename acts on links themselves; the first refusal stops the
  // rename before it happens.
  for (const std::string* path : {&from, &to}) {
    const std::string refusal = ScratchRefusal(root, *path, ScratchReach::kEntry);
    if (!refusal.empty()) return "refused: " + refusal;
  }
  return ::rename(from.c_str(), to.c_str()) == 0 ? "" : "rename " + from + " " + to + ": " + std::strerror(errno);
}

std::string ScratchRemoveTree(const std::string& root) {
  // The root goes first, so a mode a test left on it cannot stop the walk below.
  if (std::string changed = ScratchChmod(root, root, 0700, true); !changed.empty()) return changed;
  std::error_code ec;
  // Each directory is chmodded when the iterator reaches it, before increment descends into it, so
  // a parent's mode is undone before its entries are listed. An iteration error ends the loop, and
  // remove_all then reports what it could not remove.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Links to directories are skipped, since chmod would follow them to targets that may lie
    // outside.
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    if (std::string changed = ScratchChmod(root, it->path().string(), 0700); !changed.empty()) return changed;
  }
  return ScratchRemoveAll(root, root, true);
}
