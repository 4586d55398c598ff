// The work file made afresh under the locks, and the replacement that puts
// it in the target's place, on real files.
#include "channels/replacement.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "channels/channel_dir.hpp"
#include "e2e/mounted_directory.hpp"
#include "names/target.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

// Describes the name itself and does not follow a link, so S_ISREG on the result fails for a link
// even when it leads to a regular file.
struct stat lstat_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// The target typed as `typed` opened on channel 1 as a conversion opens it,
// and its replacement by HEX.WRK beside it, or by a private work file.
class OpenTarget {
 public:
  explicit OpenTarget(const char* typed, WorkFilePolicy policy = WorkFilePolicy::Shared) : name_{typed} {
    const Target target = resolve_target(host_drive(), name_);
    open_target_channel("I", 1, target, -1, Opening::AsFound);
    replacement_.emplace(host_drive(), target, channel_file(1), policy);
  }

  Replacement& replacement() { return *replacement_; }
  // Destroys the replacement while this object lives on, so that a test can look at the directory
  // afterwards. replacement() must not be called after it, as the optional is then empty.
  void end() { replacement_.reset(); }

  /// A work file of the one line, written and committed; the target's
  /// channel is closed with it.
  void write_work_file(const std::string& line) {
    open_work_channel("O", 2, *replacement_, -1);
    write_line(2, line);
    reset_channels();
  }

 private:
  TargetName name_;
  std::optional<Replacement> replacement_;
};

TEST(Replacement, TheWorkFileIsMadeAfreshWhateverHadItsName) {
  struct EntryCase {
    const char* what;
    std::function<void(const ChannelDir&)> make;
  };
  // Each entry is laid at HEX.WRK before the target is opened. The hard link shares its inode with
  // the outside file, so writing into it in place would change "must stay"; a FIFO opened in place
  // for writing would block, as nothing reads it.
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
    dir.write("data.bin", "A");
    c.make(dir);
    OpenTarget target("data.bin");
    EXPECT_EQ(raised_number([&] { target.write_work_file("41"); }), 0) << c.what;
    EXPECT_EQ(dir.read("HEX.WRK"), "41\r\n") << c.what;
    const struct stat status = lstat_of(dir / "HEX.WRK");
    EXPECT_TRUE(S_ISREG(status.st_mode)) << c.what;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << c.what;
    // One link shows a new inode in the hard link case: the old one would still count two.
    EXPECT_EQ(status.st_nlink, 1u) << c.what;
    EXPECT_EQ(dir.read("outside/file"), "must stay") << c.what;
  }
}

// Making the work file afresh removes what had its name, so the refusal has to come first: 75 for
// a directory or a file without a write bit, 55 for a file open on another channel.
TEST(Replacement, WhatAnOpenWouldRefuseIsNotRemoved) {
  const std::tuple<const char*, Names, mode_t, int> cases[] = {
      {"a directory", {"HEX.WRK/"}, 0755, 75},
      {"a file without a write bit", {"HEX.WRK"}, 0444, 75},
  };
  for (const auto& [what, entries, mode, error] : cases) {
    ChannelDir dir;
    dir.make(entries);
    dir.write("data.bin", "A");
    // There is no skip for root, whom the kernel lets write to a 0444 file, so the 75 has to come
    // from the mode bits and not from a failed open.
    dir.set_mode("HEX.WRK", mode);
    OpenTarget target("data.bin");
    EXPECT_EQ(raised_number([&] { open_work_channel("O", 2, target.replacement(), -1); }), error) << what;
    EXPECT_TRUE(dir.exists("HEX.WRK")) << what;
  }
  ChannelDir dir;
  dir.write("HEX.WRK", "open");
  dir.write("data.bin", "A");
  OpenTarget target("data.bin");
  open_channel("I", 3, "HEX.WRK", -1);
  EXPECT_EQ(raised_number([&] { open_work_channel("R", 2, target.replacement(), 1); }), 55);
  close_channel(3);
  EXPECT_EQ(dir.read("HEX.WRK"), "open");
}

