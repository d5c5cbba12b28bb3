#include "hwmon.h"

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

// One attribute file as a number of whole units, 0 when it is missing,
// unreadable, not a number or out of range. Never fails.
double readValue(const std::string& filename, ListedDirectories& dirs) {
  // Only ENOENT counts as missing; any other outcome of the query still
  // gets the file opened, so that its own error decides.
  if (QueryStatus(filename, &dirs) == FileStatus::kMissing) return 0;
  const FileContent raw = ReadWholeFile(filename, &dirs);
  if (raw.error) return 0;
  const ParsedFloat value = ParseFloat(TrimWhiteSpace(raw.bytes));
  if (value.error) return 0;
  return value.value / kDivisor;
}

// The key of a channel: the label file's text, or the prefix when the
// label file gives no bytes at all (a read that failed part-way counts
// with what it gave).
std::string channelLabel(const std::string& labelPath, std::string_view skey,
                         ListedDirectories& dirs) {
  const FileContent raw = ReadWholeFile(labelPath, &dirs);
  if (raw.bytes.empty()) return std::string(skey);
  // Lower-casing comes first: it may turn invalid bytes into U+FFFD, which
  // trimming then keeps.
  const std::string lowered = LowerCase(raw.bytes);
  return ReplaceSpaces(TrimWhiteSpace(lowered));
}

}  // namespace

ScanResult GetSensorTempratures(const std::string& basepath) {
  ScanResult result;
  SensorReport& temps = result.report;

  // The device directories stay open from their listing to the end of the
  // scan, and their files are opened relative to them: the whole path of a
  // sysfs attribute crosses a symbolic link and a dozen directories.
  ListedDirectories dirs;
  SearchResult files = SearchPattern(JoinPath(basepath, kChannelPattern), &dirs);
  if (files.error) {
    result.error = std::move(files.error);
    return result;
  }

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
    const FileContent raw = ReadWholeFile(namePath, &dirs);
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
    std::string label = channelLabel(labelPath, skey, dirs);
    // The first channel found under a chip name and label wins.
    if (sensor.find(label) != sensor.end()) continue;

    JoinPathInto(attributePath, baseDir, skey);
    const std::size_t prefixLength = attributePath.size();
    double values[std::size(kAttributeSuffixes)];
    for (std::size_t i = 0; i < std::size(kAttributeSuffixes); ++i) {
      attributePath.resize(prefixLength);
      attributePath.append(kAttributeSuffixes[i]);
      values[i] = readValue(attributePath, dirs);
    }
    sensor.emplace(std::move(label), Temp{values[0], values[1], values[2], values[3]});
  }
  return result;
}
