#include "path.h"

namespace {

// True when cleaning leaves `path` as it is: not empty, no element that
// begins with "." and no "/" doubled or at the end (but for "/" itself).
// The scan builds its paths from clean parts, so this is the usual case,
// and it is much cheaper to see than to redo.
bool isClean(std::string_view path) {
  if (path.empty() || path[0] == '.') return false;
  if (path.size() > 1 && path.back() == '/') return false;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    if (slash + 1 < path.size() && (path[slash + 1] == '/' || path[slash + 1] == '.')) return false;
  }
  return true;
}

// Cleans `path` where it stands. The cleaned form is never longer than the
// text read so far (every "/" written stands for at least one "/" read), so
// writing behind the reading position never overwrites unread bytes.
void cleanInPlace(std::string& path) {
  if (isClean(path)) return;
  const std::size_t size = path.size();
  if (size == 0) {
    path = ".";
    return;
  }
  const bool rooted = path[0] == '/';
  std::size_t read = 0;
  std::size_t write = 0;
  // Output before this position is the root or leading ".." elements,
  // which a later ".." cannot remove.
  std::size_t floor = 0;
  if (rooted) {
    read = write = floor = 1;
  }
  auto endsElement = [&](std::size_t i) { return i == size || path[i] == '/'; };
  while (read < size) {
    if (path[read] == '/') {
      ++read;
    } else if (path[read] == '.' && endsElement(read + 1)) {
      ++read;
    } else if (path[read] == '.' && path[read + 1] == '.' && endsElement(read + 2)) {
      read += 2;
      if (write > floor) {
        // Drop the last element written, and the "/" before it.
        --write;
        while (write > floor && path[write] != '/') --write;
      } else if (!rooted) {
        if (write > 0) path[write++] = '/';
        path[write++] = '.';
        path[write++] = '.';
        floor = write;
      }
    } else {
      if (write != (rooted ? 1 : 0)) path[write++] = '/';
      while (read < size && path[read] != '/') path[write++] = path[read++];
    }
  }
  path.resize(write);
  if (path.empty()) path = ".";
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::string cleaned(path);
  cleanInPlace(cleaned);
  return cleaned;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  JoinPathInto(joined, a, b);
  return joined;
}

void JoinPathInto(std::string& joined, std::string_view a, std::string_view b) {
  joined.clear();
  if (a.empty() && b.empty()) return;
  if (!a.empty()) {
    joined.append(a);
    joined.push_back('/');
  }
  joined.append(b);
  cleanInPlace(joined);
}

std::string DirPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the last "/" lets "/name" give "/" rather than the empty text.
  return CleanPath(path.substr(0, slash + 1));
}

std::string_view LastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
