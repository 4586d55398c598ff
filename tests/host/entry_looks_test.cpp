// The looks at an entry through its directory, on a real scratch directory.
#include "host/entry_looks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

// Makes one entry of each kind and looks each up by name through a single directory descriptor. A
// link is expected as itself, with its target's text, whether that target is a file, a directory
// or nothing.
TEST(EntryLooks, TellsWhatAnEntryIsAndALinkAsTheLinkWithItsText) {
  const ScratchDir dir;
  dir.write("FILE", "bytes");
  dir.write("LOCKED", "b");
  ASSERT_EQ(chmod((dir / "LOCKED").c_str(), 0444), 0);
  ASSERT_EQ(mkdir((dir / "DIR").c_str(), 0755), 0);
  // Nothing holds the other end of this FIFO, so a look that opened it for reading in the ordinary
  // blocking way would hang the test.
  ASSERT_EQ(mkfifo((dir / "FIFO").c_str(), 0666), 0);
  ASSERT_EQ(symlink("FILE", (dir / "LINK").c_str()), 0);
  ASSERT_EQ(symlink("GONE", (dir / "DANGLING").c_str()), 0);
  ASSERT_EQ(symlink("DIR", (dir / "DIRLINK").c_str()), 0);
  const struct {
    const char* name;
    EntryState state;
    // The file's bytes: 5 for "bytes", 1 for "b". A link counts 0, although lstat would give the
    // length of its text, 4 for "FILE".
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
  // A directory can only be opened for reading, so the answer about writing has to come from
  // permissions and not from the descriptor's own access mode.
  EXPECT_TRUE(may_list_directory(fd));
  EXPECT_TRUE(may_write_directory(fd));
  close(fd);
}

// The kernel's rule for fs.protected_symlinks, judged whether the system
// has it on or not: only another user's link in a sticky directory that
// anyone may write, which is not the directory owner's either.
TEST(EntryLooks, TellsALinkThatProtectionRefusesToFollowForThisUser) {
  // The table also counts on user 0 being the one who asks: the row with link owner 0 is this
  // user's own link.
  if (geteuid() != 0) GTEST_SKIP() << "links of other users are made by root";
  const struct {
    const char* what;
    // 01777 is the sticky bit plus write for all; 0777 lacks the first and 01755 the second, and
    // either lack lifts the refusal.
    mode_t directory_mode;
    uid_t link_owner;
    uid_t directory_owner;
    bool refused;
  } cases[] = {
      {"another user's link in a sticky directory anyone may write", 01777, 65534, 0, true},
      {"the same in a directory without the sticky bit", 0777, 65534, 0, false},
      {"the same in a sticky directory only its owner may write", 01755, 65534, 0, false},
      {"a link of this user's", 01777, 0, 65534, false},
      {"a link of the directory's owner", 01777, 65534, 65534, false},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    ASSERT_EQ(symlink("elsewhere", (dir / "LINK").c_str()), 0);
    dir.write("FILE", "");
    // lchown changes the link itself. chown would follow it to "elsewhere", which does not exist,
    // and fail. A group of -1 leaves the group alone.
    ASSERT_EQ(lchown((dir / "LINK").c_str(), c.link_owner, gid_t(-1)), 0);
    ASSERT_EQ(chown(dir.path().c_str(), c.directory_owner, gid_t(-1)), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), c.directory_mode), 0);
    // An O_PATH descriptor serves for lookups and fstat but cannot be read from, so the check must
    // manage without listing the directory.
    const int fd = open(dir.path().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(link_refused_by_protection(fd, "LINK"), c.refused) << c.what;
    EXPECT_FALSE(link_refused_by_protection(fd, "FILE")) << c.what << ": a file is no link";
    close(fd);
    EXPECT_EQ(chown(dir.path().c_str(), 0, gid_t(-1)), 0);
  }
}

}  // namespace
}  // namespace korvane::testing
