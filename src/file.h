// All system calls that the tool makes on the scanned tree: whole-file
// reads, status queries and directory listings. Interrupted calls are
// repeated.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.h"

struct [[nodiscard]] FileContent {
  std::string bytes;  // everything read, also the bytes before a failure
  Error error;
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

inline constexpr std::size_t kMaxIrregularFileBytes = 64 * 1024;

enum class FileStatus {
  kMissing,     // the status query failed with ENOENT
  kDirectory,   // exists and is a directory, symbolic links followed
  kOther,       // exists and is not a directory
  kUnknown,     // the query failed with another error
};

// Queries the status of `path`, following symbolic links; relative to the
// directory part of `path` when `within` keeps it, as ReadWholeFile.
FileStatus QueryStatus(const std::string& path, ListedDirectories* within = nullptr);

struct [[nodiscard]] DirectoryListing {
  std::vector<std::string> names;  // never "." or ".."; in listing order
  Error error;  // set when the directory could not be opened or read whole
};

// Lists the entry names of the directory `path`. A listing that fails
// part-way keeps the names read until then, with the error. With `keep`,
// the opened directory stays open in it while the process has descriptors
// to spare.
DirectoryListing ListDirectory(const std::string& path, ListedDirectories* keep = nullptr);
