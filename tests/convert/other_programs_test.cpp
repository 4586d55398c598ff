// The replacement while other programs and other users act on the same
// files, through the real binary, from both front ends: what they did is
// kept, nothing of the target leaks, and no failure passes for a success.
#include <fcntl.h>
#include <time.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "channels/file_cache.hpp"
#include "convert/fronts.hpp"
#include "convert/hex_text.hpp"
#include "convert/line_and_disk.hpp"
#include "convert/strace_runs.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

constexpr Front kFronts[] = {Front::Menu, Front::Command};

// Whether `check` holds in a child run as `user`.
bool run_as(uid_t user, const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(gid_t(user)) != 0 || setuid(user) != 0) _exit(2);
    _exit(check() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// The other program's way of saving a file: a new file renamed over it.
void save_over(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
  dir.write("saved.tmp", bytes);
  std::filesystem::rename(dir / "saved.tmp", dir / name);
}

TEST(OtherPrograms, OnlyTheExactNameHexWrkIsTheWorkFile) {
  for (const char* lookalike : {"hex.wrkspace", "HEX.WRK1", "Hex.Wrk", "hex.wrk"}) {
    for (const Front front : kFronts) {
      SCOPED_TRACE(std::string(lookalike) + ", " + front_name(front));
      ScratchDir dir;
      dir.write("data.bin", "AB");
      dir.write(lookalike, "the user's own");
      const auto result = run_front(front, dir.path(), true, "data.bin");
      EXPECT_EQ(result.status, 0) << result.errors;
      EXPECT_EQ(dir.read("data.bin"), "4142\r\n");
      EXPECT_EQ(dir.read(lookalike), "the user's own");
      EXPECT_EQ(dir.names().size(), 2u);
    }
  }
}

// korvane_paced reads the target of four windows in four reads 80 ms apart; the
// other program changes it as soon as the work file is there, before the
// first read.
TEST(OtherPrograms, ATargetChangedWhileItIsReadIsRefusedAndLeftAsChanged) {
  struct ChangeCase {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
    std::function<std::string(const std::string&)> left;
  };
  const ChangeCase cases[] = {
      {"8 bytes appended",
       [](const std::filesystem::path& file) { std::ofstream(file, std::ios::app | std::ios::binary) << "appended"; },
       [](const std::string& target) { return target + "appended"; }},
      {"cut to 100 kB", [](const std::filesystem::path& file) { std::filesystem::resize_file(file, 100000); },
       [](const std::string& target) { return target.substr(0, 100000); }},
  };
  for (const auto& c : cases) {
    for (const Front front : kFronts) {
      for (const bool encode : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + ", " + front_name(front) + (encode ? ", encode" : ", decode"));
        const std::string bytes(2 * FileCache::kWindowSize, 't');
        const std::string target = encode ? bytes + bytes : hex_text(bytes);
        ScratchDir dir;
        dir.write("big.bin", target);
        StartedKorvane korvane(dir.path(), front_keys(front, encode, "big.bin"), {},
                               front_command(front, encode, "big.bin", KORVANE_PACED_BINARY));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!work_file_made(front, dir.path(), korvane.pid()) && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(work_file_made(front, dir.path(), korvane.pid()));
        c.change(dir / "big.bin");
        const auto result = korvane.finish();
        EXPECT_EQ(error_of(front, result), 70) << result.errors;
        if (front == Front::Menu) {
          EXPECT_NE(result.errors.find("another program changed big.bin"), std::string::npos);
        }
        EXPECT_TRUE(dir.read("big.bin") == c.left(target));
      }
    }
  }
}

