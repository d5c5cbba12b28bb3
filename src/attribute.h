// The per-file steps that every scan of device directories shares (the
// tool's, the hwmon devices', the thermal zones'): one attribute file read
// as a number, a channel's label, a chip's name, a device's power state.
// Each step makes the same system calls for every caller.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"
#include "error.h"
#include "file.h"

// The files of one scan: the directories kept open and the storage that
// every read reuses.
struct ScanFiles {
  ListedDirectories dirs;
  ReadBuffer buffer;
};

// A device that a scan found, before its identity is made.
struct ScannedDevice {
  Device device;         // id not yet set
  std::string resolved;  // where its directory really is
};

// Whether a directory listing's `names` hold `name`.
inline bool Listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A numbered file of a device directory, PREFIX<digits>_<rest>
// ("temp12_max_hyst" with "temp", "trip_point_3_temp" with "trip_point_").
struct NumberedFile {
  bool valid = false;
  std::string_view number;  // "12"
  std::string_view rest;    // "max_hyst"
};

inline NumberedFile NumberedFileOf(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return {};
  std::size_t i = prefix.size();
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  if (i == prefix.size() || i + 1 >= name.size() || name[i] != '_') return {};
  return {true, name.substr(prefix.size(), i - prefix.size()), name.substr(i + 1)};
}

struct [[nodiscard]] AttributeRead {
  // The number in the file's own units (millidegrees), or why there is
  // none: kMissing (ENOENT), kUnreadable (the file could not be opened or
  // read, or gave no bytes at all), kNotANumber, kOutOfRange (beyond the
  // largest double). A value written as a word ("inf", "nan") is present
  // with that value: whether it can be used is the caller's decision.
  Reading reading;
  Error error;  // only when the process ran out of descriptors or memory
};

// Reads the attribute file `filename`: one status query, then the file.
AttributeRead ReadAttribute(const std::string& filename, ScanFiles& files);

struct [[nodiscard]] ChannelLabel {
  std::string label;
  std::string text;  // the file's text, trimmed only ("" when none)
  Error error;       // only when the process ran out of descriptors or memory
};

// The label of a channel as the document forms it: the label file's text
// lower-cased, trimmed and with spaces as "_", or `key` when the label
// file gives no bytes at all (a read that failed part-way counts with
// what it gave).
ChannelLabel ReadChannelLabel(const std::string& labelPath, std::string_view key, ScanFiles& files);

struct [[nodiscard]] ChipName {
  std::string_view chip;  // trimmed; in files.buffer, valid until its next use
  bool readable = false;  // false: the name file could not be read whole
  Error error;            // only when the process ran out of descriptors or memory
};

// The chip name of a device directory from its name file.
ChipName ReadChipName(const std::string& namePath, ScanFiles& files);

// The device scan's reads. The scan knows from the directory listing which
// files are there, so it queries no status, and it reads at most one page
// and a byte of any file: a regular file longer than a page is no sysfs
// attribute.

// ReadAttribute of a listed file: kMissing only when it went away since
// the listing, kTooLarge for a regular file longer than a page (a longer
// file of another kind is kUnreadable).
AttributeRead ReadListedAttribute(const std::string& filename, ScanFiles& files);

// ReadChannelLabel of a listed label file; one longer than a page gives
// `key`, as one that gives no bytes.
ChannelLabel ReadListedLabel(const std::string& labelPath, std::string_view key, ScanFiles& files);

// ReadChipName with the page bound: a longer name file is not readable.
ChipName ReadBoundedChipName(const std::string& namePath, ScanFiles& files);

struct [[nodiscard]] PowerRead {
  PowerState power = PowerState::kActive;
  Error error;  // only when the process ran out of descriptors or memory
};

// The runtime power state of the device at `deviceDir`, from its
// power/runtime_status and, while that says "unsupported" and the device
// is a class device (its subsystem link leads into a class directory: a
// view of its parent, whose state is its own), its parents'. "suspended"
// and "suspending" are suspended; any other text,
// and a file that cannot be read, active. Never wakes a device: the file
// is the power core's, not the driver's.
PowerRead ReadPowerState(const std::string& deviceDir, ScanFiles& files);
