// All system calls that the tool makes on the scanned tree: whole-file
// reads, status queries and directory listings. Interrupted calls are
// repeated.
#pragma once

#include <string>
#include <vector>

#include "error.h"

struct [[nodiscard]] FileContent {
  std::string bytes;  // everything read, also the bytes before a failure
  Error error;
};

// Reads the file at `path` to its end, whatever size it reports. Opening
// never blocks: an idle FIFO reads as an empty file. A file that is not a
// regular file is given up with an error once it has given more than
// kMaxIrregularFileBytes, so endless devices cannot exhaust memory.
// A directory opens but fails at its first read: no bytes and an error.
FileContent ReadWholeFile(const std::string& path);

inline constexpr std::size_t kMaxIrregularFileBytes = 64 * 1024;

enum class FileStatus {
  kMissing,     // the status query failed with ENOENT
  kDirectory,   // exists and is a directory, symbolic links followed
  kOther,       // exists and is not a directory
  kUnknown,     // the query failed with another error
};

// Queries the status of `path`, following symbolic links.
FileStatus QueryStatus(const std::string& path);

struct [[nodiscard]] DirectoryListing {
  std::vector<std::string> names;  // never "." or ".."; in listing order
  Error error;  // set when the directory could not be opened or read whole
};

// Lists the entry names of the directory `path`. A listing that fails
// part-way keeps the names read until then, with the error.
DirectoryListing ListDirectory(const std::string& path);