// Another holder of the directory's lock, or of the target's own, stops the
// work file before anything changes; a lock on another directory is no matter.
TEST(Replacement, AnotherHolderOfALockStopsTheWorkFile) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"another directory", "sub", 0},
      {"the target's directory", ".", 70},
      {"the target", "data.bin", 70},
  };
  for (const auto& [what, locked, error] : cases) {
    ChannelDir dir;
    dir.make({"sub/"});
    dir.write("data.bin", "A");
    dir.write("HEX.WRK", "someone else's");
    // A flock belongs to the open file description, so this second open in the same process
    // conflicts with the replacement's lock just as another program's would.
    const int held = open((dir / locked).c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0) << what;
    OpenTarget target("data.bin");
    EXPECT_EQ(raised_number([&] { open_work_channel("O", 2, target.replacement(), -1); }), error) << what;
    if (error != 0) {
      EXPECT_EQ(dir.read("HEX.WRK"), "someone else's") << what;
    }
    close_all_channels();
    close(held);
  }
}

TEST(Replacement, ATargetReplacedBeforeTheLockStopsTheWorkFile) {
  ChannelDir dir;
  dir.write("data.bin", "A");
  OpenTarget target("data.bin");
  dir.write("new", "B");
  // The rename puts another inode under the name, while channel 1 still has the old file open. A
  // lock on the old file would guard nothing that bears the name now, hence the 70.
  std::filesystem::rename(dir / "new", dir / "data.bin");
  EXPECT_EQ(raised_number([&] { open_work_channel("O", 2, target.replacement(), -1); }), 70);
  EXPECT_EQ(dir.names(), Names{"data.bin"});
}

// The kinds of lock ("FLOCK", "OFDLCK", "POSIX") that each descriptor of
// this process open on `file` shows as held by it, one string a descriptor
// that holds any.
std::vector<std::string> locks_by_descriptor(const std::filesystem::path& file) {
  std::vector<std::string> held;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(fd.path(), error) != file) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string kinds;
    for (std::string line; std::getline(info, line);) {
      std::istringstream words(line);
      std::string label, number, kind;
      if (words >> label >> number >> kind && label == "lock:") kinds += (kinds.empty() ? "" : " ") + kind;
    }
    if (!kinds.empty()) held.push_back(kinds);
  }
  return held;
}

// Whether a write lock of `kind` (F_SETLK, F_OFD_SETLK) on the whole file
// open on `fd` is had at once; it is given up again.
bool write_lock_had(int fd, int kind) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, kind, &lock) != 0) return false;
  lock.l_type = F_UNLCK;
  return fcntl(fd, kind, &lock) == 0;
}

