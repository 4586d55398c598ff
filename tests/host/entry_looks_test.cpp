// The looks at an entry through its directory, on a real scratch directory.
#include "host/entry_looks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

TEST(EntryLooks, TellsWhatAnEntryIsAndALinkAsTheLinkWithItsText) {
  const ScratchDir dir;
  dir.write("FILE", "bytes");
  dir.write("LOCKED", "b");
  ASSERT_EQ(chmod((dir / "LOCKED").c_str(), 0444), 0);
  ASSERT_EQ(mkdir((dir / "DIR").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "FIFO").c_str(), 0666), 0);
  ASSERT_EQ(symlink("FILE", (dir / "LINK").c_str()), 0);
  ASSERT_EQ(symlink("GONE", (dir / "DANGLING").c_str()), 0);
  ASSERT_EQ(symlink("DIR", (dir / "DIRLINK").c_str()), 0);
  const struct {
    const char* name;
    EntryState state;
    std::uint64_t size;
    const char* link;
  } cases[] = {
      {"FILE", EntryState::File, 5, ""},
      {"LOCKED", EntryState::ReadOnlyFile, 1, ""},
      {"FIFO", EntryState::NamedPipe, 0, ""},
      {"LINK", EntryState::SymbolicLink, 0, "FILE"},
      {"DANGLING", EntryState::SymbolicLink, 0, "GONE"},
      {"DIRLINK", EntryState::SymbolicLink, 0, "DIR"},
      {"MISSING", EntryState::Missing, 0, ""},
  };
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (const auto& row : cases) {
    const EntryLook look = look_at_entry(fd, row.name);
    EXPECT_EQ(look.state, row.state) << row.name;
    EXPECT_EQ(look.size, row.size) << row.name;
    EXPECT_EQ(look.link, row.link) << row.name;
  }
  EXPECT_EQ(look_at_entry(fd, "DIR").state, EntryState::Directory);
  EXPECT_TRUE(may_read_entry(fd, "FILE"));
  EXPECT_FALSE(may_read_entry(fd, "MISSING"));
  EXPECT_TRUE(may_list_directory(fd));
  EXPECT_TRUE(may_write_directory(fd));
  close(fd);
}

}  // namespace
}  // namespace korvane::testing
