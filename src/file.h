// All system calls that the tool makes on the scanned tree: whole-file
// reads, status queries and directory listings. Interrupted calls are
// repeated.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.h"

struct [[nodiscard]] FileContent {
  std::string bytes;  // everything read, also the bytes before a failure
  Error error;
  // The failure was the process's or the system's running out of
  // descriptors or memory (EMFILE, ENFILE, ENOMEM), not the file's own.
  bool outOfResources = false;
};

// True for the errors by which the process or the system runs out of
// descriptors or memory: EMFILE, ENFILE and ENOMEM.
bool IsOutOfResources(int err);

// Storage that whole-file reads reuse. It only grows, so a large file is
// allocated once for all its reads rather than once per read, and it is
// never filled with zeros first: the read itself is the first to touch it.
struct ReadBuffer {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

struct [[nodiscard]] FileBytes {
  std::string_view bytes;  // in the buffer read into; valid until its next use
  Error error;
  bool outOfResources = false;  // as in FileContent
};

// Directories kept open after they were listed, by the path they were
// listed under, so that the files in them are opened and queried relative
// to them instead of walking their whole path (often through a symbolic
// link) again for every file. Closes them when it goes away.
struct ListedDirectories {
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const {
      return std::hash<std::string_view>{}(path);
    }
  };
  std::unordered_map<std::string, int, PathHash, std::equal_to<>> descriptors;
  std::size_t room = 0;  // how many more may be kept
  bool roomKnown = false;
  // The directory found last (a key of `descriptors`): the scan reads the
  // files of one directory after another.
  std::string_view lastDir;
  int lastFd = -1;

  ListedDirectories() = default;
  ListedDirectories(const ListedDirectories&) = delete;
  ListedDirectories& operator=(const ListedDirectories&) = delete;
  ~ListedDirectories();
};

// Reads the file at `path` to its end, whatever size it reports. Opening
// never blocks: an idle FIFO reads as an empty file. A file that is not a
// regular file is given up with an error once it has given more than
// kMaxIrregularFileBytes, so endless devices cannot exhaust memory.
// A directory opens but fails at its first read: no bytes and an error.
// When the directory part of `path` is kept in `within`, the file is
// opened relative to that directory, with the outcome that opening `path`
// gives as long as the path still leads to the directory that was listed.
FileContent ReadWholeFile(const std::string& path, ListedDirectories* within = nullptr);

// ReadWholeFile into `buffer`: the same bytes and error, with the bytes
// left in the buffer. A file longer than a sysfs attribute costs one
// status query, and a regular one is read into storage sized once from it.
FileBytes ReadWholeFileInto(const std::string& path, ListedDirectories* within, ReadBuffer& buffer);

inline constexpr std::size_t kMaxIrregularFileBytes = 64 * 1024;

struct [[nodiscard]] FileHead {
  std::string_view bytes;  // in the buffer read into; valid until its next use
  Error error;
  bool outOfResources = false;  // as in FileContent
  // More than the bound was there to read: `bytes` holds the bound's worth.
  bool longer = false;
  bool regular = false;  // only found out (and then set) when `longer`
  bool missing = false;  // the open failed with ENOENT
};

// Reads at most `bound` bytes of the file at `path` into `buffer`, opened
// as ReadWholeFile opens it (relative to a directory kept in `within`):
// the file is never read past its first `bound` + 1 bytes.
FileHead ReadFileHeadInto(const std::string& path, ListedDirectories* within, ReadBuffer& buffer,
                          std::size_t bound);

// The most a sysfs attribute can hold: the system's page size.
std::size_t PageSize();

// The text of the symbolic link `path`, as it is written (not resolved);
// empty when `path` is no link or cannot be read.
std::string ReadLinkText(const std::string& path);

enum class FileStatus {
  kMissing,     // the status query failed with ENOENT
  kDirectory,   // exists and is a directory, symbolic links followed
  kOther,       // exists and is not a directory
  kUnknown,     // the query failed with another error
  kOutOfMemory, // the query failed with ENOMEM
};

// Queries the status of `path`, following symbolic links; relative to the
// directory part of `path` when `within` keeps it, as ReadWholeFile.
FileStatus QueryStatus(const std::string& path, ListedDirectories* within = nullptr);

struct [[nodiscard]] DirectoryListing {
  std::vector<std::string> names;  // never "." or ".."; in listing order
  Error error;  // set when the directory could not be opened or read whole
  bool outOfResources = false;  // as in FileContent
};

// Lists the entry names of the directory `path`. A listing that fails
// part-way keeps the names read until then, with the error. With `keep`,
// the opened directory stays open in it while the process has descriptors
// to spare.
DirectoryListing ListDirectory(const std::string& path, ListedDirectories* keep = nullptr);

struct [[nodiscard]] ResolvedPath {
  std::string path;  // "" when it could not be found out
  Error error;
  bool outOfResources = false;  // as in FileContent
};

// Where the directory `path` really is. When `within` keeps it open, its
// descriptor tells (one query of /proc/self/fd, every symbolic link of the
// way resolved); otherwise, or without /proc, a symbolic link at `path`
// itself is read and joined with its directory, and a plain directory is
// taken where it is. One system call in the usual case.
ResolvedPath ResolveDirectory(const std::string& path, ListedDirectories* within);