// Both of the target's locks on one open file description, where the host
// keeps them apart from each other or not (NFS makes flocks of byte-range
// locks): each meets every other holder, the flock another flock, the
// whole-file lock a process's and another description's write lock.
TEST(Replacement, TheLocksAreHeldUntilTheResultHasTheTargetsName) {
  ChannelDir dir;
  dir.write("data.bin", "old");
  OpenTarget target("data.bin");
  target.write_work_file("new");
  EXPECT_EQ(locks_by_descriptor(dir / "data.bin"), std::vector<std::string>{"FLOCK OFDLCK"});
  const int other_directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  const int other_target = open((dir / "data.bin").c_str(), O_RDWR);
  EXPECT_NE(flock(other_directory, LOCK_EX | LOCK_NB), 0);
  EXPECT_NE(flock(other_target, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(write_lock_had(other_target, F_SETLK));
  EXPECT_FALSE(write_lock_had(other_target, F_OFD_SETLK));
  EXPECT_EQ(target.replacement().stage(), ReplacementStage::NotBegun);
  EXPECT_EQ(raised_number([&] { target.replacement().replace(); }), 0);
  EXPECT_EQ(target.replacement().stage(), ReplacementStage::Done);
  EXPECT_EQ(flock(other_directory, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(flock(other_target, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(write_lock_had(other_target, F_SETLK));
  EXPECT_TRUE(write_lock_had(other_target, F_OFD_SETLK));
  close(other_directory);
  close(other_target);
  EXPECT_EQ(dir.names(), Names{"data.bin"});
  EXPECT_EQ(dir.read("data.bin"), "new\r\n");
}

TEST(Replacement, TheResultKeepsTheTargetsModeOwnerAndAttributes) {
  const std::tuple<mode_t, uid_t, gid_t> cases[] = {{0600, 0, 0}, {0640, 0, 4321}, {02755, 1234, 4321}};
  for (auto [mode, owner, group] : cases) {
    ChannelDir dir;
    dir.write("key.bin", "secret");
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown((dir / "key.bin").c_str(), owner, group), 0);
    }
    // Has to follow the chown, as Linux clears the set-group-ID bit of an executable file when its
    // owner or group changes: 02755 would become 0755.
    dir.set_mode("key.bin", mode);
    // A file system may not take user attributes; the check below is then left out, and the rest
    // of the case still counts.
    const bool tagged = setxattr((dir / "key.bin").c_str(), "user.tag", "v1", 2, 0) == 0;
    OpenTarget target("key.bin");
    target.write_work_file("736563726574");
    EXPECT_EQ(raised_number([&] { target.replacement().replace(); }), 0) << std::oct << mode;
    const struct stat status = lstat_of(dir / "key.bin");
    EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
    if (root) {
      EXPECT_EQ(status.st_uid, owner);
      EXPECT_EQ(status.st_gid, group);
    }
    if (tagged) {
      // The attribute is two bytes with no ending null; the zeroed buffer supplies one for the
      // string.
      char value[8] = {};
      EXPECT_EQ(getxattr((dir / "key.bin").c_str(), "user.tag", value, sizeof value), 2);
      EXPECT_EQ(std::string(value), "v1");
    }
    EXPECT_EQ(dir.names(), Names{"key.bin"});
  }
}

// Whatever a link under the target's name leads to, the open refuses it
// before a work file is made or a file created where it leads.
TEST(Replacement, ALinkedTargetIsRefusedAtItsOpen) {
  for (const char* to : {"real/data.bin", "real/none.bin", "real"}) {
    ChannelDir dir;
    dir.make({"real/"});
    dir.write("real/data.bin", "AB");
    ASSERT_EQ(symlink(to, (dir / "link.bin").c_str()), 0);
    const auto before = dir.contents();
    for (const Opening opening : {Opening::AsFound, Opening::Existing}) {
      const Target target = resolve_target(host_drive(), {"LINK.BIN"});
      EXPECT_EQ(raised_number([&] { open_target_channel("R", 1, target, 1, opening); }), 75) << to;
    }
    EXPECT_EQ(dir.contents(), before) << to;
  }
}

// What other programs did to the two files while the work file was
// written; the replacement refuses and changes nothing.
TEST(Replacement, ARefusedReplacementChangesNothing) {
  struct RefusalCase {
    const char* what;
    std::function<void(const ChannelDir&)> make;
    int error;
  };
  const RefusalCase cases[] = {
      {"the target is gone", [](const ChannelDir& dir) { unlink((dir / "data.bin").c_str()); }, 53},
      {"the target became read-only", [](const ChannelDir& dir) { dir.set_mode("data.bin", 0444); }, 75},
      {"the target became a directory",
       [](const ChannelDir& dir) {
         unlink((dir / "data.bin").c_str());
         dir.make({"data.bin/"});
       },
       53},
      {"another program put a file of the same bytes in the target's place",
       [](const ChannelDir& dir) {
         dir.write("new", "old");
         std::filesystem::rename(dir / "new", dir / "data.bin");
       },
       70},
      {"another program put a link to the file in the target's place",
       [](const ChannelDir& dir) {
         std::filesystem::rename(dir / "data.bin", dir / "moved");
         ASSERT_EQ(symlink("moved", (dir / "data.bin").c_str()), 0);
       },
       70},
      {"the work file is gone", [](const ChannelDir& dir) { unlink((dir / "HEX.WRK").c_str()); }, 53},
      {"the work file became a link",
       [](const ChannelDir& dir) {
         unlink((dir / "HEX.WRK").c_str());
         ASSERT_EQ(symlink("other", (dir / "HEX.WRK").c_str()), 0);
       },
       53},
      {"another program put a file in the work file's place",
       [](const ChannelDir& dir) {
         dir.write("new", "new\r\n");
         std::filesystem::rename(dir / "new", dir / "HEX.WRK");
       },
       53},
      {"the target is open on a channel", [](const ChannelDir&) { open_channel("I", 3, "DATA.BIN", -1); }, 55},
  };
  for (const auto& c : cases) {
    ChannelDir dir;
    dir.write("data.bin", "old");
    dir.write("other", "other");
    OpenTarget target("DATA.BIN");
    target.write_work_file("new");
    c.make(dir);
    const auto before = dir.names();
    const auto contents = dir.contents();
    EXPECT_EQ(raised_number([&] { target.replacement().replace(); }), c.error) << c.what;
    EXPECT_EQ(target.replacement().stage(), ReplacementStage::NotBegun) << c.what;
    EXPECT_EQ(dir.names(), before) << c.what;
    EXPECT_EQ(dir.contents(), contents) << c.what;
    EXPECT_EQ(dir.read("other"), "other") << c.what;
  }
}

// A private work file has no name while it is written, is named and
// swapped in by the replacement, and goes with a replacement that ends
// before; the directory is not locked, and HEX.WRK is no matter.
TEST(Replacement, APrivateWorkFileHasNoNameUntilTheSwapAndGoesWithoutIt) {
  for (const bool replaced : {true, false}) {
    ChannelDir dir;
    dir.write("data.bin", "old");
    dir.write("HEX.WRK", "the user's own");
    OpenTarget target("data.bin", WorkFilePolicy::Private);
    // The deadline has already come, so only a lock that is free at once will do.
    ASSERT_TRUE(target.replacement().lock_target(std::chrono::steady_clock::now()));
    const int other_directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(flock(other_directory, LOCK_EX | LOCK_NB), 0);
    close(other_directory);
    target.write_work_file("new");
    EXPECT_EQ(dir.names(), (Names{"HEX.WRK", "data.bin"})) << replaced;
    if (replaced) {
      EXPECT_EQ(raised_number([&] { target.replacement().replace(); }), 0);
      EXPECT_EQ(target.replacement().stage(), ReplacementStage::Done);
    }
    // In the round without a swap this is what must make the nameless work file go, so the names
    // and bytes are looked at only afterwards.
    target.end();
    EXPECT_EQ(dir.names(), (Names{"HEX.WRK", "data.bin"})) << replaced;
    EXPECT_EQ(dir.read("data.bin"), replaced ? "new\r\n" : "old");
    EXPECT_EQ(dir.read("HEX.WRK"), "the user's own");
  }
}

// A second private replacement of the same file waits for the lock until
// it is given up, and says who held it.
TEST(Replacement, APrivateReplacementWaitsForTheTargetsLockAndTellsWhoHeldIt) {
  ChannelDir dir;
  dir.write("data.bin", "old");
  const int held = open((dir / "data.bin").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  OpenTarget target("data.bin", WorkFilePolicy::Private);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(raised_number([&] { target.replacement().lock_target(start + std::chrono::milliseconds(300)); }), 70);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(target.replacement().lock_held_elsewhere(), HeldLock::Target);
  close(held);
  EXPECT_EQ(raised_number([&] { target.replacement().lock_target(std::chrono::steady_clock::now()); }), 0);
  EXPECT_EQ(target.replacement().lock_held_elsewhere(), HeldLock::None);
}

// A write-protected disk fails as a device does, with 70, before anything changes.
TEST(Replacement, AReadOnlyMediumRefusesTheWorkFile) {
  ChannelDir dir;
  // Declared after the directory and so destroyed before it: the mount has to go before the
  // directory it stands in.
  MountedDirectory medium(dir / "ro");
  if (!medium.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
  // Made while the medium can still be written. The file gets its own path as contents, which the
  // last check compares.
  dir.make({"ro/data.bin"});
  ASSERT_TRUE(medium.set_read_only(true));
  OpenTarget target("RO\\DATA.BIN");
  EXPECT_EQ(raised_number([&] { open_work_channel("O", 2, target.replacement(), -1); }), 70);
  EXPECT_EQ(dir.names_in("ro"), Names{"data.bin"});
  EXPECT_EQ(dir.read("ro/data.bin"), "ro/data.bin");
}

}  // namespace
}  // namespace korvane::testing
