#include "file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

Error systemError(int err) { return Error{std::strerror(err)}; }

int openRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags);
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

// True when the open file is a regular file. Asked only once a file has
// grown past kMaxIrregularFileBytes, so the small files of sysfs never pay
// for the extra system call.
bool isRegularFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

FileContent ReadWholeFile(const std::string& path) {
  FileContent result;
  // O_NONBLOCK: opening a FIFO without a writer must not wait for one, and
  // a FIFO with an idle writer reads as empty instead of blocking.
  const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    result.error = systemError(errno);
    return result;
  }
  // A sysfs attribute is at most one page: read it into the stack buffer
  // (one data read, one read of 0) and copy it out, which for short texts
  // stays within the string's inline storage.
  char stackBuffer[8192];
  std::size_t used = 0;
  std::string& heap = result.bytes;
  bool onHeap = false;
  bool checkedRegular = false;
  for (;;) {
    char* buffer = stackBuffer;
    std::size_t capacity = sizeof stackBuffer;
    if (onHeap) {
      if (used == heap.size()) heap.resize(heap.size() * 2);
      buffer = heap.data();
      capacity = heap.size();
    } else if (used == capacity) {
      heap.resize(capacity * 4);
      std::memcpy(heap.data(), stackBuffer, used);
      onHeap = true;
      continue;
    }
    const ssize_t n = readRetrying(fd, buffer + used, capacity - used);
    if (n == 0) break;
    if (n < 0) {
      // A FIFO whose writer has nothing to say yet: take what is there.
      if (errno != EAGAIN) result.error = systemError(errno);
      break;
    }
    used += static_cast<std::size_t>(n);
    if (used > kMaxIrregularFileBytes && !checkedRegular) {
      checkedRegular = true;
      if (!isRegularFile(fd)) {
        result.error = Error{"not a regular file and longer than the bound"};
        break;
      }
    }
  }
  ::close(fd);
  if (onHeap) {
    heap.resize(used);
  } else {
    heap.assign(stackBuffer, used);
  }
  return result;
}

FileStatus QueryStatus(const std::string& path) {
  struct stat st;
  int rc;
  do {
    rc = ::stat(path.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno == ENOENT ? FileStatus::kMissing : FileStatus::kUnknown;
  return S_ISDIR(st.st_mode) ? FileStatus::kDirectory : FileStatus::kOther;
}

DirectoryListing ListDirectory(const std::string& path) {
  DirectoryListing result;
  const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) {
    result.error = systemError(errno);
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
      result.error = systemError(errno);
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
  ::close(fd);
  return result;
}
