#include "file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "path.h"

namespace {

Error systemError(int err) { return Error{std::strerror(err)}; }

// Sets the error of a failed call, with whether it was for lack of
// descriptors or memory.
template <typename Result>
void setFailure(Result& result, int err) {
  result.error = systemError(err);
  result.outOfResources = IsOutOfResources(err);
}

// One read asks for at most this much, well within what a read may
// return on any system (ssize_t of 32 bits included), and small enough
// that the time limit's signal, which the kernel takes only between
// calls on a regular file, is not held off by one long copy.
constexpr std::size_t kMaxReadRequest = std::size_t{1} << 20;

// The largest buffer that is ever asked for; offsets within it fit ptrdiff_t.
constexpr auto kMaxBufferSize = static_cast<std::size_t>(PTRDIFF_MAX);

// Makes `buffer` hold at least `size` bytes, keeping its first `keep`.
// The new storage is left uninitialised.
void reserve(ReadBuffer& buffer, std::size_t size, std::size_t keep) {
  if (buffer.size >= size) return;
  std::unique_ptr<char[]> grown(new char[size]);
  if (keep > 0) std::memcpy(grown.get(), buffer.data.get(), keep);
  buffer.data = std::move(grown);
  buffer.size = size;
}

int openRetrying(int dirfd, const char* path, int flags) {
  int fd;
  do {
    fd = ::openat(dirfd, path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t readRetrying(int fd, char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// At most this many directories are kept, and never more than the
// descriptor limit allows with some to spare for the files being read.
constexpr std::size_t kMaxKeptDirectories = 65536;
constexpr rlim_t kSpareDescriptors = 32;

bool haveRoom(ListedDirectories& dirs) {
  if (!dirs.roomKnown) {
    dirs.roomKnown = true;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 2 * kSpareDescriptors) {
      const rlim_t room = limit.rlim_cur - kSpareDescriptors;
      dirs.room = room < kMaxKeptDirectories ? static_cast<std::size_t>(room) : kMaxKeptDirectories;
    }
  }
  return dirs.room > 0;
}

// Closes every kept directory and keeps no more: the process has run out
// of descriptors, and the whole paths serve as well.
void releaseAll(ListedDirectories& dirs) {
  for (const auto& [path, fd] : dirs.descriptors) ::close(fd);
  dirs.descriptors.clear();
  dirs.lastDir = {};
  dirs.lastFd = -1;
  dirs.room = 0;
  dirs.roomKnown = true;
}

bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// A path split into a kept directory and the name inside it, or AT_FDCWD
// and the whole path.
struct Located {
  int dirfd;
  const char* name;
};

Located locate(ListedDirectories* within, const std::string& path) {
  const Located whole{AT_FDCWD, path.c_str()};
  // A path too long for the system stays whole so that it is refused as
  // before; the name alone would be found.
  if (within == nullptr || within->descriptors.empty() || path.size() >= PATH_MAX) return whole;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return whole;
  const std::string_view dir = slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
  const char* const name = path.c_str() + slash + 1;
  if (within->lastFd >= 0 && dir == within->lastDir) return {within->lastFd, name};
  const auto kept = within->descriptors.find(dir);
  if (kept == within->descriptors.end()) return whole;
  within->lastDir = kept->first;
  within->lastFd = kept->second;
  return {kept->second, name};
}

// Opens the whole path. Should the process have run out of descriptors
// while directories are kept, they are given up and the open is tried again.
int openWhole(const std::string& path, int flags, ListedDirectories* kept) {
  int fd = openRetrying(AT_FDCWD, path.c_str(), flags);
  if (fd < 0 && kept != nullptr && !kept->descriptors.empty() && outOfDescriptors(errno)) {
    releaseAll(*kept);
    fd = openRetrying(AT_FDCWD, path.c_str(), flags);
  }
  return fd;
}

// Opens `path` for reading, relative to its kept directory when there is
// one. The name is opened there without following a symbolic link: the
// system counts the links of a whole path towards its limit, so a link in
// the place of the file is opened by the whole path, which counts them all.
int openForReading(const std::string& path, ListedDirectories* within) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const Located at = locate(within, path);
  if (at.dirfd != AT_FDCWD) {
    const int fd = openRetrying(at.dirfd, at.name, kFlags | O_NOFOLLOW);
    if (fd >= 0 || (errno != ELOOP && !outOfDescriptors(errno))) return fd;
  }
  return openWhole(path, kFlags, within);
}

}  // namespace

bool IsOutOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

ListedDirectories::~ListedDirectories() {
  for (const auto& [path, fd] : descriptors) ::close(fd);
}

FileContent ReadWholeFile(const std::string& path, ListedDirectories* within) {
  ReadBuffer buffer;
  const FileBytes read = ReadWholeFileInto(path, within, buffer);
  return {std::string(read.bytes), read.error, read.outOfResources};
}

FileBytes ReadWholeFileInto(const std::string& path, ListedDirectories* within, ReadBuffer& buffer) {
  FileBytes result;
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one, and
  // a FIFO with an idle writer reads as empty instead of blocking.
  const int fd = openForReading(path, within);
  if (fd < 0) {
    setFailure(result, errno);
    return result;
  }
  // A sysfs attribute is at most one page: read it into the stack buffer
  // (one data read, one read of 0) and copy it out.
  char stackBuffer[8192];
  std::size_t used = 0;
  bool onHeap = false;
  bool regular = false;
  // How much of the storage a file that is not regular may fill before it
  // is given room to grow: doubling from four stack buffers, so that an
  // endless device gives the same bytes however large the storage is.
  std::size_t irregularRoom = 4 * sizeof stackBuffer;
  for (;;) {
    char* data = stackBuffer;
    std::size_t capacity = sizeof stackBuffer;
    if (!onHeap && used == capacity) {
      // Larger than an attribute: the file's own size sizes the storage
      // once, so a large regular file costs one copy of itself per read.
      struct stat st;
      regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
      std::size_t want = irregularRoom;
      if (regular && st.st_size > 0) {
        const auto size = static_cast<std::uintmax_t>(st.st_size);
        want = size < kMaxBufferSize ? std::max(want, static_cast<std::size_t>(size) + 1) : kMaxBufferSize;
      }
      reserve(buffer, want, 0);
      std::memcpy(buffer.data.get(), stackBuffer, used);
      onHeap = true;
    }
    if (onHeap) {
      capacity = regular ? buffer.size : std::min(buffer.size, irregularRoom);
      if (used == capacity) {
        if (capacity == kMaxBufferSize) {
          setFailure(result, ENOMEM);
          break;
        }
        const std::size_t grown = capacity > kMaxBufferSize / 2 ? kMaxBufferSize : 2 * capacity;
        reserve(buffer, grown, used);
        if (!regular) irregularRoom = grown;
        capacity = grown;
      }
      data = buffer.data.get();
    }
    const ssize_t n = readRetrying(fd, data + used, std::min(capacity - used, kMaxReadRequest));
    if (n == 0) break;
    if (n < 0) {
      // A FIFO whose writer has nothing to say yet: take what is there.
      if (errno != EAGAIN) setFailure(result, errno);
      break;
    }
    used += static_cast<std::size_t>(n);
    if (onHeap && !regular && used > kMaxIrregularFileBytes) {
      result.error = Error{"not a regular file and longer than the bound"};
      break;
    }
  }
  ::close(fd);
  if (!onHeap) {
    reserve(buffer, used, 0);
    if (used > 0) std::memcpy(buffer.data.get(), stackBuffer, used);
  }
  result.bytes = std::string_view(buffer.data.get(), used);
  return result;
}

FileHead ReadFileHeadInto(const std::string& path, ListedDirectories* within, ReadBuffer& buffer,
                          std::size_t bound) {
  FileHead result;
  const int fd = openForReading(path, within);
  if (fd < 0) {
    result.missing = errno == ENOENT;
    setFailure(result, errno);
    return result;
  }
  // One byte past the bound tells a file of exactly the bound from a
  // longer one.
  const std::size_t room = bound + 1;
  reserve(buffer, room, 0);
  std::size_t used = 0;
  while (used < room) {
    const ssize_t n = readRetrying(fd, buffer.data.get() + used, room - used);
    if (n == 0) break;
    if (n < 0) {
      // A FIFO whose writer has nothing to say yet: take what is there.
      if (errno != EAGAIN) setFailure(result, errno);
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  if (used > bound) {
    used = bound;
    result.longer = true;
    struct stat st;
    result.regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  ::close(fd);
  result.bytes = std::string_view(buffer.data.get(), used);
  return result;
}

std::size_t PageSize() {
  static const std::size_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
  }();
  return size;
}

std::string ReadLinkText(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
  return std::string(target, static_cast<std::size_t>(n));
}

FileStatus QueryStatus(const std::string& path, ListedDirectories* within) {
  struct stat st;
  int rc = -1;
  const Located at = locate(within, path);
  bool whole = at.dirfd == AT_FDCWD;
  if (!whole) {
    // As for opening: a symbolic link is followed by the whole path.
    do {
      rc = ::fstatat(at.dirfd, at.name, &st, AT_SYMLINK_NOFOLLOW);
    } while (rc != 0 && errno == EINTR);
    whole = rc == 0 && S_ISLNK(st.st_mode);
  }
  while (whole) {
    rc = ::stat(path.c_str(), &st);
    whole = rc != 0 && errno == EINTR;
  }
  if (rc != 0) {
    if (errno == ENOENT) return FileStatus::kMissing;
    return errno == ENOMEM ? FileStatus::kOutOfMemory : FileStatus::kUnknown;
  }
  return S_ISDIR(st.st_mode) ? FileStatus::kDirectory : FileStatus::kOther;
}

DirectoryListing ListDirectory(const std::string& path, ListedDirectories* keep) {
  DirectoryListing result;
  const int fd = openWhole(path, O_RDONLY | O_CLOEXEC | O_DIRECTORY, keep);
  if (fd < 0) {
    setFailure(result, errno);
    return result;
  }
  // getdents64 directly: no opendir buffer allocation and no fstat.
  alignas(8) char buffer[32768];
  for (;;) {
    long n;
    do {
      n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n == 0) break;
    if (n < 0) {
      setFailure(result, errno);
      break;
    }
    for (long offset = 0; offset < n;) {
      // struct linux_dirent64: u64 ino, s64 off, u16 reclen, u8 type, name.
      const char* entry = buffer + offset;
      unsigned short recordLength;
      std::memcpy(&recordLength, entry + 16, sizeof recordLength);
      const char* name = entry + 19;
      if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
        result.names.emplace_back(name);
      }
      offset += recordLength;
    }
  }
  if (keep != nullptr && haveRoom(*keep) && keep->descriptors.emplace(path, fd).second) {
    --keep->room;
  } else {
    ::close(fd);
  }
  return result;
}

namespace {

// readlink into a string; false with errno set when it fails.
bool readLink(const char* path, std::string& target) {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink(path, buffer, sizeof buffer);
  if (n < 0) return false;
  // A target as long as the buffer may have been cut: unusable.
  if (static_cast<std::size_t>(n) >= sizeof buffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

ResolvedPath ResolveDirectory(const std::string& path, ListedDirectories* within) {
  ResolvedPath result;
  if (within != nullptr) {
    const auto kept = within->descriptors.find(std::string_view(path));
    if (kept != within->descriptors.end()) {
      const std::string fdPath = "/proc/self/fd/" + std::to_string(kept->second);
      std::string target;
      if (readLink(fdPath.c_str(), target)) {
        if (!target.empty() && target.front() == '/') {
          result.path = std::move(target);
          return result;
        }
      } else if (errno == ENOMEM) {
        setFailure(result, errno);
        return result;
      }
    }
  }
  std::string target;
  if (readLink(path.c_str(), target)) {
    result.path = target.front() == '/' ? CleanPath(target) : JoinPath(DirPart(path), target);
    return result;
  }
  if (errno == EINVAL) {
    // Not a symbolic link: the directory is where its path says.
    result.path = CleanPath(path);
    return result;
  }
  setFailure(result, errno);
  return result;
}
