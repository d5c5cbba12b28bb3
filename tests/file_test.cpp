// Whole-file reads and status queries relative to directories kept open
// from their listing: they must give what the whole path gives, for every
// kind of entry, and fall back to the whole path where they cannot.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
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
  ASSERT_EQ(::unlink(device.dir.c_str()), 0);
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
