// Whole-file reads and status queries relative to directories kept open
// from their listing: they must give what the whole path gives, for every
// kind of entry, and fall back to the whole path where they cannot.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "file.h"
#include "hwmon.h"
#include "testutil.h"

namespace {

// A device directory reached through a symbolic link, as in sysfs, holding
// one entry of every kind that the scan may meet in place of a file.
struct DeviceTree {
  DeviceTree() {
    tree.File("dev/name", "chip\n");
    tree.File("dev/empty", "");
    tree.Dir("dev/subdir");
    tree.File("elsewhere/target", "linked\n");
    tree.Symlink("dev/link", "../elsewhere/target");
    tree.Symlink("dev/chain", "link");
    tree.Symlink("dev/dirlink", "subdir");
    tree.Symlink("dev/dangling", "nothing");
    tree.Symlink("dev/self", "self");
    tree.Symlink("dev/devnull", "/dev/null");
    tree.Fifo("dev/fifo");
    tree.Symlink("hwmon0", "dev");
  }
  TempTree tree;
  const std::string dir = tree.Path("hwmon0");
};

TEST(ListedDirectories, ReadsAndQueriesGiveWhatTheWholePathGives) {
  const DeviceTree device;
  ListedDirectories kept;
  const DirectoryListing listing = ListDirectory(device.dir, &kept);
  ASSERT_FALSE(listing.error) << listing.error.message;
  ASSERT_EQ(kept.descriptors.count(device.dir), 1u);
  for (const std::string name : {"name", "empty", "subdir", "link", "chain", "dirlink", "dangling",
                                 "self", "devnull", "fifo", "missing", ".", ".."}) {
    SCOPED_TRACE(name);
    const std::string path = device.dir + "/" + name;
    const FileContent byPath = ReadWholeFile(path);
    const FileContent relative = ReadWholeFile(path, &kept);
    EXPECT_EQ(relative.bytes, byPath.bytes);
    EXPECT_EQ(relative.error.message, byPath.error.message);
    EXPECT_EQ(QueryStatus(path, &kept), QueryStatus(path));
  }
}

TEST(ListedDirectories, FilesAreOpenedRelativeToTheKeptDirectory) {
  const DeviceTree device;
  ListedDirectories kept;
  ASSERT_FALSE(ListDirectory(device.dir, &kept).error);
  // With the link gone, only the kept descriptor still leads to the files.
  ASSERT_TRUE(device.tree.RemoveAll(device.dir));
  const std::string name = device.dir + "/name";
  EXPECT_EQ(ReadWholeFile(name).error.message, std::strerror(ENOENT));
  EXPECT_EQ(ReadWholeFile(name, &kept).bytes, "chip\n");
  EXPECT_EQ(QueryStatus(name), FileStatus::kMissing);
  EXPECT_EQ(QueryStatus(name, &kept), FileStatus::kOther);
  // A link in the place of the file goes by the whole path, which is gone.
  EXPECT_EQ(ReadWholeFile(device.dir + "/link", &kept).error.message, std::strerror(ENOENT));
  EXPECT_EQ(QueryStatus(device.dir + "/link", &kept), FileStatus::kMissing);
  // A directory that was not kept, or another spelling of it, goes by the
  // whole path too.
  EXPECT_EQ(ReadWholeFile(device.tree.Path("dev/name"), &kept).bytes, "chip\n");
  EXPECT_EQ(ReadWholeFile(device.dir + "//name", &kept).error.message, std::strerror(ENOENT));
}

TEST(ListedDirectories, ListingWithoutKeepingClosesTheDirectory) {
  const DeviceTree device;
  ListedDirectories kept;
  ASSERT_FALSE(ListDirectory(device.dir).error);
  ASSERT_FALSE(ListDirectory(device.tree.Path("dev"), &kept).error);
  EXPECT_EQ(kept.descriptors.size(), 1u);
  // A directory listed twice is kept once.
  ASSERT_FALSE(ListDirectory(device.tree.Path("dev"), &kept).error);
  EXPECT_EQ(kept.descriptors.size(), 1u);
}

// Descriptors left free to the scan, by opening /dev/null until only
// `free` remain under a lowered limit; both are undone when it goes away.
struct ScarceDescriptors {
  ScarceDescriptors(rlim_t limit, int free) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    lowered.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held.push_back(fd);
    }
    EXPECT_EQ(errno, EMFILE);
    for (int i = 0; i < free && !held.empty(); ++i) {
      ::close(held.back());
      held.pop_back();
    }
  }
  ~ScarceDescriptors() {
    for (const int fd : held) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
  }
  ScarceDescriptors(const ScarceDescriptors&) = delete;
  ScarceDescriptors& operator=(const ScarceDescriptors&) = delete;

  struct rlimit saved {};
  std::vector<int> held;
};

