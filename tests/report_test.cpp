#include "report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

std::string jsonString(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

// Traces show inputs as hex bytes, since many are control or invalid bytes that would print badly.
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
    out += ' ';
  }
  return out;
}

TEST(AppendJsonString, EscapeTable) {
  struct Case {
    std::string input;
    std::string written;  // without the surrounding quotes
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\r", "\\r"},
      {"\t", "\\t"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x08", "\\u0008"},
      {"\x0c", "\\u000c"},
      {"\x1b", "\\u001b"},
      {"\x1f", "\\u001f"},
      {"&", "\\u0026"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {" /'\x7f~", " /'\x7f~"},
      {"package_id_0", "package_id_0"},
      // The label of quotation mark, backslash, tab, form feed, <, &, / and DEL.
      {"\"\\\t\x0c<&/\x7f", "\\\"\\\\\\t\\u000c\\u003c\\u0026/\x7f"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x80\xa8", "\\u2028"},
      {"\xe2\x80\xa9", "\\u2029"},
      {"\xe2\x80\xaa", "\xe2\x80\xaa"},
      {"\xf0\x9f\x94\xa5", "\xf0\x9f\x94\xa5"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"\xff", "\\ufffd"},
      {"\xfe", "\\ufffd"},
      {"\x80", "\\ufffd"},
      {"\xc1\xbf", "\\ufffd\\ufffd"},
      {"\xe2\x82\x41", "\\ufffd\\ufffdA"},
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"\xc0\xaf", "\\ufffd\\ufffd"},
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"a\xe2\x82", "a\\ufffd\\ufffd"},
      {"\xe2\xc3\xa9", "\\ufffd\xc3\xa9"},
      {"\xf0\x9f\x94", "\\ufffd\\ufffd\\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input bytes: " + hex(c.input));
    EXPECT_EQ(jsonString(c.input), "\"" + c.written + "\"");
  }
}

TEST(AppendJsonString, OutputIsAsciiOrCopiedUtf8ForEveryByte) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string written = jsonString(std::string(1, static_cast<char>(b)));
    for (const char c : written) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  }
}

// The argument order is the order of the JSON keys: Current, High, Critical, Alarm.
Temp temp(double current, double high, double critical, double alarm) {
  return Temp{current, high, critical, alarm};
}

