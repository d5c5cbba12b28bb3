// The Prometheus text exposition format of the device-level readings, for
// node_exporter's textfile collector.
#pragma once

#include <string>
#include <vector>

#include "devices.h"

// Every channel of every device as series of the text format, escaped as
// the format requires, each line ended by "\n".
std::string PrometheusText(const std::vector<Device>& devices);
