// Hostile trees: FIFOs, sockets and endless devices where files should be,
// link loops, huge files and directories, paths beyond PATH_MAX and every
// byte value in chip names and labels. Each must end in the document or the
// error that the scan rules give, without blocking or exhausting memory.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "file.h"
#include "hwmon.h"
#include "report.h"
#include "testutil.h"

namespace {

const std::string kZeros = "{\"Current\":0,\"High\":0,\"Critical\":0,\"Alarm\":0}";
const std::string k45 = "{\"Current\":45,\"High\":0,\"Critical\":0,\"Alarm\":0}";


std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Compares two reports key for key and value for value, without printing
// keys that may be megabytes long.
void expectSameReport(const SensorReport& actual, const SensorReport& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  auto a = actual.begin();
  for (auto e = expected.begin(); e != expected.end(); ++e, ++a) {
    ASSERT_TRUE(a->first == e->first) << "chip name of " << e->first.size() << " bytes";
    ASSERT_EQ(a->second.size(), e->second.size()) << "channels of a chip of " << e->first.size()
                                                  << " bytes";
    auto at = a->second.begin();
    for (auto et = e->second.begin(); et != e->second.end(); ++et, ++at) {
      ASSERT_TRUE(at->first == et->first) << "label of " << et->first.size() << " bytes";
      EXPECT_EQ(bits(at->second.Current), bits(et->second.Current));
      EXPECT_EQ(bits(at->second.High), bits(et->second.High));
      EXPECT_EQ(bits(at->second.Critical), bits(et->second.Critical));
      EXPECT_EQ(bits(at->second.Alarm), bits(et->second.Alarm));
    }
  }
}

// Holds a FIFO open for reading and writing, so that it has a writer for as
// long as the object lives, with `data` waiting in its buffer. A non-zero
// `capacity` enlarges the buffer first.
struct FifoWriter {
  FifoWriter(const std::string& path, std::string_view data, int capacity = 0) {
    fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    if (fd < 0) return;
    if (capacity > 0) resized = ::fcntl(fd, F_SETPIPE_SZ, capacity) >= capacity;
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    written = done;
  }
  ~FifoWriter() {
    if (fd >= 0) ::close(fd);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  int fd = -1;
  bool resized = false;
  std::size_t written = 0;
};

// Binds a Unix domain socket at `dir`/`name` and closes it; the socket file
// stays. The bind goes through the working directory so that the length
// limit of socket addresses does not depend on where the tree lives.
void makeSocket(const std::string& dir, const std::string& name) {
  char saved[PATH_MAX];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0) << dir;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(name.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindErrno = errno;
  ::close(fd);
  ASSERT_EQ(::chdir(saved), 0);
  ASSERT_EQ(rc, 0) << name << ": " << std::strerror(bindErrno);
}

TEST(HostileTree, FifosOpenWithoutBlocking) {
  enum class Writer { kNone, kIdle, kWrote };
  struct Case {
    std::string fifo;  // the FIFO's place in hwmon0
    Writer writer;
    std::string data;  // what the writer put into the FIFO
    std::string document;
  };
  const std::vector<Case> cases = {
      // A "name" that reads empty is the empty chip name.
      {"name", Writer::kNone, "", "{\"\":{\"temp1\":" + k45 + "}}"},
      {"name", Writer::kIdle, "", "{\"\":{\"temp1\":" + k45 + "}}"},
      {"name", Writer::kWrote, " Fifo Chip\n", "{\"Fifo Chip\":{\"temp1\":" + k45 + "}}"},
      // A label that gives no bytes is the prefix. Both temp1_input and
      // temp1_label announce temp1, and the label is read again for each:
      // once the first read has taken the data, the second gives the prefix.
      {"temp1_label", Writer::kNone, "", "{\"chip\":{\"temp1\":" + k45 + "}}"},
      {"temp1_label", Writer::kIdle, "", "{\"chip\":{\"temp1\":" + k45 + "}}"},
      {"temp1_label", Writer::kWrote, "Fifo Label\n",
       "{\"chip\":{\"fifo_label\":" + k45 + ",\"temp1\":" + k45 + "}}"},
      // An attribute that reads empty is no number: 0.
      {"temp1_input", Writer::kNone, "", "{\"chip\":{\"temp1\":" + kZeros + "}}"},
      {"temp1_input", Writer::kIdle, "", "{\"chip\":{\"temp1\":" + kZeros + "}}"},
      {"temp1_input", Writer::kWrote, "45000\n", "{\"chip\":{\"temp1\":" + k45 + "}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo + " as a FIFO holding [" + c.data + "], writer " +
                 std::to_string(static_cast<int>(c.writer)));
    TempTree tree;
    if (c.fifo != "name") tree.File("hwmon0/name", "chip\n");
    if (c.fifo != "temp1_input") tree.File("hwmon0/temp1_input", "45000\n");
    tree.Fifo("hwmon0/" + c.fifo);
    std::optional<FifoWriter> writer;
    if (c.writer != Writer::kNone) {
      writer.emplace(tree.Path("hwmon0/" + c.fifo), c.data);
      ASSERT_EQ(writer->written, c.data.size());
    }
    EXPECT_EQ(ScanDocument(tree.root), c.document);
  }
}

TEST(HostileTree, FifoBeyondTheBoundIsGivenUp) {
  // 64 KiB: the bound as users rely on it, written out.
  const std::size_t bound = 65536;
  struct Case {
    std::string fifo;
    std::size_t size;  // bytes of "N" waiting in the FIFO
  };
  for (const Case& c : std::vector<Case>{{"name", bound}, {"name", bound + 1},
                                         {"temp1_label", bound + 1}}) {
    SCOPED_TRACE(c.fifo + " as a FIFO holding " + std::to_string(c.size) + " bytes");
    TempTree tree;
    if (c.fifo != "name") tree.File("hwmon0/name", "chip\n");
    tree.File("hwmon0/temp1_input", "45000\n");
    tree.Fifo("hwmon0/" + c.fifo);
    FifoWriter writer(tree.Path("hwmon0/" + c.fifo), std::string(c.size, 'N'),
                      static_cast<int>(2 * bound));
    if (!writer.resized) GTEST_SKIP() << "cannot enlarge a pipe buffer here";
    ASSERT_EQ(writer.written, c.size);
    const ScanResult scan = GetSensorTempratures(tree.root);
    ASSERT_FALSE(scan.error);
    const Temp t45{45, 0, 0, 0};
    if (c.fifo == "name" && c.size <= bound) {
      // Up to the bound a FIFO is read whole.
      expectSameReport(scan.report, {{std::string(c.size, 'N'), {{"temp1", t45}}}});
    } else if (c.fifo == "name") {
      // Beyond it the read fails, and a failed "name" skips the match.
      EXPECT_TRUE(scan.report.empty());
    } else {
      // A failed label read keeps what it gave; the second match reads the
      // drained FIFO and gets the prefix.
      expectSameReport(scan.report,
                       {{"chip", {{"temp1", t45}, {std::string(c.size, 'n'), t45}}}});
    }
  }
}

TEST(HostileTree, FilesLinkedToCharacterDevices) {
  struct Case {
    std::string file;  // linked in hwmon0
    std::string target;
    std::string document;
  };
  const std::vector<Case> cases = {
      // Endless devices fail the read once past the bound: "name" skips.
      {"name", "/dev/zero", "{}"},
      {"name", "/dev/urandom", "{}"},
      {"name", "/dev/null", "{\"\":{\"temp1\":" + k45 + "}}"},
      {"temp1_label", "/dev/null", "{\"chip\":{\"temp1\":" + k45 + "}}"},
      // A failed or empty attribute read is 0.
      {"temp1_input", "/dev/zero", "{\"chip\":{\"temp1\":" + kZeros + "}}"},
      {"temp1_input", "/dev/urandom", "{\"chip\":{\"temp1\":" + kZeros + "}}"},
      {"temp1_input", "/dev/null", "{\"chip\":{\"temp1\":" + kZeros + "}}"},
      {"temp1_max", "/dev/zero", "{\"chip\":{\"temp1\":" + k45 + "}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " -> " + c.target);
    TempTree tree;
    if (c.file != "name") tree.File("hwmon0/name", "chip\n");
    if (c.file != "temp1_input") tree.File("hwmon0/temp1_input", "45000\n");
    tree.Symlink("hwmon0/" + c.file, c.target);
    EXPECT_EQ(ScanDocument(tree.root), c.document);
  }
}

TEST(HostileTree, LabelsFromEndlessDevicesKeepTheBytesReadBeforeTheFailure) {
  {
    SCOPED_TRACE("temp1_label -> /dev/zero");
    TempTree tree;
    tree.File("hwmon0/name", "chip\n");
    tree.File("hwmon0/temp1_input", "45000\n");
    tree.Symlink("hwmon0/temp1_label", "/dev/zero");
    const ScanResult scan = GetSensorTempratures(tree.root);
    ASSERT_FALSE(scan.error);
    ASSERT_EQ(scan.report.size(), 1u);
    // Both matches read the same run of NUL bytes, which no rule changes:
    // one channel.
    const Sensor& sensor = scan.report.at("chip");
    ASSERT_EQ(sensor.size(), 1u);
    const std::string& label = sensor.begin()->first;
    EXPECT_GT(label.size(), kMaxIrregularFileBytes);
    EXPECT_LE(label.size(), 16 * kMaxIrregularFileBytes);
    EXPECT_EQ(label.find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(bits(sensor.begin()->second.Current), bits(45.0));
    EXPECT_FALSE(EncodeReport(scan.report).error);
  }
  {
    SCOPED_TRACE("temp1_label -> /dev/urandom");
    TempTree tree;
    tree.File("hwmon0/name", "chip\n");
    tree.File("hwmon0/temp1_input", "45000\n");
    tree.Symlink("hwmon0/temp1_label", "/dev/urandom");
    const ScanResult scan = GetSensorTempratures(tree.root);
    ASSERT_FALSE(scan.error);
    ASSERT_EQ(scan.report.size(), 1u);
    // Each of the two matches reads other random bytes: two channels.
    const Sensor& sensor = scan.report.at("chip");
    EXPECT_EQ(sensor.size(), 2u);
    for (const auto& [label, temp] : sensor) {
      // Lower-casing makes any bytes valid UTF-8, at most three bytes for one.
      EXPECT_FALSE(label.empty());
      EXPECT_LE(label.size(), 3 * 16 * kMaxIrregularFileBytes);
      EXPECT_EQ(label.find(' '), std::string::npos);
      EXPECT_EQ(bits(temp.Current), bits(45.0));
    }
    const EncodedReport encoded = EncodeReport(scan.report);
    EXPECT_FALSE(encoded.error);
  }
}

TEST(HostileTree, SocketsAsFiles) {
  struct Case {
    std::string file;
    std::string document;
  };
  const std::vector<Case> cases = {
      {"name", "{}"},  // cannot be opened: the match is skipped
      {"temp1_label", "{\"chip\":{\"temp1\":" + k45 + "}}"},
      {"temp1_input", "{\"chip\":{\"temp1\":" + kZeros + "}}"},
      {"temp1_crit", "{\"chip\":{\"temp1\":" + k45 + "}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " as a socket");
    TempTree tree;
    tree.Dir("hwmon0");
    if (c.file != "name") tree.File("hwmon0/name", "chip\n");
    if (c.file != "temp1_input") tree.File("hwmon0/temp1_input", "45000\n");
    makeSocket(tree.Path("hwmon0"), c.file);
    EXPECT_EQ(ScanDocument(tree.root), c.document);
  }
}

// The base directory is its own device directory through hwmon0 -> ".",
// so every "*" of the base path can take hwmon0 again, and the paths grow
// until the system stops resolving them.
struct LoopTree {
  LoopTree() {
    tree.File("name", "loop\n");
    tree.File("temp1_input", "45000\n");
    tree.Symlink("hwmon0", ".");
  }
  std::string base(std::size_t stars) const {
    std::string path = tree.root;
    for (std::size_t i = 0; i < stars; ++i) path += "/*";
    return path;
  }
  TempTree tree;
};

TEST(HostileTree, DeviceDirectoryLinkedToItselfUnderStars) {
  const LoopTree loop;
  const std::string found = "{\"loop\":{\"temp1\":" + k45 + "}}";
  struct Case {
    std::string base;
    std::string document;
  };
  const std::vector<Case> cases = {
      {loop.base(0), found},
      {loop.base(1), found},
      {loop.tree.root + "/*******", found},
      {loop.base(8), found},
      {loop.tree.root + "/*/hwmon0/*/./*/../*", found},
      // Past the kernel's limit of links in one path nothing resolves.
      {loop.base(100), "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base.substr(loop.tree.root.size()));
    EXPECT_EQ(ScanDocument(c.base), c.document);
  }
}

TEST(HostileTree, LinksToTheFileCountWithTheLinksOnTheWay) {
  // A file that is a link is opened by its whole path, and the kernel
  // counts the links of the way to it with its own against one limit of
  // 40. The kernel may walk a path more than once (a lock-free walk given
  // up because a mount changed meanwhile anywhere on the machine, as each
  // confined test's namespace does, is walked again, a network file
  // system's stale handle a third time) and counts the links of every walk
  // together: a path of up to 13 links always resolves, one of 41 or more
  // never, one between may fail on a busy machine, so no case here lies
  // between. The device directory is the tree's root, reached under k
  // stars through k + 1 links of hwmon0 -> "."; one of its files is a
  // chain of links.
  struct Case {
    std::size_t stars;
    std::string chained;  // "name" or "temp1_label"
    std::size_t links;    // of the chain
    std::string document;
  };
  const std::string found = "{\"chip\":{\"temp1\":" + k45 + "}}";
  const std::string labelled = "{\"chip\":{\"far\":" + k45 + "}}";
  const std::vector<Case> cases = {
      {0, "name", 2, found},                 // 1 + 2 links
      {10, "name", 2, found},                // 11 + 2
      {0, "name", 12, found},                // 1 + 12
      {12, "name", 28, "{}"},                // 13 + 28: 41, the name is not read
      {0, "temp1_label", 2, labelled},       // 1 + 2
      {0, "temp1_label", 12, labelled},      // 1 + 12
      // 13 + 28: 41. The device is listed and named through its 13 links;
      // the label that 28 more reach is not read and the channel keeps its
      // own name.
      {12, "temp1_label", 28, found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stars) + " stars, " + c.chained + " through " + std::to_string(c.links) +
                 " links");
    TempTree tree;
    tree.File("l0", c.chained == "name" ? "chip\n" : "Far\n");
    for (std::size_t i = 1; i < c.links; ++i) tree.Symlink("l" + std::to_string(i), "l" + std::to_string(i - 1));
    tree.Symlink(c.chained, "l" + std::to_string(c.links - 1));
    if (c.chained != "name") tree.File("name", "chip\n");
    tree.File("temp1_input", "45000\n");
    tree.Symlink("hwmon0", ".");
    // The links counted are the tree's own, wherever the scratch directory
    // lives (a TMPDIR reached through a link would add its own).
    std::error_code ec;
    std::string base = std::filesystem::canonical(tree.root, ec).string();
    ASSERT_FALSE(ec) << tree.root << ": " << ec.message();
    for (std::size_t i = 0; i < c.stars; ++i) base += "/*";
    EXPECT_EQ(ScanDocument(base), c.document);
  }
}

TEST(HostileTree, PatternsOfManyElementsOverALoop) {
  const LoopTree loop;
  struct Case {
    std::size_t elements;  // from the first "*": the stars, hwmon* and temp*
    bool error;
  };
  for (const Case& c : std::vector<Case>{{9998, false}, {10000, false}, {10001, true}}) {
    SCOPED_TRACE(std::to_string(c.elements) + " elements");
    const ScanResult scan = GetSensorTempratures(loop.base(c.elements - 2));
    if (c.error) {
      EXPECT_EQ(scan.error.message, "syntax error in pattern");
    } else {
      EXPECT_FALSE(scan.error) << scan.error.message;
    }
    EXPECT_TRUE(scan.report.empty());
  }
  // The same through the binary.
  const ProcessResult tooLong = RunTool({"-path", loop.base(9999)});
  EXPECT_EQ(tooLong.exitStatus, 1);
  EXPECT_EQ(tooLong.out, "");
  EXPECT_EQ(tooLong.err, "syntax error in pattern\n");
  const ProcessResult longEnough = RunTool({"-path", loop.base(9996)});
  EXPECT_EQ(longEnough.exitStatus, 0);
  EXPECT_EQ(longEnough.out, "{}");
  EXPECT_EQ(longEnough.err, "");
}

TEST(HostileTree, SixtyFourMebibyteNameIsReadWhole) {
  TempTree tree;
  std::string content(64u << 20, 'c');
  content[0] = '\t';
  content[1] = ' ';
  content[content.size() / 2] = ' ';
  content[content.size() - 2] = 'Z';
  content.back() = '\n';
  tree.File("hwmon0/name", content);
  tree.File("hwmon0/temp1_input", "45000\n");
  const ScanResult scan = GetSensorTempratures(tree.root);
  ASSERT_FALSE(scan.error);
  expectSameReport(scan.report, {{content.substr(2, content.size() - 3), {{"temp1", {45, 0, 0, 0}}}}});
}

// The decimal text of `r` thousandths: whole numbers without a point,
// fractions without trailing zeros.
std::string thousandths(int r) {
  std::string text = std::to_string(r / 1000);
  const int fraction = r % 1000;
  if (fraction != 0) {
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

TEST(HostileTree, TwentyThousandChannelsInOneDevice) {
  constexpr int kChannels = 20000;
  TempTree tree;
  tree.File("hwmon0/name", "many\n");
  std::map<std::string, int> expected;  // label to reading, in byte order
  for (int i = 0; i < kChannels; ++i) {
    tree.File("hwmon0/temp" + std::to_string(i) + "_input", std::to_string(i) + "\n");
    expected.emplace("temp" + std::to_string(i), i);
  }
  const ScanResult scan = GetSensorTempratures(tree.root);
  ASSERT_FALSE(scan.error);
  ASSERT_EQ(scan.report.size(), 1u);
  ASSERT_EQ(scan.report.at("many").size(), static_cast<std::size_t>(kChannels));
  std::string document = "{\"many\":{";
  for (const auto& [label, reading] : expected) {
    if (document.back() != '{') document += ',';
    document += "\"" + label + "\":{\"Current\":" + thousandths(reading) +
                ",\"High\":0,\"Critical\":0,\"Alarm\":0}";
  }
  document += "}}";
  const EncodedReport encoded = EncodeReport(scan.report);
  ASSERT_FALSE(encoded.error);
  EXPECT_TRUE(encoded.data == document) << "document of " << encoded.data.size() << " bytes, expected "
                                        << document.size();
}

// Removes everything below the directory `fd` refers to, however deep,
// walking by descriptors so that no path is ever longer than one name.
void removeBelow(int fd) {
  DIR* dir = ::fdopendir(::dup(fd));
  ASSERT_NE(dir, nullptr);
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    ASSERT_EQ(::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    entries.emplace_back(name, S_ISDIR(st.st_mode));
  }
  ::closedir(dir);
  for (const auto& [name, isDir] : entries) {
    if (isDir) {
      // Never through a link: the removal stays below the descriptor.
      const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ASSERT_GE(child, 0);
      removeBelow(child);
      ::close(child);
    }
    ASSERT_EQ(::unlinkat(fd, name.c_str(), isDir ? AT_REMOVEDIR : 0), 0) << std::strerror(errno);
  }
}

// A chain of directories below a tree's root that reaches the given path
// lengths exactly, each such directory holding a device directory hwmon0
// (name "deep", temp1_label "Deep", temp1_input 45000). Built and removed
// through descriptors, since its paths grow beyond what the system takes.
struct DeepChain {
  DeepChain(const TempTree& tree, const std::vector<std::size_t>& lengths) {
    // Its paths are too long for the guard to resolve: the chain is removed
    // below the tree's root, which the guard checks once here.
    const std::string refusal = ScratchRefusal(tree.root, tree.root, ScratchReach::kEntry, true);
    EXPECT_EQ(refusal, "") << "SCRATCH GUARD: refused: " << refusal;
    if (!refusal.empty()) return;
    rootFd = ::open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    EXPECT_GE(rootFd, 0);
    int fd = ::dup(rootFd);
    std::string path = tree.root;
    for (const std::size_t length : lengths) {
      while (path.size() < length) {
        const std::size_t remaining = length - path.size();
        EXPECT_GE(remaining, 2u) << "lengths must differ by two at least";
        const std::size_t size = remaining - 1 <= 250 ? remaining - 1 : 200;
        const std::string name(size, 'd');
        EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << std::strerror(errno);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(next, 0) << std::strerror(errno);
        ::close(fd);
        fd = next;
        path += "/" + name;
      }
      paths.push_back(path);
      EXPECT_EQ(::mkdirat(fd, "hwmon0", 0755), 0);
      const int device = ::openat(fd, "hwmon0", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      writeAt(device, "name", "deep\n");
      writeAt(device, "temp1_label", "Deep\n");
      writeAt(device, "temp1_input", "45000\n");
      ::close(device);
    }
    ::close(fd);
  }
  ~DeepChain() {
    if (rootFd < 0) return;
    removeBelow(rootFd);
    ::close(rootFd);
  }
  DeepChain(const DeepChain&) = delete;
  DeepChain& operator=(const DeepChain&) = delete;

  static void writeAt(int dirFd, const char* name, std::string_view content) {
    const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }

  int rootFd = -1;
  std::vector<std::string> paths;  // one per requested length
};

TEST(HostileTree, PathsBeyondPathMax) {
  // The longest path the system takes is PATH_MAX - 1 bytes. From a base of
  // L bytes, hwmon0 adds 7, its "name" 12, temp1_label and temp1_input 19.
  constexpr std::size_t kLongest = PATH_MAX - 1;
  struct Case {
    std::size_t length;
    std::string document;
  };
  const std::vector<Case> cases = {
      {kLongest - 19, "{\"deep\":{\"deep\":" + k45 + "}}"},  // everything within reach
      {kLongest - 15, "{\"deep\":{\"temp1\":" + kZeros + "}}"},  // label and values beyond
      {kLongest - 9, "{}"},   // the device is listed, its "name" is beyond
      {kLongest - 5, "{}"},   // the device directory itself is beyond
      {kLongest + 5, "{}"},   // the base path itself is beyond
      {kLongest + 300, "{}"},
  };
  TempTree tree;
  std::vector<std::size_t> lengths;
  for (const Case& c : cases) lengths.push_back(c.length);
  const DeepChain chain(tree, lengths);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("base path of " + std::to_string(cases[i].length) + " bytes");
    ASSERT_EQ(chain.paths[i].size(), cases[i].length);
    EXPECT_EQ(ScanDocument(chain.paths[i]), cases[i].document);
    // Stars over the same path reach the same devices.
    const std::string starred = chain.paths[i].substr(0, chain.paths[i].size() - 1) + "*";
    EXPECT_EQ(ScanDocument(starred), cases[i].document);
  }
  // Base paths longer than PATH_MAX that do not exist, through the binary:
  // many elements, or one element longer than any name.
  std::string manyElements = tree.root;
  while (manyElements.size() <= 2 * kLongest) manyElements += "/xy";
  for (const std::string& base : {manyElements, chain.paths.back() + "/*/*", tree.Path(std::string(2 * kLongest, 'x'))}) {
    SCOPED_TRACE("base path of " + std::to_string(base.size()) + " bytes");
    const ProcessResult run = RunTool({"-path", base});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "{}");
    EXPECT_EQ(run.err, "");
  }
}

bool isTrimmedSpace(unsigned byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

TEST(HostileTree, EveryByteValueInChipNamesAndLabels) {
  TempTree tree;
  SensorReport expected;
  const std::string kBad = "\xef\xbf\xbd";  // U+FFFD in UTF-8

  // All 256 byte values in one text, rising and falling. No end is white
  // space (0x00, 0xFF), so the chip names stay whole; every byte from 0x80
  // up is invalid here, so the labels get U+FFFD for each.
  std::string rising, falling, risingLabel, fallingLabel;
  for (unsigned b = 0; b < 256; ++b) {
    rising += static_cast<char>(b);
    falling += static_cast<char>(255 - b);
  }
  for (unsigned b = 0; b < 128; ++b) {
    char c = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 0x20 : b);
    if (c == ' ') c = '_';
    risingLabel += c;
    fallingLabel.insert(fallingLabel.begin(), c);
  }
  for (int i = 0; i < 128; ++i) {
    risingLabel += kBad;
    fallingLabel.insert(0, kBad);
  }
  tree.File("hwmon0/name", rising);
  tree.File("hwmon0/temp1_label", rising);
  tree.File("hwmon0/temp1_input", "1000");
  expected[rising][risingLabel] = {1, 0, 0, 0};
  tree.File("hwmon1/name", falling);
  tree.File("hwmon1/temp1_label", falling);
  tree.File("hwmon1/temp1_input", "2000");
  expected[falling][fallingLabel] = {2, 0, 0, 0};

  // Each byte value alone as a chip name and a label, in device b. White
  // space trims to the empty chip name and the empty label, where the first
  // device, 0x09, wins.
  for (unsigned b = 0; b < 256; ++b) {
    char dir[32];
    std::snprintf(dir, sizeof dir, "hwmonb%03u", b);
    const std::string one(1, static_cast<char>(b));
    tree.File(std::string(dir) + "/name", one);
    tree.File(std::string(dir) + "/temp1_label", one);
    tree.File(std::string(dir) + "/temp1_input", std::to_string(b * 1000));
    std::string chip = one, label = one;
    if (isTrimmedSpace(b)) {
      chip.clear();
      label.clear();
    } else if (b >= 0x80) {
      label = kBad;
    } else if (b >= 'A' && b <= 'Z') {
      label[0] = static_cast<char>(b + 0x20);
    }
    expected[chip].emplace(label, Temp{static_cast<double>(b), 0, 0, 0});
  }
  const ScanResult scan = GetSensorTempratures(tree.root);
  ASSERT_FALSE(scan.error);
  expectSameReport(scan.report, expected);

  // The document carries them all as ASCII and valid UTF-8, and the binary
  // writes exactly that.
  const EncodedReport encoded = EncodeReport(scan.report);
  ASSERT_FALSE(encoded.error);
  for (const char c : encoded.data) {
    const auto byte = static_cast<unsigned char>(c);
    ASSERT_GE(byte, 0x20) << "raw control byte in the document";
  }
  const ProcessResult run = RunTool({"-path", tree.root});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(run.out == encoded.data);
  EXPECT_EQ(run.err, "");
}

TEST(HostileTree, EndToEndOverAMixedTree) {
  TempTree tree;
  tree.Fifo("hwmon0/name");  // reads empty: the empty chip name
  tree.File("hwmon0/temp1_input", "45000\n");
  tree.Symlink("hwmon1/name", "/dev/zero");  // endless: skipped
  tree.File("hwmon1/temp1_input", "1000\n");
  tree.File("hwmon2/name", "mixed\n");
  makeSocket(tree.Path("hwmon2"), "temp1_input");
  tree.Fifo("hwmon2/temp2_label");
  tree.Symlink("hwmon2/temp2_input", "/dev/urandom");
  tree.Symlink("hwmon2/temp3_label", "/dev/null");
  tree.File("hwmon2/temp3_input", "-5000\n");
  tree.Symlink("hwmon3", ".");  // the base directory, which has no "name"
  const ProcessResult run = RunTool({"-path", tree.root});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "{\"\":{\"temp1\":" + k45 + "},\"mixed\":{\"temp1\":" + kZeros +
                         ",\"temp2\":" + kZeros +
                         ",\"temp3\":{\"Current\":-5,\"High\":0,\"Critical\":0,\"Alarm\":0}}}");
}

}  // namespace
