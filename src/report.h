// The report document: the whole SensorReport as one compact JSON text.
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "hwmon.h"

struct [[nodiscard]] EncodedReport {
  std::string data;  // the complete document; empty on failure
  Error error;
};

// Encodes `report` with no white space and no trailing newline, both maps
// in raw byte order, each channel as {"Current":..,"High":..,"Critical":..,
// "Alarm":..}. The first not-a-number or infinity in document order fails
// it with "json: unsupported value: NaN", "+Inf" or "-Inf".
EncodedReport EncodeReport(const SensorReport& report);

// Appends `text` as a JSON string, quotes included: \" \\ \n \r \t, other
// control bytes and & < > as \u00XX, U+2028/U+2029 as \u2028/\u2029, valid
// UTF-8 copied, every byte that begins no valid sequence as \ufffd.
void AppendJsonString(std::string& out, std::string_view text);