TEST(ListedDirectories, ScanLosesNothingWhenDescriptorsRunShort) {
  // 24 devices with two channels each, one named per device and one shared,
  // so that merging shows the order of the matches too.
  TempTree tree;
  for (int d = 0; d < 24; ++d) {
    const std::string dev = "hwmon" + std::to_string(d) + "/";
    tree.File(dev + "name", d % 2 ? "odd\n" : "even\n");
    tree.File(dev + "temp1_label", "Device " + std::to_string(d) + "\n");
    tree.File(dev + "temp1_input", std::to_string(1000 * d) + "\n");
    tree.File(dev + "temp2_label", "Shared\n");
    tree.File(dev + "temp2_input", std::to_string(1000 * d + 1) + "\n");
  }
  const std::string expected = ScanDocument(tree.root);
  ASSERT_NE(expected.find("\"device_23\""), std::string::npos);
  struct Case {
    rlim_t limit;
    int free;  // descriptors left free when the scan starts
  };
  // The scan keeps as many device directories as the limit leaves room
  // for, less a margin, and none under a small limit. With descriptors
  // already taken it runs out while keeping them: at a listing (fewer free
  // than devices) or at the first file read (as many free as devices).
  for (const Case c : std::vector<Case>{{100, 4}, {100, 12}, {100, 23}, {100, 24}, {100, 25},
                                        {100, 90}, {40, 30}, {16, 10}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.free) + " free");
    std::string document;
    {
      const ScarceDescriptors scarce(c.limit, c.free);
      document = ScanDocument(tree.root);
    }
    EXPECT_EQ(document, expected);
  }
}

TEST(ListedDirectories, NoneKeptUnderALimitOfSixtyFourAndTheMarginAbove) {
  TempTree tree;
  for (int d = 0; d < 40; ++d) tree.Dir("d" + std::to_string(d));
  struct Case {
    rlim_t limit;
    std::size_t kept;  // 32 descriptors are left to the files read
  };
  for (const Case c : std::vector<Case>{{16, 0}, {40, 0}, {64, 0}, {65, 33}, {100, 40}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    const ScarceDescriptors scarce(c.limit, static_cast<int>(c.limit));
    ListedDirectories kept;
    for (int d = 0; d < 40; ++d) {
      ASSERT_FALSE(ListDirectory(tree.Path("d" + std::to_string(d)), &kept).error);
    }
    EXPECT_EQ(kept.descriptors.size(), c.kept);
  }
}

TEST(OutOfResources, DescriptorsRunningOutIsToldApartFromAnUnreadableFile) {
  DeviceTree device;
  const std::string name = device.dir + "/name";
  {
    const ScarceDescriptors scarce(40, 0);
    const FileContent read = ReadWholeFile(name);
    EXPECT_EQ(read.error.message, std::strerror(EMFILE));
    EXPECT_TRUE(read.outOfResources);
    const DirectoryListing listing = ListDirectory(device.dir);
    EXPECT_EQ(listing.error.message, std::strerror(EMFILE));
    EXPECT_TRUE(listing.outOfResources);
    const ScanResult scan = GetSensorTempratures(device.tree.root);
    EXPECT_EQ(scan.error.message, "Too many open files");
    EXPECT_TRUE(scan.report.empty());
  }
  for (const char* entry : {"missing", "subdir", "dangling", "self"}) {
    SCOPED_TRACE(entry);
    const FileContent read = ReadWholeFile(device.dir + "/" + entry);
    EXPECT_TRUE(read.error);
    EXPECT_FALSE(read.outOfResources);
  }
  EXPECT_FALSE(ListDirectory(device.tree.Path("missing")).outOfResources);
  EXPECT_TRUE(IsOutOfResources(EMFILE));
  EXPECT_TRUE(IsOutOfResources(ENFILE));
  EXPECT_TRUE(IsOutOfResources(ENOMEM));
  EXPECT_FALSE(IsOutOfResources(EACCES));
  EXPECT_FALSE(IsOutOfResources(EIO));
}

TEST(ReadBuffer, OneStorageServesLargeAndSmallReads) {
  TempTree tree;
  std::string large(3 * 1024 * 1024 + 5, 'x');
  large[0] = 'a';
  large.back() = 'z';
  tree.File("large", large);
  tree.File("small", "45000\n");
  ReadBuffer buffer;
  const FileBytes first = ReadWholeFileInto(tree.Path("large"), nullptr, buffer);
  ASSERT_FALSE(first.error);
  EXPECT_EQ(first.bytes, large);
  const char* const storage = buffer.data.get();
  EXPECT_EQ(ReadWholeFileInto(tree.Path("small"), nullptr, buffer).bytes, "45000\n");
  EXPECT_EQ(ReadWholeFileInto(tree.Path("large"), nullptr, buffer).bytes, large);
  EXPECT_EQ(buffer.data.get(), storage) << "the storage was allocated again";
  // A device gives the bytes it gives in a buffer of its own, however large
  // the storage already is: the bound is checked at the same steps.
  ReadBuffer fresh;
  const FileBytes zeroFresh = ReadWholeFileInto("/dev/zero", nullptr, fresh);
  const FileBytes zeroAfterLarge = ReadWholeFileInto("/dev/zero", nullptr, buffer);
  EXPECT_TRUE(zeroFresh.error);
  EXPECT_TRUE(zeroAfterLarge.error);
  EXPECT_EQ(zeroFresh.bytes.size(), 131072u);
  EXPECT_EQ(zeroAfterLarge.bytes.size(), 131072u);
}

// Runs `call` in a child process with errno already EINTR, as an earlier
// interrupted call leaves it, and a watchdog: a call that takes the stale
// errno for an interruption of its own repeats its last call for ever.
void expectEndsWithStaleEintr(const char* what, bool (*call)(const std::string&),
                              const std::string& arg) {
  SCOPED_TRACE(what);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);
    errno = EINTR;
    _exit(call(arg) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status) << " (looped?)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Eintr, AStaleEintrIsNotTakenForAnInterruption) {
  DeviceTree device;
  expectEndsWithStaleEintr("read to its end", [](const std::string& dir) {
    return ReadWholeFile(dir + "/name").bytes == "chip\n";
  }, device.dir);
  expectEndsWithStaleEintr("read of an empty file", [](const std::string& dir) {
    const FileContent read = ReadWholeFile(dir + "/empty");
    return !read.error && read.bytes.empty();
  }, device.dir);
  expectEndsWithStaleEintr("read of an idle FIFO", [](const std::string& dir) {
    const FileContent read = ReadWholeFile(dir + "/fifo");
    return !read.error && read.bytes.empty();
  }, device.dir);
  expectEndsWithStaleEintr("listing", [](const std::string& dir) {
    return ListDirectory(dir).names.size() == 10;
  }, device.dir);
  expectEndsWithStaleEintr("status query", [](const std::string& dir) {
    return QueryStatus(dir + "/name") == FileStatus::kOther &&
           QueryStatus(dir + "/missing") == FileStatus::kMissing;
  }, device.dir);
}

}  // namespace

