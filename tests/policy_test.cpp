// The alerting policy's table against what ships beside it: the manual
// page's ALERTING POLICY table, the Prometheus rules and the Zabbix
// template each say, row for row, what the table in the code says.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "channel_state.h"
#include "testutil.h"

namespace {

std::string sourceFile(const std::string& path) {
  return ReadFileForTest(std::string(HWMON_TEMPS_SOURCE_DIR) + "/" + path);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// A table cell's text as the reader sees it: "\:" (a break point) gone,
// "\-" a hyphen.
std::string roffText(std::string text) {
  for (std::size_t at; (at = text.find("\\:")) != std::string::npos;) text.erase(at, 2);
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  return text;
}

// The rows of the manual page's ALERTING POLICY table (tbl with "|"
// between cells and T{ ... T} around long ones), each a list of cells.
std::vector<std::vector<std::string>> manualPolicyRows() {
  const std::vector<std::string> lines = linesOf(sourceFile("doc/hwmon-temps-devices.1.in"));
  std::size_t i = 0;
  while (i < lines.size() && lines[i] != ".SH ALERTING POLICY") ++i;
  while (i < lines.size() && lines[i] != "_") ++i;  // the rule under the heading row
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string block;  // a T{ cell being read
  bool inBlock = false;
  for (++i; i < lines.size() && lines[i] != ".TE"; ++i) {
    std::string line = lines[i];
    if (inBlock) {
      if (line.rfind("T}", 0) != 0) {
        block += (block.empty() ? "" : " ") + line;
        continue;
      }
      row.push_back(roffText(block));
      inBlock = false;
      line = line.substr(2);
      if (line.empty()) {
        rows.push_back(row);
        row.clear();
        continue;
      }
      line = line.substr(1);  // the "|" after the cell
    }
    // Plain cells up to a T{ that opens the next one, or the row's end.
    std::size_t start = 0;
    for (;;) {
      const std::size_t bar = line.find('|', start);
      const std::string cell = line.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      if (cell == "T{") {
        inBlock = true;
        block.clear();
        break;
      }
      row.push_back(roffText(cell));
      if (bar == std::string::npos) {
        rows.push_back(row);
        row.clear();
        break;
      }
      start = bar + 1;
    }
  }
  return rows;
}

// The value after "KEY: " on a YAML line, without its quotes.
std::string yamlValue(const std::string& line, std::string_view key) {
  const std::size_t at = line.find(std::string(key) + ": ");
  if (at == std::string::npos) return "";
  std::string value = trimmed(line.substr(at + key.size() + 2));
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
  return value;
}

std::size_t indentOf(const std::string& line) { return line.find_first_not_of(' '); }

using YamlItem = std::map<std::string, std::string>;

// Each list item ("- ") of the YAML text: its "KEY: VALUE" lines at the
// item's own level (deeper ones, and the text of a folded value, left
// out), quotes taken off.
std::vector<YamlItem> yamlItems(const std::string& text) {
  const std::vector<std::string> lines = linesOf(text);
  std::vector<YamlItem> items;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t dash = indentOf(lines[i]);
    if (dash == std::string::npos || lines[i].compare(dash, 2, "- ") != 0) continue;
    const std::size_t level = dash + 2;
    YamlItem item;
    for (std::size_t j = i; j < lines.size(); ++j) {
      const std::size_t at = j == i ? level : indentOf(lines[j]);
      if (at == std::string::npos) continue;
      if (j > i && at < level) break;
      if (at != level) continue;
      const std::size_t colon = lines[j].find(':', at);
      if (colon == std::string::npos) continue;
      const std::string key = lines[j].substr(at, colon - at);
      item[key] = yamlValue(lines[j].substr(at), key);
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The items of `items` that have every one of `keys`, by the first key's
// value.
std::map<std::string, YamlItem> itemsBy(const std::vector<YamlItem>& items, const std::vector<std::string>& keys) {
  std::map<std::string, YamlItem> by;
  for (const YamlItem& item : items) {
    bool all = true;
    for (const std::string& key : keys) all = all && item.count(key) != 0;
    if (all) by[item.at(keys.front())] = item;
  }
  return by;
}

// The rows of the manual page that are not a channel's: the recipes' own
// alerts on the device and the producer.
const std::set<std::string> kHostRows = {"device gone", "producer fails or goes stale"};

constexpr std::string_view kTriggerPrefix = "{#CHIP} {#LABEL} on {#DEVICE}: ";

TEST(AlertingPolicy, ManualPageTableIsTheCodesTable) {
  const std::vector<std::vector<std::string>> rows = manualPolicyRows();
  ASSERT_EQ(rows.size(), 13u) << "the manual page's table has changed shape";
  std::set<std::string> manualConditions;
  for (const std::vector<std::string>& cells : rows) {
    ASSERT_EQ(cells.size(), 6u) << cells[0];
    manualConditions.insert(cells[0]);
    if (kHostRows.count(cells[0]) != 0) continue;
    bool found = false;
    for (const PolicyRow& row : AlertingPolicy()) {
      if (row.condition != cells[0]) continue;
      found = true;
      if (row.alert.empty()) {
        EXPECT_EQ(cells[2], "none") << cells[0];
        EXPECT_EQ(cells[3], "none") << cells[0];
        EXPECT_EQ(cells[4], "-") << cells[0];
        // Its state column says in words what the check makes of it.
        continue;
      }
      EXPECT_EQ(cells[1], StateName(row.state)) << cells[0];
      EXPECT_EQ(cells[2], std::string(row.alert) + " (" + std::string(row.severity) + ")") << cells[0];
      EXPECT_EQ(cells[3], row.priority) << cells[0];
      EXPECT_EQ(cells[4], row.hold) << cells[0];
    }
    EXPECT_TRUE(found) << "the manual page's row \"" << cells[0] << "\" is not in the code's table";
  }
  for (const PolicyRow& row : AlertingPolicy()) {
    if (row.judged == Judged::kByRange) {
      // -w and -c are the plugin's own: no engine has them.
      EXPECT_TRUE(row.condition.empty() && row.alert.empty() && row.trigger.empty()) << row.condition;
      continue;
    }
    EXPECT_EQ(manualConditions.count(std::string(row.condition)), 1u)
        << "the code's row \"" << row.condition << "\" is not in the manual page";
  }
}

TEST(AlertingPolicy, PrometheusRulesRaiseTheTablesAlerts) {
  const auto alerts = itemsBy(yamlItems(sourceFile("examples/prometheus/hwmon-temps.rules.yml")), {"alert"});
  std::set<std::string> channelAlerts;
  for (const PolicyRow& row : AlertingPolicy()) {
    if (row.alert.empty()) continue;
    channelAlerts.insert(std::string(row.alert));
    const auto alert = alerts.find(std::string(row.alert));
    ASSERT_NE(alert, alerts.end()) << row.alert;
    EXPECT_EQ(alert->second.at("for"), row.hold) << row.alert;
    ASSERT_EQ(alert->second.count("labels"), 1u) << row.alert;
  }
  // The severities, under each alert's labels.
  const std::vector<std::string> lines = linesOf(sourceFile("examples/prometheus/hwmon-temps.rules.yml"));
  std::string current;
  std::map<std::string, std::string> severities;
  for (const std::string& line : lines) {
    if (const std::string name = yamlValue(line, "- alert"); !name.empty()) current = name;
    if (const std::string severity = yamlValue(line, "severity"); !severity.empty()) severities[current] = severity;
  }
  for (const PolicyRow& row : AlertingPolicy()) {
    if (row.alert.empty()) continue;
    EXPECT_EQ(severities[std::string(row.alert)], row.severity) << row.alert;
  }
  // Every alert on a channel is a row; the rest are on the device or the
  // producer.
  for (const auto& [name, fields] : alerts) {
    if (channelAlerts.count(name) != 0) continue;
    EXPECT_TRUE(name == "HwmonDeviceGone" || name == "HwmonTempsFailing" || name == "HwmonTempsStale")
        << "alert " << name << " is in no row of the policy";
  }
}

TEST(AlertingPolicy, ZabbixTemplateRaisesTheTablesTriggers) {
  const std::string text = sourceFile("examples/zabbix/hwmon-temps.yaml");
  const std::vector<YamlItem> items = yamlItems(text);
  const auto triggers = itemsBy(items, {"name", "priority", "expression"});
  const auto macros = itemsBy(items, {"macro", "value"});
  const std::string interval = macros.at("{$HWMON.TEMPS.INTERVAL}").at("value");
  ASSERT_EQ(interval, "30s");
  // A hold macro "#N" is N values in a row: N - 1 intervals of 30 s.
  const auto holdOf = [&](const std::string& macro) {
    const std::string value = macros.at(macro).at("value");
    const int seconds = (std::stoi(value.substr(1)) - 1) * 30;
    return seconds % 60 == 0 ? std::to_string(seconds / 60) + "m" : std::to_string(seconds) + "s";
  };
  std::set<std::string> tableTriggers;
  std::set<std::string> holdMacros;
  for (const PolicyRow& row : AlertingPolicy()) {
    if (row.trigger.empty()) continue;
    const std::string name = std::string(kTriggerPrefix) + std::string(row.trigger);
    tableTriggers.insert(name);
    const auto trigger = triggers.find(name);
    ASSERT_NE(trigger, triggers.end()) << name;
    EXPECT_EQ(trigger->second.at("priority"), row.priority) << name;
    const std::string& expression = trigger->second.at("expression");
    const std::string macro = expression.find("{$HWMON.TEMPS.CRIT.HOLD}") != std::string::npos
                                  ? "{$HWMON.TEMPS.CRIT.HOLD}"
                                  : "{$HWMON.TEMPS.WARN.HOLD}";
    EXPECT_NE(expression.find(macro), std::string::npos) << name;
    EXPECT_EQ(holdOf(macro), row.hold) << name << " holds " << macro;
    holdMacros.insert(macro);
  }
  // Every channel trigger is a row.
  for (const auto& [name, fields] : triggers) {
    if (name.rfind(kTriggerPrefix, 0) != 0) continue;
    EXPECT_EQ(tableTriggers.count(name), 1u) << "trigger " << name << " is in no row of the policy";
  }
  // The manual page tells how to change the holds by the template's own
  // macros.
  const std::string page = sourceFile("doc/hwmon-temps-devices.1.in");
  for (const std::string& macro : holdMacros) {
    EXPECT_NE(page.find(".B " + macro), std::string::npos) << macro << " is not named in the manual page";
  }
}

// The check's states come from the table: every row that a channel's own
// limits or flags raise gives that row's state, here pinned as the manual
// page states them.
TEST(AlertingPolicy, StatesOfTheRows) {
  const std::map<std::string, std::string> expected = {
      {"HwmonTemperatureHigh", "WARNING"},        {"HwmonTemperatureCritical", "CRITICAL"},
      {"HwmonTemperatureLow", "WARNING"},         {"HwmonTemperatureLowCritical", "CRITICAL"},
      {"HwmonAlarm", "WARNING"},                  {"HwmonLimitAlarm", "CRITICAL"},
      {"HwmonSensorFault", "UNKNOWN"},            {"HwmonTemperatureUnreadable", "UNKNOWN"},
  };
  std::set<std::string> seen;
  for (const PolicyRow& row : AlertingPolicy()) {
    if (row.alert.empty()) continue;
    seen.insert(std::string(row.alert));
    ASSERT_EQ(expected.count(std::string(row.alert)), 1u) << row.alert;
    EXPECT_EQ(StateName(row.state), expected.at(std::string(row.alert))) << row.alert;
  }
  EXPECT_EQ(seen.size(), expected.size());
}

}  // namespace