TEST(AppendJsonString, ReadsNothingPastTheEndOfAView) {
  // Each text is the first `size` bytes of a longer one, whose next bytes
  // would complete a sequence or need an escape: they must not count.
  const struct {
    std::string whole;
    std::size_t size;
    std::string want;
  } cases[] = {
      {"a\xC3\xA9", 2, "\"a\\ufffd\""},
      {"\xE2\x80\xA8", 2, "\"\\ufffd\\ufffd\""},
      {"x\xF0\x9F\x98\x80", 4, "\"x\\ufffd\\ufffd\\ufffd\""},
      {"\xF0\x9F\x98\x80", 1, "\"\\ufffd\""},
      {"ab\"c", 2, "\"ab\""},
      {"ab\\", 2, "\"ab\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.whole) + "cut to " + std::to_string(c.size));
    EXPECT_EQ(jsonString(std::string_view(c.whole).substr(0, c.size)), c.want);
  }
}

TEST(AppendJsonString, StopsAtTheEndOfAViewInsideACopiedRun) {
  // The byte after the view would be copied like the ones before it.
  std::string out = "x";
  // Shows the text is appended after what out already holds, and that the c after the view is not
  // copied.
  AppendJsonString(out, std::string_view("abc", 2));
  EXPECT_EQ(out, "x\"ab\"");
}

TEST(EncodeReport, EmptyReportIsTwoBraces) {
  const EncodedReport encoded = EncodeReport({});
  EXPECT_FALSE(encoded.error);
  EXPECT_EQ(encoded.data, "{}");
}

TEST(EncodeReport, SingleChannelDocument) {
  SensorReport report;
  report["coretemp"]["package_id_0"] = temp(45, 80, 100, 0);
  const EncodedReport encoded = EncodeReport(report);
  ASSERT_FALSE(encoded.error);
  EXPECT_EQ(encoded.data,
            "{\"coretemp\":{\"package_id_0\":{\"Current\":45,\"High\":80,\"Critical\":100,"
            "\"Alarm\":0}}}");
  // 79 bytes pins the exact length, so any added whitespace or trailing byte fails.
  EXPECT_EQ(encoded.data.size(), 79u);
}

TEST(EncodeReport, NumbersTakeTheirShortestForm) {
  SensorReport report;
  report["c"]["l"] = temp(45.5, -0.0, 1e-7, 0.001);
  // 1e20 is written with all its digits, while 1e21 switches to exponent form.
  report["d"]["l"] = temp(1e21, 1e20, -5, 5e-324);
  const EncodedReport encoded = EncodeReport(report);
  ASSERT_FALSE(encoded.error);
  EXPECT_EQ(encoded.data,
            "{\"c\":{\"l\":{\"Current\":45.5,\"High\":-0,\"Critical\":1e-7,\"Alarm\":0.001}},"
            "\"d\":{\"l\":{\"Current\":1e+21,\"High\":100000000000000000000,\"Critical\":-5,"
            "\"Alarm\":5e-324}}}");
}

TEST(EncodeReport, KeysInRawByteOrder) {
  SensorReport report;
  for (std::string chip : {"a", "Z", "", "\xc3\xa9", "temp2", "temp10", "temp1", "<x", "Ax"}) {
    report[chip]["l"] = temp(0, 0, 0, 0);
  }
  report["a"]["temp2"] = temp(0, 0, 0, 0);
  report["a"]["temp10"] = temp(0, 0, 0, 0);
  report["a"]["temp1"] = temp(0, 0, 0, 0);
  report["a"][""] = temp(0, 0, 0, 0);
  const EncodedReport encoded = EncodeReport(report);
  ASSERT_FALSE(encoded.error);
  const std::string zeros = "{\"Current\":0,\"High\":0,\"Critical\":0,\"Alarm\":0}";
  const std::string one = "{\"l\":" + zeros + "}";
  EXPECT_EQ(encoded.data,
            "{\"\":" + one + ",\"\\u003cx\":" + one + ",\"Ax\":" + one + ",\"Z\":" + one +
                ",\"a\":{\"\":" + zeros + ",\"l\":" + zeros + ",\"temp1\":" + zeros +
                ",\"temp10\":" + zeros + ",\"temp2\":" + zeros + "}" + ",\"temp1\":" + one +
                ",\"temp10\":" + one + ",\"temp2\":" + one + ",\"\xc3\xa9\":" + one + "}");
}

TEST(EncodeReport, NamesThatDifferOnlyInInvalidBytesAreBothWritten) {
  SensorReport report;
  report["\xff"]["x"] = temp(2, 0, 0, 0);
  report["\xfe"]["x"] = temp(1, 0, 0, 0);
  const EncodedReport encoded = EncodeReport(report);
  ASSERT_FALSE(encoded.error);
  EXPECT_EQ(encoded.data,
            "{\"\\ufffd\":{\"x\":{\"Current\":1,\"High\":0,\"Critical\":0,\"Alarm\":0}},"
            "\"\\ufffd\":{\"x\":{\"Current\":2,\"High\":0,\"Critical\":0,\"Alarm\":0}}}");
}

// The error names the first non-finite value in document order: chips, then labels in byte order,
// then Current, High, Critical, Alarm. The data stays empty.
TEST(EncodeReport, FirstNonFiniteValueInDocumentOrderFails) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    SensorReport report;
    std::string message;
  };
  std::vector<Case> cases;
  {
    SensorReport r;
    r["a"]["x"] = temp(0, 0, 0, nan);
    r["b"]["x"] = temp(inf, 0, 0, 0);
    cases.push_back({"NaN in chip a beats +Inf in chip b", r, "json: unsupported value: NaN"});
  }
  {
    SensorReport r;
    r["a"]["y"] = temp(nan, 0, 0, 0);
    r["a"]["x"] = temp(0, 0, -inf, 0);
    cases.push_back({"label x before label y", r, "json: unsupported value: -Inf"});
  }
  {
    SensorReport r;
    r["a"]["x"] = temp(1, inf, nan, 0);
    cases.push_back({"High before Critical", r, "json: unsupported value: +Inf"});
  }
  {
    SensorReport r;
    r["a"]["x"] = temp(-nan, 0, 0, 0);
    cases.push_back({"NaN whatever its sign", r, "json: unsupported value: NaN"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EncodedReport encoded = EncodeReport(c.report);
    EXPECT_EQ(encoded.error.message, c.message);
    EXPECT_TRUE(encoded.data.empty());
  }
}

TEST(EncodeReport, NoWhiteSpaceBetweenTokens) {
  SensorReport report;
  // 25 channels with fractional, negative and small values exercise every number and separator
  // path.
  for (int chip = 0; chip < 5; ++chip) {
    for (int label = 0; label < 5; ++label) {
      report["chip" + std::to_string(chip)]["label" + std::to_string(label)] =
          temp(chip * 1.5, label / 1000.0, -chip, 0.001);
    }
  }
  const EncodedReport encoded = EncodeReport(report);
  ASSERT_FALSE(encoded.error);
  EXPECT_EQ(encoded.data.find_first_of(" \t\r\n"), std::string::npos);
  EXPECT_EQ(encoded.data.back(), '}');
}

}  // namespace