// Sizes past 2 GiB and 4 GiB: a 32-bit file offset cannot hold them, and
// the status query must still see the file (as a file) rather than fail.
TEST(QueryStatus, FilesLargerThanTwoGibibytesAreFiles) {
  for (const std::uintmax_t size : {std::uintmax_t{2147483648u}, std::uintmax_t{4294967297u},
                                    std::uintmax_t{8589934597u}}) {
    SCOPED_TRACE("size " + std::to_string(size));
    TempTree tree;
    tree.File("dev/name", "chip\n");
    tree.File("dev/temp1_input", "");
    std::error_code ec;
    std::filesystem::resize_file(tree.Path("dev/temp1_input"), size, ec);
    ASSERT_FALSE(ec) << "making a sparse file: " << ec.message();
    EXPECT_EQ(QueryStatus(tree.Path("dev/temp1_input")), FileStatus::kOther);
    ListedDirectories dirs;
    const DirectoryListing listing = ListDirectory(tree.Path("dev"), &dirs);
    EXPECT_FALSE(listing.error);
    EXPECT_EQ(listing.names.size(), 2u);
    EXPECT_EQ(QueryStatus(tree.Path("dev/temp1_input"), &dirs), FileStatus::kOther);
  }
}

// Times past January 2038, where a 32-bit time_t ends: with one, stat and
// fstat fail with EOVERFLOW on such an entry. Files and directories so
// dated are seen and read as any other, also a file too long for one
// attribute (whose size a status query gives), and the scan reports them.
TEST(QueryStatus, EntriesDatedPast2038AreSeen) {
  if (sizeof(std::time_t) < 8) GTEST_SKIP() << "the C library of this target has no 64-bit time_t";
  for (const std::int64_t seconds : {std::int64_t{2147483648}, std::int64_t{4294967301}}) {
    SCOPED_TRACE("dated " + std::to_string(seconds) + " s after 1970");
    TempTree tree;
    tree.File("hwmon0/name", "chip\n");
    tree.File("hwmon0/temp1_input", "42000\n");
    tree.File("hwmon0/long", std::string(20000, 'x'));
    struct timespec times[2];
    times[0].tv_sec = static_cast<std::time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    for (const char* entry : {"hwmon0/name", "hwmon0/temp1_input", "hwmon0/long", "hwmon0"}) {
      ASSERT_EQ(::utimensat(AT_FDCWD, tree.Path(entry).c_str(), times, 0), 0)
          << entry << ": " << std::strerror(errno);
    }
    EXPECT_EQ(QueryStatus(tree.Path("hwmon0")), FileStatus::kDirectory);
    EXPECT_EQ(QueryStatus(tree.Path("hwmon0/temp1_input")), FileStatus::kOther);
    ListedDirectories dirs;
    EXPECT_FALSE(ListDirectory(tree.Path("hwmon0"), &dirs).error);
    EXPECT_EQ(QueryStatus(tree.Path("hwmon0/temp1_input"), &dirs), FileStatus::kOther);
    const FileContent read = ReadWholeFile(tree.Path("hwmon0/long"), &dirs);
    EXPECT_FALSE(read.error);
    EXPECT_EQ(read.bytes.size(), 20000u);
    EXPECT_EQ(ScanDocument(tree.root),
              R"({"chip":{"temp1":{"Current":42,"High":0,"Critical":0,"Alarm":0}}})");
  }
}
