// The Prometheus text exposition format of the device-level readings, for
// node_exporter's textfile collector.
#pragma once

#include <string>
#include <vector>

#include "device.h"
#include "site_policy.h"

// Every channel of every device as series of the text format (version
// 0.0.4), families in this order, each with its HELP and TYPE lines and
// left out when it has no series; each line ended by "\n":
//   hwmon_temps_celsius{device,channel,chip,label,kind}  kind current, high
//       or critical: each attribute that has a value;
//   hwmon_temps_alarm{device,channel,chip,label}  the kernel's flag, where
//       it has a value;
//   hwmon_temps_unreadable{device,channel,chip,label,kind,reason} 1  every
//       current reading without a value, and every limit or alarm whose file
//       exists but gives none (reason missing, unreadable, not_a_number or
//       out_of_range); a limit or alarm without its file is none of these;
//   hwmon_temps_device_info{device,chip,hwmon} 1  one per device.
// Devices and channels in the order given. Label values are escaped as the
// format requires (\\ \" \n), every byte outside valid UTF-8 becomes U+FFFD;
// values in the shortest text that reads back exactly (+Inf, -Inf, NaN for
// the non-finite).
//
// With an active `policy` (as ApplyPolicy gave it for these devices) the
// limits in hwmon_temps_celsius are the effective ones (a distrusted limit
// has none, and is not unreadable), and three families follow:
//   hwmon_temps_limit_source{...,kind,source,rule_line} 1  per limit that
//       the chip or the site gives: source chip, site or distrusted,
//       rule_line the setting's line ("" for chip);
//   hwmon_temps_chip_limit_celsius{...,kind}  the chip's own value of a
//       limit whose source is not the chip, where it has one;
//   hwmon_temps_chip_label_info{...,chip_label} 1  where the site labelled
//       a channel: label is the site's, chip_label the scan's.
std::string PrometheusText(const std::vector<Device>& devices, const AppliedPolicy* policy = nullptr);