// Another program saves over the target, or puts a link in the work file's
// place, while korvane is held right after a commit: what it wrote is kept,
// and korvane ends well only where its result came first.
TEST(OtherPrograms, WhatAnotherProgramPutsInPlaceDuringACommitIsKept) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  struct CommitCase {
    const char* what;
    int commit;  // which fsync korvane is held in: 1 the work file's, 2 the directory's
    std::function<void(const ScratchDir&)> act;
    int error;
    std::function<void(const ScratchDir&)> check;
    bool menu_only = false;  // about HEX.WRK, the menu's work file alone
  };
  const CommitCase cases[] = {
      {"a save during the work file's commit", 1, [](const ScratchDir& dir) { save_over(dir, "data.bin", "saved"); },
       70, [](const ScratchDir& dir) { EXPECT_EQ(dir.read("data.bin"), "saved"); }},
      {"a save during the directory's commit", 2, [](const ScratchDir& dir) { save_over(dir, "data.bin", "saved"); },
       0, [](const ScratchDir& dir) { EXPECT_EQ(dir.read("data.bin"), "saved"); }},
      {"a link in the work file's place during its commit", 1,
       [](const ScratchDir& dir) {
         std::filesystem::remove(dir / "HEX.WRK");
         std::filesystem::create_symlink("other", dir / "HEX.WRK");
       },
       53,
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("data.bin"), "AB");
         EXPECT_TRUE(std::filesystem::is_symlink(dir / "HEX.WRK"));
       },
       true},
  };
  for (const auto& c : cases) {
    for (const Front front : kFronts) {
      if (c.menu_only && front == Front::Command) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + front_name(front));
      ScratchDir dir;
      dir.write("data.bin", "AB");
      dir.write("other", "the other program's");
      HeldRun korvane(dir.path(), front_keys(front, true, "data.bin"), "fsync", c.commit,
                      front_command(front, true, "data.bin"));
      ASSERT_TRUE(korvane.wait_until_held());
      c.act(dir);
      const auto result = korvane.finish();
      EXPECT_EQ(error_of(front, result), c.error) << result.errors;
      c.check(dir);
      EXPECT_EQ(dir.read("other"), "the other program's");
    }
  }
}

// What another program may do to the target through a descriptor it opened
// before korvane started, and what of it must be there afterwards. korvane
// stamps the target by its size, modification and change times, mode,
// owner and group: every change moves the change time, and some only that
// (an attribute or a link added, a chmod to the same mode, a touch of the
// access time, a rewrite that puts the modification time back).
struct TargetChange {
  const char* what;
  std::function<void(int fd, const ScratchDir& dir)> act;
  std::string left;  // the target's bytes afterwards
  std::function<void(const struct stat& target, const ScratchDir& dir)> kept;
  bool change_time_only;
  const char* beside = "";  // an entry the change makes beside the target
};

constexpr const char* kNote = "user.korvane-test.note";

