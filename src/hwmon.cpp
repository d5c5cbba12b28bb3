#include "hwmon.h"

#include <iterator>
#include <string_view>
#include <utility>

#include "attribute.h"
#include "path.h"
#include "pattern.h"

namespace {

// The temperature files of every device directory, below the base path.
constexpr std::string_view kTemperaturePattern = "hwmon*/temp*";
constexpr double kDivisor = 1000;
// In the order of Temp's fields.
constexpr std::string_view kAttributeSuffixes[] = {"_input", "_max", "_crit", "_alarm"};

struct [[nodiscard]] AttributeValue {
  double value;
  Error error;  // only when the process ran out of descriptors or memory
};

// One attribute file as a number of whole units, 0 when it is missing,
// unreadable, not a number or out of range.
AttributeValue readValue(const std::string& filename, ScanFiles& files) {
  AttributeRead read = ReadAttribute(filename, files);
  if (read.error) return {0, std::move(read.error)};
  if (!read.reading.present()) return {0, {}};
  return {read.reading.value / kDivisor, {}};
}

}  // namespace

ScanResult GetSensorTempratures(const std::string& basepath) {
  ScanResult result;
  SensorReport& temps = result.report;

  // The device directories stay open from their listing to the end of the
  // scan, and their files are opened relative to them: the whole path of a
  // sysfs attribute crosses a symbolic link and a dozen directories.
  ScanFiles scanFiles;
  SearchResult files = SearchPattern(JoinPath(basepath, kTemperaturePattern), &scanFiles.dirs);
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
    ChipName name = ReadChipName(namePath, scanFiles);
    if (name.error) return fail(std::move(name.error));
    if (!name.readable) continue;
    const std::string_view chip = name.chip;
    if (lastChip == temps.end() || lastChip->first != chip) {
      lastChip = temps.try_emplace(std::string(chip)).first;
    }
    Sensor& sensor = lastChip->second;

    const std::string_view last = LastElement(file);
    const std::string_view skey = last.substr(0, last.find('_'));
    labelFile.assign(skey).append("_label");
    JoinPathInto(labelPath, baseDir, labelFile);
    ChannelLabel channel = ReadChannelLabel(labelPath, skey, scanFiles);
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
