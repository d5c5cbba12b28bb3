#include "hwmon.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include "file.h"
#include "number.h"
#include "path.h"
#include "pattern.h"
#include "text.h"

namespace {

constexpr std::string_view kChannelPattern = "hwmon*/temp*";
constexpr double kDivisor = 1000;
// In the order of Temp's fields.
constexpr std::string_view kAttributeSuffixes[] = {"_input", "_max", "_crit", "_alarm"};

// The files of one scan: the directories kept open and the storage that
// every read reuses.
struct ScanFiles {
  ListedDirectories dirs;
  ReadBuffer buffer;
};

struct [[nodiscard]] AttributeValue {
  double value;
  Error error;  // only when the process ran out of descriptors or memory
};

// One attribute file as a number of whole units, 0 when it is missing,
// unreadable, not a number or out of range.
AttributeValue readValue(const std::string& filename, ScanFiles& files) {
  // Only ENOENT counts as missing; any other outcome of the query still
  // gets the file opened, so that its own error decides.
  const FileStatus status = QueryStatus(filename, &files.dirs);
  if (status == FileStatus::kMissing) return {0, {}};
  if (status == FileStatus::kOutOfMemory) return {0, Error{std::strerror(ENOMEM)}};
  const FileBytes raw = ReadWholeFileInto(filename, &files.dirs, files.buffer);
  if (raw.outOfResources) return {0, raw.error};
  if (raw.error) return {0, {}};
  const ParsedFloat value = ParseFloat(TrimWhiteSpace(raw.bytes));
  if (value.error) return {0, {}};
  return {value.value / kDivisor, {}};
}

struct [[nodiscard]] ChannelLabel {
  std::string label;
  Error error;  // only when the process ran out of descriptors or memory
};

// The key of a channel: the label file's text, or the prefix when the
// label file gives no bytes at all (a read that failed part-way counts
// with what it gave).
ChannelLabel channelLabel(const std::string& labelPath, std::string_view skey, ScanFiles& files) {
  const FileBytes raw = ReadWholeFileInto(labelPath, &files.dirs, files.buffer);
  if (raw.outOfResources) return {{}, raw.error};
  if (raw.bytes.empty()) return {std::string(skey), {}};
  // Lower-casing comes first: it may turn invalid bytes into U+FFFD, which
  // trimming then keeps.
  const std::string lowered = LowerCase(raw.bytes);
  return {ReplaceSpaces(TrimWhiteSpace(lowered)), {}};
}

}  // namespace

ScanResult GetSensorTempratures(const std::string& basepath) {
  ScanResult result;
  SensorReport& temps = result.report;

  // The device directories stay open from their listing to the end of the
  // scan, and their files are opened relative to them: the whole path of a
  // sysfs attribute crosses a symbolic link and a dozen directories.
  ScanFiles scanFiles;
  SearchResult files = SearchPattern(JoinPath(basepath, kChannelPattern), &scanFiles.dirs);
  if (files.error) {
    result.error = std::move(files.error);
    return result;
  }
  // Running out of descriptors or memory fails the whole scan: taken for
  // unreadable files, it would make a report that looks whole and is not.
  const auto fail = [&result](Error error) {
    result.report.clear();
    result.error = std::move(error);
    return std::move(result);
  };

  // Matches come directory by directory, and mostly chip by chip: the
  // directory's paths are built once for each run of its matches, and the
  // chip found last is looked at before the whole report. The other paths
  // are built in place, so that no file read allocates for its path.
  std::string_view lastDirText;
  std::string baseDir;
  std::string namePath;
  std::string labelFile;
  std::string labelPath;
  std::string attributePath;
  auto lastChip = temps.end();
  for (const std::string& file : files.matches) {
    // The directory part depends on nothing but the text up to the last "/".
    const std::string_view dirText = std::string_view(file).substr(0, file.rfind('/') + 1);
    if (namePath.empty() || dirText != lastDirText) {
      baseDir = DirPart(file);
      namePath = JoinPath(baseDir, "name");
      lastDirText = dirText;
    }
    // The name file is read again for every match: nothing is cached, so
    // a chip that changes while the scan runs is seen as it is.
    const FileBytes raw = ReadWholeFileInto(namePath, &scanFiles.dirs, scanFiles.buffer);
    if (raw.outOfResources) return fail(raw.error);
    if (raw.error) continue;
    const std::string_view chip = TrimWhiteSpace(raw.bytes);
    if (lastChip == temps.end() || lastChip->first != chip) {
      lastChip = temps.try_emplace(std::string(chip)).first;
    }
    Sensor& sensor = lastChip->second;

    const std::string_view last = LastElement(file);
    const std::string_view skey = last.substr(0, last.find('_'));
    labelFile.assign(skey).append("_label");
    JoinPathInto(labelPath, baseDir, labelFile);
    ChannelLabel channel = channelLabel(labelPath, skey, scanFiles);
    if (channel.error) return fail(std::move(channel.error));
    // The first channel found under a chip name and label wins.
    if (sensor.find(channel.label) != sensor.end()) continue;

    JoinPathInto(attributePath, baseDir, skey);
    const std::size_t prefixLength = attributePath.size();
    double values[std::size(kAttributeSuffixes)];
    for (std::size_t i = 0; i < std::size(kAttributeSuffixes); ++i) {
      attributePath.resize(prefixLength);
      attributePath.append(kAttributeSuffixes[i]);
      AttributeValue value = readValue(attributePath, scanFiles);
      if (value.error) return fail(std::move(value.error));
      values[i] = value.value;
    }
    sensor.emplace(std::move(channel.label), Temp{values[0], values[1], values[2], values[3]});
  }
  return result;
}
