// The work file made afresh under the directory lock, and the replacement
// that puts it in the target's place, on real files.
#include "channels/file_replacement.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "channels/channel_dir.hpp"
#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "channels/field_variables.hpp"
#include "channels/line_output.hpp"
#include "channels/records.hpp"
#include "names/dos_names.hpp"
#include "channels/file_operations.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

// lstat reports a symbolic link as itself, which the checks for a regular file need.
struct stat lstat_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Leaves the line and its CR LF in the file and the directory lock still held, until replace_file
// or release_work_directory gives it up.
void write_work_file(const char* name, const std::string& line) {
  open_private_channel("O", 2, name, -1);
  write_line(2, line);
  reset_channels();
}

TEST(FileReplacement, TheWorkFileIsMadeAfreshWhateverHadItsName) {
  struct EntryCase {
    const char* what;
    std::function<void(const ChannelDir&)> make;
  };
  // Each entry after the first would do harm if opened in place: a leftover's tail could stay, a
  // link would lead the write outside, truncating the hard link would empty outside/file, and
  // opening a FIFO for writing waits for a reader.
  const EntryCase cases[] = {
      {"nothing", [](const ChannelDir&) {}},
      {"a leftover", [](const ChannelDir& dir) { dir.write("HEX.WRK", "an older, longer work file"); }},
      {"a link to an outside file",
       [](const ChannelDir& dir) { ASSERT_EQ(symlink("../outside/file", (dir / "HEX.WRK").c_str()), 0); }},
      {"a link that leads nowhere",
       [](const ChannelDir& dir) { ASSERT_EQ(symlink("../outside/none", (dir / "HEX.WRK").c_str()), 0); }},
      {"another link of an outside file",
       [](const ChannelDir& dir) { ASSERT_EQ(link((dir / "outside/file").c_str(), (dir / "HEX.WRK").c_str()), 0); }},
      {"a FIFO", [](const ChannelDir& dir) { ASSERT_EQ(mkfifo((dir / "HEX.WRK").c_str(), 0666), 0); }},
  };
  for (const auto& c : cases) {
    ChannelDir dir;
    dir.make({"outside/"});
    dir.write("outside/file", "must stay");
    c.make(dir);
    EXPECT_EQ(raised_number([] { write_work_file("HEX.WRK", "41"); }), 0) << c.what;
    EXPECT_EQ(dir.read("HEX.WRK"), "41\r\n") << c.what;
    const struct stat status = lstat_of(dir / "HEX.WRK");
    EXPECT_TRUE(S_ISREG(status.st_mode)) << c.what;
    // Mode 0600 and a link count of 1 show a new file of its own and not an entry from above put
    // to use again.
    EXPECT_EQ(status.st_mode & 07777, 0600u) << c.what;
    EXPECT_EQ(status.st_nlink, 1u) << c.what;
    EXPECT_EQ(dir.read("outside/file"), "must stay") << c.what;
  }
}

TEST(FileReplacement, WhatAnOpenWouldRefuseIsNotRemoved) {
  // The old entry may go only where an ordinary open would be allowed; a directory and a file with
  // no write bit raise 75 and stay.
  const std::tuple<const char*, Names, mode_t, int> cases[] = {
      {"a directory", {"HEX.WRK/"}, 0755, 75},
      {"a file without a write bit", {"HEX.WRK"}, 0444, 75},
  };
  for (const auto& [what, entries, mode, error] : cases) {
    ChannelDir dir;
    dir.make(entries);
    dir.set_mode("HEX.WRK", mode);
    EXPECT_EQ(raised_number([] { open_private_channel("O", 2, "HEX.WRK", -1); }), error) << what;
    EXPECT_TRUE(dir.exists("HEX.WRK")) << what;
  }
  ChannelDir dir;
  dir.write("HEX.WRK", "open");
  open_channel("I", 1, "HEX.WRK", -1);
  EXPECT_EQ(raised_number([] { open_private_channel("R", 2, "hex.wrk", 1); }), 55);
  close_channel(1);
  EXPECT_EQ(dir.read("HEX.WRK"), "open");
}

TEST(FileReplacement, AnotherHolderOfTheDirectoryLockStopsTheWorkFile) {
  ChannelDir dir;
  dir.make({"sub/"});
  // flock belongs to the open file description, so this second open of a directory competes for
  // the lock as another program would, though it is in the same process.
  const int sub = open((dir / "sub").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(sub, LOCK_EX), 0);
  EXPECT_EQ(raised_number([] { write_work_file("HEX.WRK", "a lock elsewhere is no matter"); }), 0);
  // The first half still holds the lock on the start directory. Without this release the flock on
  // root below, which has no LOCK_NB, would wait forever.
  release_work_directory();
  close(sub);

  dir.write("HEX.WRK", "someone else's");
  const int root = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(root, LOCK_EX), 0);
  // The lock is tried before the old entry is removed, so the other holder's file survives the 70.
  EXPECT_EQ(raised_number([] { open_private_channel("O", 2, "HEX.WRK", -1); }), 70);
  EXPECT_EQ(dir.read("HEX.WRK"), "someone else's");
  close(root);
}

