// Attributes carried over between real files.
#include "host/host_attributes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/scratch_dir.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

// The attributes come from the file open on the descriptor, whatever its
// name holds by the time they are copied: another file put in its place
// gives nothing of its own.
TEST(HostAttributes, AreCopiedFromTheOpenFileNotFromItsName) {
  ScratchDir dir;
  dir.write("opened", "the file opened");
  chmod((dir / "opened").c_str(), 0640);
  const bool tagged = setxattr((dir / "opened").c_str(), "user.tag", "opened", 6, 0) == 0;
  const int from = open((dir / "opened").c_str(), O_RDONLY);
  dir.write("other", "put in its place");
  chmod((dir / "other").c_str(), 0666);
  setxattr((dir / "other").c_str(), "user.tag", "other", 5, 0);
  std::filesystem::rename(dir / "other", dir / "opened");
  dir.write("to", "");
  chmod((dir / "to").c_str(), 0600);
  const int to = open((dir / "to").c_str(), O_RDWR);
  ASSERT_EQ(raised_number([&] { copy_host_attributes(from, to); }), 0);
  struct stat status {};
  ASSERT_EQ(fstat(to, &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (tagged) {
    char value[16] = {};
    EXPECT_EQ(fgetxattr(to, "user.tag", value, sizeof value), 6);
    EXPECT_EQ(std::string(value), "opened");
  }
  close(from);
  close(to);
}

}  // namespace
}  // namespace korvane::testing
