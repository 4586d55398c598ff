// The locks on a real file: what korvane holds, seen from another open
// file description.
#include "host/host_locks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

// Whether another open file description has a whole-file lock of `type` at once.
bool lock_had_elsewhere(const std::filesystem::path& file, short type) {
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  const bool had = fcntl(fd, F_OFD_SETLK, &lock) == 0;
  close(fd);
  return had;
}

// A descriptor of any access takes its lock: a write lock where it may
// write, which keeps readers out as well, else a read lock, which keeps
// out writers.
TEST(HostLocks, ALockIsTakenThroughADescriptorOfAnyAccess) {
  for (const Access access : {Access::Read, Access::Write, Access::ReadWrite}) {
    SCOPED_TRACE(int(access));
    ScratchDir dir;
    dir.write("FILE", "bytes");
    const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    OpenResult opened = open_host_file(directory, "FILE", access);
    close(directory);
    ASSERT_EQ(opened.failure, HostFailure::None);
    EXPECT_EQ(lock_host_file(opened.file, std::chrono::milliseconds::zero()), HostFailure::None);
    EXPECT_FALSE(lock_had_elsewhere(dir / "FILE", F_WRLCK));
    EXPECT_EQ(lock_had_elsewhere(dir / "FILE", F_RDLCK), !can_write(access));
  }
}

}  // namespace
}  // namespace korvane::testing
