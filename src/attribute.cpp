#include "attribute.h"

#include <cerrno>
#include <cstring>

#include "number.h"
#include "text.h"

AttributeRead ReadAttribute(const std::string& filename, ScanFiles& files) {
  // Only ENOENT counts as missing; any other outcome of the query still
  // gets the file opened, so that its own error decides.
  const FileStatus status = QueryStatus(filename, &files.dirs);
  if (status == FileStatus::kMissing) return {{0, Absence::kMissing}, {}};
  if (status == FileStatus::kOutOfMemory) {
    return {{0, Absence::kUnreadable}, Error{std::strerror(ENOMEM)}};
  }
  const FileBytes raw = ReadWholeFileInto(filename, &files.dirs, files.buffer);
  if (raw.outOfResources) return {{0, Absence::kUnreadable}, raw.error};
  // A sysfs attribute that has nothing to say fails its read; no bytes at
  // all (a FIFO without a writer, an empty file) is no reading either.
  if (raw.error || raw.bytes.empty()) return {{0, Absence::kUnreadable}, {}};
  const ParsedFloat value = ParseFloat(TrimWhiteSpace(raw.bytes));
  if (value.error) {
    const bool range = value.error.message == kNumberRangeError;
    return {{0, range ? Absence::kOutOfRange : Absence::kNotANumber}, {}};
  }
  return {{value.value, Absence::kNone}, {}};
}

ChannelLabel ReadChannelLabel(const std::string& labelPath, std::string_view key, ScanFiles& files) {
  const FileBytes raw = ReadWholeFileInto(labelPath, &files.dirs, files.buffer);
  if (raw.outOfResources) return {{}, raw.error};
  if (raw.bytes.empty()) return {std::string(key), {}};
  // Lower-casing comes first: it may turn invalid bytes into U+FFFD, which
  // trimming then keeps.
  const std::string lowered = LowerCase(raw.bytes);
  return {ReplaceSpaces(TrimWhiteSpace(lowered)), {}};
}

ChipName ReadChipName(const std::string& namePath, ScanFiles& files) {
  const FileBytes raw = ReadWholeFileInto(namePath, &files.dirs, files.buffer);
  if (raw.outOfResources) return {{}, false, raw.error};
  if (raw.error) return {{}, false, {}};
  return {TrimWhiteSpace(raw.bytes), true, {}};
}