// The change time of the file open on `fd`.
timespec change_time(int fd) {
  struct stat status {};
  fstat(fd, &status);
  return status.st_ctim;
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A change stamps the file with the coarse clock or a finer one, so a change
// made once that clock has passed the file's change time moves it for sure.
void wait_for_the_clock_to_pass(const timespec& time) {
  for (timespec now{}; clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && !later(now, time);)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<TargetChange> target_changes(uid_t other_user) {
  const timespec soon{std::time(nullptr) + 3600, 0};  // later than any change time, so no read moves it
  const auto mtime_put_back = [](int fd, const std::function<void()>& write) {
    struct stat before {};
    ASSERT_EQ(fstat(fd, &before), 0);
    write();
    const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
  };
  return {
      {"an append", [](int fd, const ScratchDir&) { ASSERT_EQ(pwrite(fd, "appended", 8, 2), 8); }, "ABappended",
       [](const struct stat&, const ScratchDir&) {}, false},
      {"a rewrite of the same size that puts the modification time back",
       [=](int fd, const ScratchDir&) { mtime_put_back(fd, [&] { ASSERT_EQ(pwrite(fd, "XY", 2, 0), 2); }); }, "XY",
       [](const struct stat&, const ScratchDir&) {}, true},
      {"a cut that puts the modification time back",
       [=](int fd, const ScratchDir&) { mtime_put_back(fd, [&] { ASSERT_EQ(ftruncate(fd, 1), 0); }); }, "A",
       [](const struct stat&, const ScratchDir&) {}, false},
      {"a chmod", [](int fd, const ScratchDir&) { ASSERT_EQ(fchmod(fd, 0600), 0); }, "AB",
       [](const struct stat& target, const ScratchDir&) { EXPECT_EQ(target.st_mode & 07777, 0600u); }, false},
      {"a chmod to the same mode", [](int fd, const ScratchDir&) { ASSERT_EQ(fchmod(fd, 0644), 0); }, "AB",
       [](const struct stat& target, const ScratchDir&) { EXPECT_EQ(target.st_mode & 07777, 0644u); }, true},
      {"a chown", [=](int fd, const ScratchDir&) { ASSERT_EQ(fchown(fd, other_user, gid_t(-1)), 0); }, "AB",
       [=](const struct stat& target, const ScratchDir&) { EXPECT_EQ(target.st_uid, other_user); }, false},
      {"a chgrp", [=](int fd, const ScratchDir&) { ASSERT_EQ(fchown(fd, uid_t(-1), gid_t(other_user)), 0); }, "AB",
       [=](const struct stat& target, const ScratchDir&) { EXPECT_EQ(target.st_gid, gid_t(other_user)); }, false},
      {"a new extended attribute",
       [](int fd, const ScratchDir&) {
         ASSERT_EQ(fsetxattr(fd, kNote, "kept", 4, XATTR_CREATE), 0) << std::strerror(errno);
       },
       "AB",
       [](const struct stat&, const ScratchDir& dir) {
         char value[8] = {};
         EXPECT_EQ(getxattr((dir / "data.bin").c_str(), kNote, value, sizeof value), 4);
         EXPECT_STREQ(value, "kept");
       },
       true},
      {"a new hard link",
       [](int fd, const ScratchDir& dir) {
         const std::string self = "/proc/self/fd/" + std::to_string(fd);
         ASSERT_EQ(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (dir / "data.link").c_str(), AT_SYMLINK_FOLLOW), 0);
       },
       "AB",
       [](const struct stat& target, const ScratchDir& dir) {
         struct stat link {};
         ASSERT_EQ(stat((dir / "data.link").c_str(), &link), 0);
         EXPECT_EQ(target.st_nlink, 2u);
         EXPECT_EQ(link.st_ino, target.st_ino);
       },
       true, "data.link"},
      {"a touch -m",
       [](int fd, const ScratchDir&) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(futimens(fd, times), 0);
       },
       "AB", [](const struct stat& target, const ScratchDir&) { EXPECT_EQ(target.st_mtim.tv_sec, 1000000000); },
       false},
      {"a touch -a",
       [=](int fd, const ScratchDir&) {
         const timespec times[2] = {soon, {0, UTIME_OMIT}};
         ASSERT_EQ(futimens(fd, times), 0);
       },
       "AB", [=](const struct stat& target, const ScratchDir&) { EXPECT_EQ(target.st_atim.tv_sec, soon.tv_sec); },
       true},
  };
}

// Where korvane is held while the other program changes the target.
struct CommitMoment {
  const char* what;
  const char* call;  // held on its way back from the first call of it
  std::vector<std::string> injections;
  bool after_exchange;
};

void PrintTo(const CommitMoment& moment, std::ostream* out) { *out << moment.what; }

class ChangesDuringTheCommit : public ::testing::TestWithParam<CommitMoment> {};