TEST(FileReplacement, TheLockIsHeldUntilTheResultHasTheTargetsName) {
  ChannelDir dir;
  dir.write("data.bin", "old");
  write_work_file("HEX.WRK", "new");
  const int other = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // LOCK_NB makes flock return at once; a waiting call would never reach the replacement that
  // frees the lock.
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(raised_number([] { replace_file("HEX.WRK", "DATA.BIN"); }), 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  EXPECT_EQ(dir.names(), Names{"data.bin"});
  EXPECT_EQ(dir.read("data.bin"), "new\r\n");
}

TEST(FileReplacement, TheResultKeepsTheTargetsModeOwnerAndAttributes) {
  const std::tuple<mode_t, uid_t, gid_t> cases[] = {{0600, 0, 0}, {0640, 0, 4321}, {02755, 1234, 4321}};
  for (auto [mode, owner, group] : cases) {
    ChannelDir dir;
    dir.write("key.bin", "secret");
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown((dir / "key.bin").c_str(), owner, group), 0);
    }
    // The mode follows chown, which may clear the set-group-ID bit in 02755.
    dir.set_mode("key.bin", mode);
    // The file system may not support user attributes, so the tag is checked below only if it
    // could be set.
    const bool tagged = setxattr((dir / "key.bin").c_str(), "user.tag", "v1", 2, 0) == 0;
    write_work_file("HEX.WRK", "736563726574");
    EXPECT_EQ(raised_number([] { replace_file("HEX.WRK", "key.bin"); }), 0) << std::oct << mode;
    // The work file was made with 0600, so 0640 and 02755 have to come from the target.
    const struct stat status = lstat_of(dir / "key.bin");
    EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
    if (root) {
      EXPECT_EQ(status.st_uid, owner);
      EXPECT_EQ(status.st_gid, group);
    }
    if (tagged) {
      // Zeroed, so that the two bytes read end in a NUL; getxattr adds none.
      char value[8] = {};
      EXPECT_EQ(getxattr((dir / "key.bin").c_str(), "user.tag", value, sizeof value), 2);
      EXPECT_EQ(std::string(value), "v1");
    }
    EXPECT_EQ(dir.names(), Names{"key.bin"});
  }
}

TEST(FileReplacement, ALinkedTargetBecomesARegularFileAndItsFileStays) {
  ChannelDir dir;
  dir.make({"real/"});
  dir.write("real/data.bin", "AB");
  ASSERT_EQ(symlink("real/data.bin", (dir / "link.bin").c_str()), 0);
  write_work_file("HEX.WRK", "4142");
  // The replacement takes the link's own name and not the path it leads to, so real/data.bin keeps
  // its AB.
  EXPECT_EQ(raised_number([] { replace_file("HEX.WRK", "LINK.BIN"); }), 0);
  EXPECT_TRUE(S_ISREG(lstat_of(dir / "link.bin").st_mode));
  EXPECT_EQ(dir.read("link.bin"), "4142\r\n");
  EXPECT_EQ(dir.read("real/data.bin"), "AB");
}

TEST(FileReplacement, ARefusedReplacementChangesNothing) {
  struct RefusalCase {
    const char* what;
    // Runs after the work file is written and before the replacement, so it can play another
    // program that acts in between.
    std::function<void(const ChannelDir&)> make;
    const char* target;
    int error;
  };
  const RefusalCase cases[] = {
      {"the target is missing", [](const ChannelDir&) {}, "NONE.BIN", 53},
      {"the target is read-only", [](const ChannelDir& dir) { dir.set_mode("data.bin", 0444); }, "DATA.BIN", 75},
      {"the target is a directory", [](const ChannelDir& dir) { dir.make({"sub/"}); }, "SUB", 53},
      {"the work file is gone", [](const ChannelDir& dir) { unlink((dir / "HEX.WRK").c_str()); }, "DATA.BIN", 53},
      {"the work file became a link",
       [](const ChannelDir& dir) {
         unlink((dir / "HEX.WRK").c_str());
         ASSERT_EQ(symlink("other", (dir / "HEX.WRK").c_str()), 0);
       },
       "DATA.BIN", 53},
      {"a pattern", [](const ChannelDir&) {}, "*.BIN", 64},
      {"another program put a file of the same bytes in the target's place",
       [](const ChannelDir& dir) {
         // Opening DATA.BIN ties the name to the file there at that moment. The newcomer holds the
         // same three bytes, so only its identity as a file shows the exchange.
         open_channel("I", 1, "DATA.BIN", -1);
         close_channel(1);
         dir.write("new", "old");
         std::filesystem::rename(dir / "new", dir / "data.bin");
       },
       "DATA.BIN", 70},
      {"another program put a file in the work file's place",
       [](const ChannelDir& dir) {
         // These are the very bytes write_work_file left, so here too the content cannot show the
         // exchange; the work file counts as missing.
         dir.write("new", "new\r\n");
         std::filesystem::rename(dir / "new", dir / "HEX.WRK");
       },
       "DATA.BIN", 53},
  };
  for (const auto& c : cases) {
    ChannelDir dir;
    dir.write("data.bin", "old");
    dir.write("other", "other");
    write_work_file("HEX.WRK", "new");
    c.make(dir);
    const auto before = dir.names();
    EXPECT_EQ(raised_number([&] { replace_file("HEX.WRK", c.target); }), c.error) << c.what;
    EXPECT_EQ(dir.names(), before) << c.what;
    EXPECT_EQ(dir.read("data.bin"), "old") << c.what;
    EXPECT_EQ(dir.read("other"), "other") << c.what;
  }
  ChannelDir dir;
  dir.write("data.bin", "old");
  write_work_file("HEX.WRK", "new");
  open_channel("I", 1, "DATA.BIN", -1);
  // A target open on a channel is refused, and the work file stays, so its content is not lost.
  EXPECT_EQ(raised_number([] { replace_file("HEX.WRK", "DATA.BIN"); }), 55);
  close_channel(1);
  EXPECT_EQ(dir.read("data.bin"), "old");
  EXPECT_EQ(dir.read("HEX.WRK"), "new\r\n");
}

}  // namespace
}  // namespace korvane::testing
