// The replacement while other programs and other users act on the same
// files, through the real binary, from both front ends: what they did is
// kept, nothing of the target leaks, and no failure passes for a success.
#include <fcntl.h>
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
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channels/file_cache.hpp"
#include "convert/fronts.hpp"
#include "convert/hex_text.hpp"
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

// The owner appends to the target or takes its mode away, through a
// descriptor opened before korvane started, while korvane is held in the
// work file's commit, the slowest step, or right after the exchange, while
// the old file still lies under the work file's name: the change is kept,
// under the target's name, and korvane ends with 70.
TEST(OtherPrograms, AChangeDuringTheCommitOrRightAfterTheExchangeIsKept) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  struct Moment {
    const char* what;
    const char* call;
    const char* menu_words;  // the cause the menu's line gives
  };
  struct Change {
    const char* what;
    std::function<void(int)> act;
    const char* left;
    mode_t mode;
  };
  const Moment moments[] = {
      {"during the work file's commit", "fsync", "data.bin was changed by another program while korvane converted it"},
      {"right after the exchange", "renameat2",
       "another program changed data.bin while korvane replaced it; data.bin holds the old contents"}};
  const Change changes[] = {
      {"an append", [](int fd) { ASSERT_EQ(write(fd, "appended", 8), 8); }, "ABappended", 0644},
      {"a chmod", [](int fd) { ASSERT_EQ(fchmod(fd, 0600), 0); }, "AB", 0600},
  };
  for (const auto& moment : moments) {
    for (const auto& change : changes) {
      for (const Front front : kFronts) {
        SCOPED_TRACE(std::string(change.what) + " " + moment.what + ", " + front_name(front));
        ScratchDir dir;
        dir.write("data.bin", "AB");
        chmod((dir / "data.bin").c_str(), 0644);
        const int fd = open((dir / "data.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        HeldRun korvane(dir.path(), front_keys(front, true, "data.bin"), moment.call, 1,
                        front_command(front, true, "data.bin"));
        ASSERT_TRUE(korvane.wait_until_held());
        change.act(fd);
        close(fd);
        const auto result = korvane.finish();
        EXPECT_EQ(error_of(front, result), 70) << result.errors;
        EXPECT_EQ(dir.read("data.bin"), change.left);
        struct stat status {};
        ASSERT_EQ(stat((dir / "data.bin").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, change.mode);
        if (front == Front::Menu) {
          EXPECT_EQ(dir.read("HEX.WRK"), hex_text("AB"));
          EXPECT_NE(result.errors.find(moment.menu_words), std::string::npos) << result.errors;
        } else {
          EXPECT_EQ(dir.names(), std::vector<std::string>{"data.bin"});
        }
      }
    }
  }
}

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