// Held in the work file's commit, the slowest step, the change comes before
// the last look at the target, with the exchange of the names or with a
// plain rename where the file system refuses the exchange (EINVAL), after
// which nothing could be undone. Held right after the exchange, the old
// file lies under the work file's name and is looked at once more; a
// rename moves its change time, so there only a change of something else
// can be seen. Every change seen is kept, the old file under its name, and
// korvane ends with 70 and says so.
TEST_P(ChangesDuringTheCommit, AreKeptUnderTheTargetsName) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  const auto user = ordinary_user();
  if (!user) GTEST_SKIP() << "the tests do not run as root with a user nobody beside";
  const CommitMoment& moment = GetParam();
  for (const auto& change : target_changes(*user)) {
    if (moment.after_exchange && change.change_time_only) continue;
    for (const Front front : kFronts) {
      SCOPED_TRACE(std::string(change.what) + ", " + front_name(front));
      ScratchDir dir;
      dir.write("data.bin", "AB");
      chmod((dir / "data.bin").c_str(), 0644);
      const int fd = open((dir / "data.bin").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      if (fsetxattr(fd, "user.korvane-test.probe", "", 0, 0) != 0) GTEST_SKIP() << "no user attributes here";
      ASSERT_EQ(fremovexattr(fd, "user.korvane-test.probe"), 0);
      struct stat old_file {};
      ASSERT_EQ(fstat(fd, &old_file), 0);
      HeldRun korvane(dir.path(), front_keys(front, true, "data.bin"), moment.call, 1,
                      front_command(front, true, "data.bin"), moment.injections);
      ASSERT_TRUE(korvane.wait_until_held());
      wait_for_the_clock_to_pass(change_time(fd));
      change.act(fd, dir);
      close(fd);
      const auto result = korvane.finish();
      EXPECT_EQ(error_of(front, result), 70) << result.errors;
      struct stat target {};
      ASSERT_EQ(stat((dir / "data.bin").c_str(), &target), 0);
      EXPECT_EQ(target.st_ino, old_file.st_ino) << "the old file is no longer under its name";
      change.kept(target, dir);
      EXPECT_EQ(dir.read("data.bin"), change.left);
      std::set<std::string> foreign;
      if (*change.beside) foreign.insert(change.beside);
      expect_line_matches_disk(front, result, dir, {"data.bin", change.left, hex_text("AB")}, foreign);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    OtherPrograms, ChangesDuringTheCommit,
    ::testing::Values(CommitMoment{"InTheWorkFilesCommit", "fsync", {}, false},
                      CommitMoment{"InTheWorkFilesCommitWithTheExchangeRefused", "fsync", {"renameat2:error=EINVAL"},
                                   false},
                      CommitMoment{"RightAfterTheExchange", "renameat2", {}, true}),
    [](const auto& info) { return std::string(info.param.what); });

// A read of the target's attributes or of a directory that fails is no
// "nothing there": the conversion fails, and nothing is changed.
TEST(OtherPrograms, FailingReadsOfAttributesAndDirectoriesFail) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  struct ReadCase {
    const char* call;
    const char* failure;
    int error;
    bool menu_only;  // only a DOS name is looked up in a listing
  };
  const ReadCase cases[] = {
      {"flistxattr", "EIO", 57, false}, {"flistxattr", "EMFILE", 67, false}, {"fgetxattr", "EIO", 57, false},
      {"fgetxattr", "EMFILE", 67, false}, {"getdents64", "EIO", 57, true},    {"getdents64", "EMFILE", 67, true},
  };
  for (const auto& c : cases) {
    for (const Front front : kFronts) {
      if (c.menu_only && front == Front::Command) continue;
      SCOPED_TRACE(std::string(c.call) + " " + c.failure + ", " + front_name(front));
      ScratchDir dir;
      dir.write("data.bin", "AB");
      if (setxattr((dir / "data.bin").c_str(), "user.tag", "v1", 2, 0) != 0) GTEST_SKIP() << "no user attributes here";
      const std::string failing = std::string("inject=") + c.call + ":error=" + c.failure;
      const auto result = run_front(front, dir.path(), true, "data.bin",
                                    {.wrapper = strace_command("/dev/null", {"-e", std::string("trace=") + c.call,
                                                                             "-e", failing})});
      EXPECT_EQ(error_of(front, result), c.error) << result.errors;
      EXPECT_EQ(dir.read("data.bin"), "AB");
    }
  }
}

// A POSIX access list as the kernel keeps it in an attribute: a version,
// then a tag, permissions and id for each entry.
std::string access_list(const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>& entries) {
  std::string bytes(4, '\0');
  const std::uint32_t version = 2;
  std::memcpy(bytes.data(), &version, 4);
  for (const auto& [tag, permissions, id] : entries) {
    char entry[8];
    std::memcpy(entry, &tag, 2);
    std::memcpy(entry + 2, &permissions, 2);
    std::memcpy(entry + 4, &id, 4);
    bytes.append(entry, 8);
  }
  return bytes;
}

// The directory's default access list names a user who may not read the
// target: the work file inherits it, and it must not outlive the conversion.
TEST(OtherPrograms, ADefaultAccessListOfTheDirectoryDoesNotWidenTheResult) {
  const auto user = ordinary_user();
  if (!user) GTEST_SKIP() << "the tests do not run as root with a user nobody beside";
  constexpr std::uint16_t kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20;
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  const std::string list =
      access_list({{kUserObj, 7, kNoId}, {kUser, 4, *user}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}});
  for (const Front front : kFronts) {
    SCOPED_TRACE(front_name(front));
    ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    std::filesystem::create_directory(dir / "sub");
    dir.write("sub/data.bin", "secret");
    chmod((dir / "sub/data.bin").c_str(), 0640);
    if (setxattr((dir / "sub").c_str(), "system.posix_acl_default", list.data(), list.size(), 0) != 0)
      GTEST_SKIP() << "this file system keeps no access lists";
    const auto result = run_front(front, dir.path(), true, "sub/data.bin");
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(dir.read("sub/data.bin"), hex_text("secret"));
    EXPECT_LT(getxattr((dir / "sub/data.bin").c_str(), "system.posix_acl_access", nullptr, 0), 0);
    const auto other_user_reads = [&] {
      return run_as(*user, [&] { return open((dir / "sub/data.bin").c_str(), O_RDONLY) >= 0; });
    };
    EXPECT_FALSE(other_user_reads()) << "the other user could read the result";
    chmod((dir / "sub/data.bin").c_str(), 0644);
    EXPECT_TRUE(other_user_reads()) << "the other user could not read even a readable file: the check shows nothing";
  }
}

