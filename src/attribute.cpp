#include "attribute.h"

#include <cerrno>
#include <cstring>

#include "number.h"
#include "text.h"

namespace {

// The reading an attribute file's bytes give: their number, or why none.
Reading readingOf(std::string_view bytes) {
  const ParsedFloat value = ParseFloat(TrimWhiteSpace(bytes));
  if (value.error) {
    const bool range = value.error.message == kNumberRangeError;
    return {0, range ? Absence::kOutOfRange : Absence::kNotANumber};
  }
  return {value.value, Absence::kNone};
}

}  // namespace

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
  return {readingOf(raw.bytes), {}};
}

ChannelLabel ReadChannelLabel(const std::string& labelPath, std::string_view key, ScanFiles& files) {
  const FileBytes raw = ReadWholeFileInto(labelPath, &files.dirs, files.buffer);
  if (raw.outOfResources) return {{}, {}, raw.error};
  if (raw.bytes.empty()) return {std::string(key), {}, {}};
  // Lower-casing comes first: it may turn invalid bytes into U+FFFD, which
  // trimming then keeps.
  const std::string lowered = LowerCase(raw.bytes);
  return {ReplaceSpaces(TrimWhiteSpace(lowered)), std::string(TrimWhiteSpace(raw.bytes)), {}};
}

ChipName ReadChipName(const std::string& namePath, ScanFiles& files) {
  const FileBytes raw = ReadWholeFileInto(namePath, &files.dirs, files.buffer);
  if (raw.outOfResources) return {{}, false, raw.error};
  if (raw.error) return {{}, false, {}};
  return {TrimWhiteSpace(raw.bytes), true, {}};
}

namespace {

// How many parents the power state is looked up in at most: a device
// sits a few levels below its bus's root.
constexpr int kMaxPowerParents = 16;

// A device whose subsystem link leads to a class directory
// (".../class/nvme"), not to a bus (".../bus/i2c").
bool isClassDevice(const std::string& dir) {
  const std::string target = ReadLinkText(dir + "/subsystem");
  const std::string_view path = target;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view parent = path.substr(0, slash);
  return parent == "class" || (parent.size() > 6 && parent.substr(parent.size() - 6) == "/class");
}

}  // namespace

AttributeRead ReadListedAttribute(const std::string& filename, ScanFiles& files) {
  const FileHead raw = ReadFileHeadInto(filename, &files.dirs, files.buffer, PageSize());
  if (raw.outOfResources) return {{0, Absence::kUnreadable}, raw.error};
  if (raw.missing) return {{0, Absence::kMissing}, {}};
  if (raw.longer) return {{0, raw.regular ? Absence::kTooLarge : Absence::kUnreadable}, {}};
  if (raw.error || raw.bytes.empty()) return {{0, Absence::kUnreadable}, {}};
  return {readingOf(raw.bytes), {}};
}

ChannelLabel ReadListedLabel(const std::string& labelPath, std::string_view key, ScanFiles& files) {
  const FileHead raw = ReadFileHeadInto(labelPath, &files.dirs, files.buffer, PageSize());
  if (raw.outOfResources) return {{}, {}, raw.error};
  if (raw.bytes.empty() || raw.longer) return {std::string(key), {}, {}};
  const std::string lowered = LowerCase(raw.bytes);
  return {ReplaceSpaces(TrimWhiteSpace(lowered)), std::string(TrimWhiteSpace(raw.bytes)), {}};
}

ChipName ReadBoundedChipName(const std::string& namePath, ScanFiles& files) {
  const FileHead raw = ReadFileHeadInto(namePath, &files.dirs, files.buffer, PageSize());
  if (raw.outOfResources) return {{}, false, raw.error};
  if (raw.error || raw.longer) return {{}, false, {}};
  return {TrimWhiteSpace(raw.bytes), true, {}};
}

PowerRead ReadPowerState(const std::string& deviceDir, ScanFiles& files) {
  std::string dir = deviceDir;
  for (int level = 0; level < kMaxPowerParents; ++level) {
    const FileHead raw = ReadFileHeadInto(dir + "/power/runtime_status", nullptr, files.buffer, 64);
    if (raw.outOfResources) return {PowerState::kActive, raw.error};
    // No power directory (a kernel without runtime power management, a
    // device the power core does not know) or a status that cannot be
    // read: the device is read as it always was. Taking it for asleep
    // would hide its readings for good on such a system; taking it for
    // awake costs at most one wake-up per read.
    if (raw.error || raw.longer) return {};
    const std::string_view status = TrimWhiteSpace(raw.bytes);
    if (status == "suspended" || status == "suspending") return {PowerState::kSuspended, {}};
    if (status != "unsupported") return {};
    // Without runtime power management of its own, a class device (nvme0,
    // a thermal zone) is a view of its parent, whose state is its own. A
    // bus device (an I2C chip) is hardware of its own that the kernel
    // keeps powered: its bus's controller suspending between transfers
    // says nothing about it.
    if (!isClassDevice(dir)) return {};
    // A class device's parent is its `device` link (its directory's own
    // parent is the class's grouping directory); one without a parent has
    // none, and the missing file ends the walk.
    dir += "/device";
  }
  return {};
}
