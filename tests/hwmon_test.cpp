#include "hwmon.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <unistd.h>

#include "report.h"
#include "testutil.h"

namespace {


std::string channel(std::string_view label, std::string_view values) {
  return "\"" + std::string(label) + "\":" + std::string(values);
}

const std::string kZeros = "{\"Current\":0,\"High\":0,\"Critical\":0,\"Alarm\":0}";

TEST(GetSensorTempratures, TypicalChannelReadsItsFourAttributes) {
  TempTree tree;
  tree.File("hwmon3/name", "coretemp\n");
  tree.File("hwmon3/temp1_label", "Package id 0\n");
  tree.File("hwmon3/temp1_input", "45000\n");
  tree.File("hwmon3/temp1_max", "80000\n");
  tree.File("hwmon3/temp1_crit", "100000\n");
  tree.File("hwmon3/temp1_crit_alarm", "0\n");
  tree.File("hwmon3/temp2_label", "Core 0\n");
  tree.File("hwmon3/temp2_input", "-5000\n");
  tree.File("hwmon3/temp2_alarm", "1\n");
  tree.File("hwmon3/fan1_input", "1200\n");
  tree.File("hwmon3/in0_input", "900\n");
  EXPECT_EQ(ScanDocument(tree.root),
            "{\"coretemp\":{\"core_0\":{\"Current\":-5,\"High\":0,\"Critical\":0,\"Alarm\":0.001},"
            "\"package_id_0\":{\"Current\":45,\"High\":80,\"Critical\":100,\"Alarm\":0}}}");
}

TEST(GetSensorTempratures, MissingOrEmptyBaseGivesEmptyReport) {
  TempTree tree;
  tree.File("regular", "x");
  for (const std::string& base : {tree.Path("absent"), tree.Path("regular"), tree.root}) {
    SCOPED_TRACE(base);
    const ScanResult scan = GetSensorTempratures(base);
    EXPECT_FALSE(scan.error);
    EXPECT_TRUE(scan.report.empty());
  }
}

TEST(GetSensorTempratures, DeviceDirectoriesInByteOrderFirstChipWins) {
  TempTree tree;
  // hwmon10 and hwmon11 come before hwmon2; all three declare nvme.
  tree.File("hwmon2/name", "nvme\n");
  tree.File("hwmon2/temp1_label", "Composite\n");
  tree.File("hwmon2/temp1_input", "2000\n");
  tree.File("hwmon2/temp2_label", "Sensor 2\n");
  tree.File("hwmon2/temp2_input", "2200\n");
  tree.File("hwmon10/name", "nvme\n");
  tree.File("hwmon10/temp1_label", "Composite\n");
  tree.File("hwmon10/temp1_input", "10000\n");
  tree.File("hwmon11/name", "nvme\n");
  tree.File("hwmon11/temp1_label", "Composite\n");
  tree.File("hwmon11/temp1_input", "11000\n");
  tree.File("hwmon11/temp3_label", "Sensor 1\n");
  tree.File("hwmon11/temp3_input", "11300\n");
  EXPECT_EQ(ScanDocument(tree.root),
            "{\"nvme\":{" +
                channel("composite", "{\"Current\":10,\"High\":0,\"Critical\":0,\"Alarm\":0}") +
                "," + channel("sensor_1", "{\"Current\":11.3,\"High\":0,\"Critical\":0,\"Alarm\":0}") +
                "," + channel("sensor_2", "{\"Current\":2.2,\"High\":0,\"Critical\":0,\"Alarm\":0}") +
                "}}");
}

TEST(GetSensorTempratures, ChannelsInByteOrderWithinADevice) {
  TempTree tree;
  tree.File("hwmon0/name", "chip\n");
  // temp10_input sorts before temp1_alarm, so temp10 takes the shared label.
  tree.File("hwmon0/temp1_label", "same\n");
  tree.File("hwmon0/temp1_input", "1000\n");
  tree.File("hwmon0/temp10_label", "same\n");
  tree.File("hwmon0/temp10_input", "10000\n");
  EXPECT_EQ(ScanDocument(tree.root),
            "{\"chip\":{" + channel("same", "{\"Current\":10,\"High\":0,\"Critical\":0,\"Alarm\":0}") +
                "}}");
}

TEST(GetSensorTempratures, LabelRules) {
  struct Case {
    std::string labelFile;  // content of temp1_label
    std::string label;      // the key it gives
  };
  const std::vector<Case> cases = {
      {"Package id 0\n", "package_id_0"},
      {"Core  0", "core__0"},
      {"a\tb\n", "a\tb"},
      {"\n", ""},
      {" \t \r\n", ""},
      {"CPU Temp", "cpu_temp"},
      {"\xc3\x89TAT\n", "\xc3\xa9tat"},
      {"Foo\xff\n", "foo\xef\xbf\xbd"},
      {"\xff Foo", "\xef\xbf\xbd_foo"},
      {"  Mixed Case  \n", "mixed_case"},
      {"\xc2\xa0nbsp\xe3\x80\x80", "nbsp"},
      {std::string("nul\0", 4), std::string("nul\0", 4)},
      {"L", "l"},  // one byte, no newline
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("label file: " + c.labelFile);
    TempTree tree;
    tree.File("hwmon0/name", "chip");
    tree.File("hwmon0/temp1_label", c.labelFile);
    const ScanResult scan = GetSensorTempratures(tree.root);
    ASSERT_FALSE(scan.error);
    ASSERT_EQ(scan.report.size(), 1u);
    const Sensor& sensor = scan.report.at("chip");
    ASSERT_EQ(sensor.size(), 1u);
    EXPECT_EQ(sensor.begin()->first, c.label);
  }
}

// Files of one byte without a newline, each the first file of a scan
// (the first read into the scan's buffer): the storage it gets must hold
// that byte.
TEST(GetSensorTempratures, OneByteFilesReadFirst) {
  struct Case {
    std::string file;      // the one-byte file; the others are as usual
    std::string document;  // what the tool prints
  };
  const std::vector<Case> cases = {
      {"name", R"({"x":{"core_0":{"Current":45,"High":0,"Critical":0,"Alarm":0}}})"},
      {"temp1_label", R"({"chip":{"x":{"Current":45,"High":0,"Critical":0,"Alarm":0}}})"},
      {"temp1_input", R"({"chip":{"core_0":{"Current":0.007,"High":0,"Critical":0,"Alarm":0}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("one-byte " + c.file);
    TempTree tree;
    tree.File("hwmon0/name", c.file == "name" ? "x" : "chip\n");
    tree.File("hwmon0/temp1_label", c.file == "temp1_label" ? "X" : "Core 0\n");
    tree.File("hwmon0/temp1_input", c.file == "temp1_input" ? "7" : "45000\n");
    EXPECT_EQ(ScanDocument(tree.root), c.document);
  }
}

TEST(GetSensorTempratures, ChannelsWithoutLabelsAndOddEntries) {
  TempTree tree;
  tree.File("hwmon0/name", "chip\n");
  tree.File("hwmon0/tempA_input", "1000\n");          // no label: prefix kept, case too
  tree.File("hwmon0/temp3_label", "");                // empty label file: the prefix
  tree.File("hwmon0/temp3_input", "3000\n");
  tree.Dir("hwmon0/temp4_label");                     // a directory as label: the prefix
  tree.File("hwmon0/temp5_label", "Only Label\n");    // nothing else: four zeros
  tree.Symlink("hwmon0/temp9_input", "missing");      // dangling: announces temp9
  tree.File("hwmon0/temperature", "7\n");             // announces channel "temperature"
  tree.File("hwmon0/xtemp1_input", "1\n");            // not a channel entry
  EXPECT_EQ(ScanDocument(tree.root),
            "{\"chip\":{" + channel("only_label", kZeros) + "," +
                channel("temp3", "{\"Current\":3,\"High\":0,\"Critical\":0,\"Alarm\":0}") + "," +
                channel("temp4", kZeros) + "," + channel("temp9", kZeros) + "," +
                channel("tempA", "{\"Current\":1,\"High\":0,\"Critical\":0,\"Alarm\":0}") + "," +
                channel("temperature", kZeros) + "}}");
}

TEST(GetSensorTempratures, LabelEqualToAnotherPrefixCollides) {
  TempTree tree;
  tree.File("hwmon0/name", "chip\n");
  tree.File("hwmon0/temp1_input", "1000\n");
  tree.File("hwmon0/temp2_label", "temp1\n");
  tree.File("hwmon0/temp2_input", "2000\n");
  EXPECT_EQ(ScanDocument(tree.root),
            "{\"chip\":{" + channel("temp1", "{\"Current\":1,\"High\":0,\"Critical\":0,\"Alarm\":0}") +
                "}}");
}

TEST(GetSensorTempratures, ChipNameRules) {
  TempTree tree;
  tree.File("hwmon0/temp1_input", "1000\n");  // no name file: nothing
  tree.Dir("hwmon1/name");                    // name is a directory: nothing
  tree.File("hwmon1/temp1_input", "1000\n");
  tree.File("hwmon2/name", "");               // empty name: the empty chip name
  tree.File("hwmon2/temp1_input", "2000\n");
  tree.File("hwmon3/name", " \tFoo Bar \n");  // trimmed, case and inner space kept
  tree.File("hwmon3/temp1_input", "3000\n");
  tree.File("hwmon4/name", "bad\xff\n");      // bytes stay as read, escaped on output
  tree.File("hwmon4/temp1_input", "4000\n");
  tree.File("hwmon6/name", "x");              // one byte, no newline
  tree.File("hwmon6/temp1_input", "6000\n");
  tree.File("hwmon9", "a regular file\n");    // not a directory: ignored
  tree.Dir("elsewhere/dev");
  tree.File("elsewhere/dev/name", "linked\n");
  tree.File("elsewhere/dev/temp1_input", "5000\n");
  tree.Symlink("hwmon5", "elsewhere/dev");    // a link to a directory is searched
  auto one = [](int current) {
    return "{\"temp1\":{\"Current\":" + std::to_string(current) +
           ",\"High\":0,\"Critical\":0,\"Alarm\":0}}";
  };
  EXPECT_EQ(ScanDocument(tree.root), "{\"\":" + one(2) + ",\"Foo Bar\":" + one(3) +
                                         ",\"bad\\ufffd\":" + one(4) + ",\"linked\":" + one(5) +
                                         ",\"x\":" + one(6) + "}");
}

TEST(GetSensorTempratures, BasePathsAreCleanedTextually) {
  TempTree tree;
  tree.File("sys/class/hwmon/hwmon0/name", "chip\n");
  tree.File("sys/class/hwmon/hwmon0/temp1_input", "1000\n");
  // hwmon0/.. is resolved in the text even where hwmon0 links elsewhere.
  tree.Dir("other/deep");
  tree.Symlink("sys/class/hwmon/link", "../../other/deep");
  const std::string expected =
      "{\"chip\":{\"temp1\":{\"Current\":1,\"High\":0,\"Critical\":0,\"Alarm\":0}}}";
  const std::string base = tree.Path("sys/class/hwmon");
  for (const std::string& variant :
       {base, base + "/", base + "//", tree.Path("sys//class/./hwmon"), base + "/hwmon0/..",
        base + "/link/..", tree.Path("sys/class/x/../hwmon/.")}) {
    SCOPED_TRACE(variant);
    EXPECT_EQ(ScanDocument(variant), expected);
  }
}

struct WorkingDirectory {
  explicit WorkingDirectory(const std::string& dir) {
    char buffer[4096];
    saved = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~WorkingDirectory() { EXPECT_EQ(::chdir(saved.c_str()), 0); }
  std::string saved;
};

TEST(GetSensorTempratures, EmptyBaseSearchesTheWorkingDirectory) {
  TempTree tree;
  tree.File("hwmon3/name", "rel\n");
  tree.File("hwmon3/temp1_label", "Here\n");
  tree.File("hwmon3/temp1_input", "1000\n");
  WorkingDirectory inside(tree.root);
  const std::string expected =
      "{\"rel\":{\"here\":{\"Current\":1,\"High\":0,\"Critical\":0,\"Alarm\":0}}}";
  EXPECT_EQ(ScanDocument(""), expected);
  EXPECT_EQ(ScanDocument("."), expected);
  EXPECT_EQ(ScanDocument("./"), expected);
}

TEST(GetSensorTempratures, MetacharactersInTheBasePath) {
  TempTree tree;
  tree.File("a1/hwmon0/name", "plain\n");
  tree.File("a1/hwmon0/temp1_input", "1000\n");
  tree.File("a[1]/hwmon0/name", "bracketed\n");
  tree.File("a[1]/hwmon0/temp1_input", "2000\n");
  tree.File(".hidden/hwmon0/name", "hidden\n");
  tree.File(".hidden/hwmon0/temp1_input", "3000\n");
  auto one = [](std::string_view chip, int current) {
    return "\"" + std::string(chip) + "\":{\"temp1\":{\"Current\":" + std::to_string(current) +
           ",\"High\":0,\"Critical\":0,\"Alarm\":0}}";
  };
  EXPECT_EQ(ScanDocument(tree.Path("a[1]")), "{" + one("plain", 1) + "}");
  EXPECT_EQ(ScanDocument(tree.Path("a\\[1]")), "{" + one("bracketed", 2) + "}");
  // "*" also takes names that begin with ".".
  EXPECT_EQ(ScanDocument(tree.Path("*")),
            "{" + one("bracketed", 2) + "," + one("hidden", 3) + "," + one("plain", 1) + "}");
}

TEST(GetSensorTempratures, PatternSyntaxErrors) {
  TempTree tree;
  tree.File("x/hwmon0/name", "chip\n");
  tree.File("x/hwmon0/temp1_input", "1000\n");
  tree.File("ab/hwmon0/name", "chip\n");
  tree.Dir("x/qq");
  struct Case {
    std::string base;
    bool fails;
  };
  const std::vector<Case> cases = {
      {tree.Path("a["), true},           // "[" that no "]" follows
      {tree.Path("a\\"), true},          // backslash at the end of the base path
      {tree.Path("a[/]b"), true},        // a "/" cuts the bracket expression
      {tree.Path("[]"), true},           // an empty bracket expression
      {tree.Path("[^]"), true},
      {tree.Path("[a-]"), true},
      // After a "*", an error shows only when an entry gets that far.
      {tree.Path("*/q["), true},         // every entry below x and ab reaches the fault
      {tree.Path("*/z*["), false},       // no entry below x or ab begins with z
      {tree.Path("x/q*["), true},        // x/qq gets matching as far as the fault
      {tree.Path("x*["), true},          // x matches up to the fault
      {tree.Path("y*["), false},         // no entry begins with y
      {tree.Path("*\\"), true},          // a trailing backslash ends every first segment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const ScanResult scan = GetSensorTempratures(c.base);
    if (c.fails) {
      EXPECT_EQ(scan.error.message, "syntax error in pattern");
    } else {
      EXPECT_FALSE(scan.error) << scan.error.message;
    }
    EXPECT_TRUE(scan.report.empty());
  }
}

TEST(GetSensorTempratures, PatternOfTenThousandAndOneElementsFails) {
  // From the first element with a metacharacter: 9999 base elements plus
  // hwmon* and temp* is 10001.
  std::string base = "/nonexistent-*";
  for (int i = 1; i < 9999; ++i) base += "/x";
  const ScanResult tooDeep = GetSensorTempratures(base);
  EXPECT_EQ(tooDeep.error.message, "syntax error in pattern");
  base.resize(base.size() - 2);
  const ScanResult deepEnough = GetSensorTempratures(base);
  EXPECT_FALSE(deepEnough.error);
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(GetSensorTempratures, AttributeTexts) {
  struct Case {
    std::string text;
    double thousandths;  // the number the text holds; the channel shows it / 1000
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"45000\n", 45000},
      {" \t45000\r\n", 45000},
      {"45.5\n", 45.5},
      {"45500\n", 45500},
      {"1e3\n", 1000},
      {"1_000\n", 1000},
      {"0x1p4\n", 16},
      {"1\n", 1},
      {"-5000\n", -5000},
      {"1e400\n", 0},
      {"-1e400\n", 0},
      {"-0\n", -0.0},
      {"", 0},
      {"\n", 0},
      {"45000 C\n", 0},
      {"45 000\n", 0},
      {"45,5\n", 0},
      {"0x10\n", 0},
      {"+nan\n", 0},
      {std::string("45000\0", 6), 0},
      {"0.0001", 0.0001},
      {"7", 7},  // one byte, no newline
      {"inf\n", inf},
      {"-Infinity\n", -inf},
  };
  TempTree tree;
  tree.File("hwmon0/name", "chip\n");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    tree.File("hwmon0/temp" + std::to_string(i) + "_input", cases[i].text);
  }
  tree.File("hwmon0/tempnan_input", "NaN\n");
  const ScanResult scan = GetSensorTempratures(tree.root);
  ASSERT_FALSE(scan.error);
  const Sensor& sensor = scan.report.at("chip");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("attribute text: " + cases[i].text);
    const Temp& temp = sensor.at("temp" + std::to_string(i));
    EXPECT_EQ(bits(temp.Current), bits(cases[i].thousandths / 1000));
    EXPECT_EQ(bits(temp.High), bits(0.0));
  }
  EXPECT_TRUE(std::isnan(sensor.at("tempnan").Current));
}

TEST(GetSensorTempratures, SpecialFilesNeitherHangNorExhaustMemory) {
  TempTree tree;
  tree.Fifo("hwmon0/name");                   // idle FIFO: the empty chip name
  tree.Fifo("hwmon0/temp1_label");
  tree.Fifo("hwmon0/temp1_input");
  tree.Symlink("hwmon1/name", "/dev/zero");  // endless: unreadable, skipped
  tree.File("hwmon1/temp1_input", "1000\n");
  tree.File("hwmon2/name", "devices\n");
  tree.Symlink("hwmon2/temp1_label", "/dev/zero");
  tree.Symlink("hwmon2/temp1_input", "/dev/urandom");
  tree.Symlink("hwmon2/temp1_max", "/dev/null");
  tree.Symlink("hwmon2/temp1_crit", "/dev/zero");
  // /dev/zero as a label gives more than the bound of NUL bytes before it
  // is given up; the label is what was read.
  const ScanResult scan = GetSensorTempratures(tree.root);
  ASSERT_FALSE(scan.error);
  ASSERT_EQ(scan.report.count(""), 1u);
  EXPECT_EQ(scan.report.at("").count("temp1"), 1u);
  ASSERT_EQ(scan.report.count("devices"), 1u);
  const Sensor& devices = scan.report.at("devices");
  ASSERT_EQ(devices.size(), 1u);
  const Temp& temp = devices.begin()->second;
  EXPECT_EQ(temp.Current, 0);
  EXPECT_EQ(temp.High, 0);
  EXPECT_EQ(temp.Critical, 0);
  EXPECT_EQ(devices.begin()->first.find_first_not_of('\0'), std::string::npos);
}

}  // namespace