// A second user owns a sticky directory and, again and again, exchanges her
// own file in it with her link to a secret only root may read, while root
// converts her file by its name: korvane converts her file or refuses,
// never reads the secret through the link, and leaves the link a link.
TEST(OtherPrograms, ASecondUsersLinkExchangedWithHerFileIsNeverReadThrough) {
  const auto user = ordinary_user();
  if (!user) GTEST_SKIP() << "the tests do not run as root with a user nobody beside";
  ScratchDir dir;
  chmod(dir.path().c_str(), 0755);
  const auto theirs = dir / "theirs";
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(chown(theirs.c_str(), *user, gid_t(*user)), 0) << std::strerror(errno);
  chmod(theirs.c_str(), 01777);
  const std::string secret = "only root may read this";
  dir.write("secret", secret);
  chmod((dir / "secret").c_str(), 0600);
  // Anything a run left goes too: an exchange that meets korvane's own swap
  // may leave either entry under the work file's name.
  const auto lay_out = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(theirs)) std::filesystem::remove(entry.path());
    dir.write("theirs/own", "their own file");
    ASSERT_EQ(chown((theirs / "own").c_str(), *user, gid_t(*user)), 0) << std::strerror(errno);
    std::filesystem::create_symlink("../secret", theirs / "spare");
    ASSERT_EQ(lchown((theirs / "spare").c_str(), *user, gid_t(*user)), 0) << std::strerror(errno);
  };
  lay_out();
  const pid_t swapper = fork();
  if (swapper == 0) {
    if (setgid(gid_t(*user)) != 0 || setuid(*user) != 0) _exit(2);
    const std::string own = (theirs / "own").string(), spare = (theirs / "spare").string();
    for (;;) renameat2(AT_FDCWD, own.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
  }
  // kill(-1) would reach every process of the machine.
  ASSERT_GT(swapper, 0);
  int leaks = 0;
  int refused = 0;
  for (int run = 0; run < 300; ++run) {
    kill(swapper, SIGCONT);
    refused += run_front(kFronts[run % 2], dir.path(), true, "theirs/own").status != 0;
    // The swapper rests while the names are looked at and laid again, so
    // that what is looked at stands still.
    kill(swapper, SIGSTOP);
    waitpid(swapper, nullptr, WUNTRACED);
    int links = 0;
    for (const auto& entry : std::filesystem::directory_iterator(theirs)) {
      if (entry.is_symlink()) {
        links += std::filesystem::read_symlink(entry.path()) == "../secret";
        continue;
      }
      const std::string held = dir.read("theirs/" + entry.path().filename().string());
      leaks += held.find(secret) != std::string::npos || held.find(hex_text(secret).substr(0, 32)) != std::string::npos;
    }
    EXPECT_EQ(links, 1) << "run " << run << ": her link is gone or changed";
    lay_out();
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_EQ(leaks, 0) << "runs that left the secret in her directory, of 300 (" << refused << " refused)";
  EXPECT_EQ(dir.read("secret"), secret);
}

}  // namespace
}  // namespace korvane::testing
