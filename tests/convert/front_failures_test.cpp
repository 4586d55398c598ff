// The same failure gives the same error number from both front ends: the
// menu's report and the command's line, through the real binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "convert/fronts.hpp"
#include "convert/hex_text.hpp"
#include "convert/lock_holder.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

// Runs a table of failing conversions, once through the menu and once through the command, and
// expects one error number from both. Each pairing gets its own scratch directory, which `lay_out`
// fills with the obstacle. The target's bytes are then noted, `run_front` starts the binary, and
// `error_of` turns its output into a number to compare with `error`. A pairing that this machine
// or this user cannot set up is reported as skipped and does not fail.
struct FrontCase {
  const char* what;
  std::function<bool(const ScratchDir&)> lay_out;  // false: this machine cannot make the case
  bool encode;
  const char* path;  // given to the command, and typed with "\\" on the menu
  bool as_ordinary_user;
  int error;
  bool menu_only = false;  // HEX.WRK is the menu's work file alone: a command's is its own
};

// The bytes go in before the mode is set, since 0444 would stop an ordinary user from writing
// them. `chmod` also sets the exact bits whatever the umask is.
bool lay_out_file(const ScratchDir& dir, const std::string& name, const std::string& bytes, mode_t mode) {
  std::filesystem::create_directories((dir / name).parent_path());
  dir.write(name, bytes);
  return chmod((dir / name).c_str(), mode) == 0;
}

// The target's bytes where it is a regular file; every failure here leaves them.
std::optional<std::string> regular_contents(const ScratchDir& dir, const std::string& path) {
  std::error_code error;
  // The kind is checked before reading because opening a FIFO to read would wait for a writer. A
  // missing path gives nullopt as well, so a run that created the file would show up as a
  // difference.
  if (!std::filesystem::is_regular_file(dir / path, error)) return std::nullopt;
  return dir.read(path);
}

TEST(FrontFailures, BothFrontsGiveTheSameErrorNumber) {
  const FrontCase cases[] = {
      {"missing file", [](const ScratchDir&) { return true; }, false, "data.bin", false, 53},
      {"read-only target", [](const ScratchDir& d) { return lay_out_file(d, "data.bin", "AB", 0444); }, true,
       "data.bin", false, 75},
      {"read-only HEX.WRK in the way",
       [](const ScratchDir& d) { return lay_out_file(d, "data.bin", "AB", 0644) && lay_out_file(d, "HEX.WRK", "x", 0444); },
       true, "data.bin", false, 75, true},
      {"a directory named HEX.WRK in the way",
       [](const ScratchDir& d) { return lay_out_file(d, "data.bin", "AB", 0644) && create_directory(d / "HEX.WRK"); },
       false, "data.bin", false, 75, true},
      {"a directory as the target", [](const ScratchDir& d) { return create_directory(d / "data"); }, true, "data", false, 75},
      {"a FIFO as the target", [](const ScratchDir& d) { return mkfifo((d / "pipe").c_str(), 0644) == 0; }, false,
       "pipe", false, 75},
      {"a device node as the target",
       [](const ScratchDir& d) { return mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, true,
       "null", false, 75},
      {"the work file itself", [](const ScratchDir& d) { return lay_out_file(d, "HEX.WRK", "41", 0644); }, false,
       "HEX.WRK", false, 55, true},
      {"text that is not hex text", [](const ScratchDir& d) { return lay_out_file(d, "t.hex", "41\r\n5@\r\n", 0644); },
       false, "t.hex", false, 13},
      {"a directory of the path missing", [](const ScratchDir&) { return true; }, false, "nodir/x", false,
       76},
      {"a directory that may be listed, not searched",
       [](const ScratchDir& d) { return lay_out_file(d, "sub/data.bin", "AB", 0666) && chmod((d / "sub").c_str(), 0644) == 0; },
       true, "sub/data.bin", true, 75},
      {"a directory that may be written and searched, not listed",
       [](const ScratchDir& d) { return lay_out_file(d, "sub/data.bin", "AB", 0666) && chmod((d / "sub").c_str(), 0333) == 0; },
       true, "sub/data.bin", true, 75},
      {"the same on the way to the file",
       [](const ScratchDir& d) {
         // `sub` loses its search bit, so the lookup is denied one level above the file's own
         // directory. That has to give 75, not the 76 of a path with a missing directory.
         return lay_out_file(d, "sub/inner/data.bin", "AB", 0666) && chmod((d / "sub").c_str(), 0644) == 0;
       },
       true, "sub/inner/data.bin", true, 75},
  };
  const auto user = ordinary_user();
  for (const auto& c : cases) {
    for (const Front front : {Front::Menu, Front::Command}) {
      // A command's work file has no name in the directory, so a HEX.WRK laid out there cannot get
      // in its way.
      if (c.menu_only && front == Front::Command) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + front_name(front));
      // `ordinary_user()` gives nothing in two situations: the tests are not root, or there is no
      // user nobody. Only the second is skipped; in the first the run keeps the tests' own user.
      if (c.as_ordinary_user && geteuid() == 0 && !user) {
        std::cout << "[ SKIPPED  ] " << c.what << ": no user nobody to run as\n";
        continue;
      }
      // A new directory for each front keeps a HEX.WRK left by the menu's failed run away from the
      // command's run.
      const ScratchDir dir;
      if (!c.lay_out(dir)) {
        std::cout << "[ SKIPPED  ] " << c.what << ": cannot be laid out on this machine\n";
        continue;
      }
      // When root made the directory, the ordinary user still has to be able to create files in
      // it.
      chmod(dir.path().c_str(), 0777);
      const auto before = regular_contents(dir, c.path);
      const auto result = run_front(front, dir.path(), c.encode, c.path, {.user = c.as_ordinary_user ? user : std::nullopt});
      chmod((dir / "sub").c_str(), 0755);
      // The menu's number is found by matching its message text, the command's is read from the
      // "(53)" that ends its line. A run that did not fail gives 0, which no case expects.
      EXPECT_EQ(error_of(front, result), c.error) << result.errors;
      EXPECT_EQ(regular_contents(dir, c.path), before) << "the target changed";
    }
  }
}

// Who holds a lock is beyond korvane's sight: a lock of any kind another
// program holds on the target is told as that, the target's apart from its
// directory's, which only the menu takes (for its one HEX.WRK there) and
// which is a flock, as another korvane's is. A command waits 2 s for the
// target's lock first. The runs go side by side, so that those waits overlap.
TEST(FrontFailures, ALockOfAnyKindAnotherProgramHoldsIsToldAsAnyHoldersOnBothFronts) {
  const std::string target_locked =
      "data.bin is locked by another program (another korvane, or any program holding a lock on it)";
  const std::string menu_line = "korvane: " + target_locked + "; nothing was changed\n";
  const std::string command_line = "korvane: data.bin: left unchanged: " + target_locked + "; Permission denied (70)\n";
  struct LockCase {
    std::string what;
    const char* locked;
    LockKind kind;
    Front front;
    std::string line;  // empty: the conversion goes on
  };
  std::vector<LockCase> cases;
  for (const LockKind kind : kEveryLockKind) {
    const std::string lock = std::string("the target's ") + lock_kind_name(kind);
    cases.push_back({lock + ", on the menu", "data.bin", kind, Front::Menu, menu_line});
    cases.push_back({lock + ", by a command", "data.bin", kind, Front::Command, command_line});
  }
  for (const LockKind kind : {LockKind::FlockExclusive, LockKind::FlockShared}) {
    const std::string lock = std::string("the directory's ") + lock_kind_name(kind);
    cases.push_back({lock + ", on the menu", ".", kind, Front::Menu,
                     "korvane: the directory of data.bin is locked by another program (another conversion under way "
                     "there, or any program holding a lock on it); nothing was changed\n"});
    cases.push_back({lock + ", which a command does not take", ".", kind, Front::Command, ""});
  }
  struct Run {
    ScratchDir dir;
    std::optional<LockHolder> holder;
    std::optional<StartedKorvane> korvane;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::duration took{};
    ProcessResult result;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const auto& c : cases) {
    auto& run = *runs.emplace_back(std::make_unique<Run>());
    run.dir.write("data.bin", "AB");
    run.holder.emplace(run.dir / c.locked, c.kind);
    ASSERT_TRUE(run.holder->held()) << c.what;
    run.start = std::chrono::steady_clock::now();
    run.korvane.emplace(run.dir.path(), front_keys(c.front, true, "data.bin"), ProcessOptions{},
                        front_command(c.front, true, "data.bin"));
  }
  std::vector<std::thread> finishing;
  for (auto& run : runs)
    finishing.emplace_back([&run = *run] {
      run.result = run.korvane->finish();
      run.took = std::chrono::steady_clock::now() - run.start;
    });
  for (auto& thread : finishing) thread.join();
  for (std::size_t at = 0; at < cases.size(); ++at) {
    const LockCase& c = cases[at];
    const Run& run = *runs[at];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run.result.errors, c.line);
    EXPECT_EQ(run.dir.read("data.bin"), c.line.empty() ? hex_text("AB") : "AB");
    if (c.front == Front::Command && !c.line.empty()) {
      EXPECT_GE(run.took, std::chrono::seconds(2));
    }
  }
}

// A file's own attribute (FS_IMMUTABLE_FL, FS_APPEND_FL) while this lives,
// set as chattr sets it and cleared again, so that the file can go.
class FileAttribute {
 public:
  FileAttribute(const std::filesystem::path& file, int flag) : file_(file), flag_(flag) { set_ = changed(true); }
  ~FileAttribute() {
    if (set_) changed(false);
  }
  FileAttribute(const FileAttribute&) = delete;
  FileAttribute& operator=(const FileAttribute&) = delete;

  bool set() const { return set_; }

 private:
  bool changed(bool on) const {
    const int fd = open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag_ : flags & ~flag_;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return done;
  }

  std::filesystem::path file_;
  int flag_;
  bool set_ = false;
};

// Nobody may rename or remove a file made immutable or append-only, root
// neither: the line says so of the file, not of its directory.
TEST(FrontFailures, AnImmutableOrAppendOnlyFileIsToldAsSuch) {
  struct AttributeCase {
    int flag;
    const char* file;  // which file has it: the target, or a HEX.WRK in the way of the menu's work file
    Front front;
    std::string line;
  };
  const std::string ends = "; Path/File access error (75)\n";
  const AttributeCase cases[] = {
      {FS_IMMUTABLE_FL, "data.bin", Front::Command, "korvane: data.bin: left unchanged: data.bin is immutable (chattr +i)" + ends},
      {FS_APPEND_FL, "data.bin", Front::Command, "korvane: data.bin: left unchanged: data.bin is append-only (chattr +a)" + ends},
      {FS_IMMUTABLE_FL, "data.bin", Front::Menu,
       "korvane: data.bin is immutable (chattr +i) and was left as it was; HEX.WRK beside it holds the complete result\n"},
      {FS_APPEND_FL, "data.bin", Front::Menu,
       "korvane: data.bin is append-only (chattr +a) and was left as it was; HEX.WRK beside it holds the complete result\n"},
      {FS_IMMUTABLE_FL, "HEX.WRK", Front::Menu,
       "korvane: HEX.WRK beside data.bin is immutable (chattr +i) and in the way of the work file; nothing was changed\n"},
      {FS_APPEND_FL, "HEX.WRK", Front::Menu,
       "korvane: HEX.WRK beside data.bin is append-only (chattr +a) and in the way of the work file; nothing was changed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ScratchDir dir;
    dir.write("data.bin", "AB");
    dir.write("HEX.WRK", "mine");
    const FileAttribute attribute(dir / c.file, c.flag);
    if (!attribute.set()) {
      std::cout << "[ SKIPPED  ] " << c.line << ": the file system under " << dir.path()
                << " keeps no such attribute (TMPDIR=/var/tmp may), or this is no root\n";
      continue;
    }
    const auto result = run_front(c.front, dir.path(), true, "data.bin");
    EXPECT_EQ(result.errors, c.line);
    EXPECT_EQ(dir.read("data.bin"), "AB");
    if (std::string(c.file) == "HEX.WRK") {
      EXPECT_EQ(dir.read("HEX.WRK"), "mine");
    }
  }
}

// However few descriptors korvane may hold (`ulimit -n`), a run converts,
// or fails with 67 at whichever open found none free: the directory's, a
// second descriptor, the work file's, the target's, the lock's. Too few
// fail from the smallest limit on; enough convert.
TEST(FrontFailures, TooFewFileHandlesFailWithTooManyFiles) {
  if (kSanitizerBuild) GTEST_SKIP() << "the sanitizers' own checks need more handles than these; the ordinary build runs it";
  const std::string bytes = "korvane\r\n\x00\xff";
  for (const Front front : {Front::Menu, Front::Command}) {
    for (const bool encode : {true, false}) {
      const std::string before = encode ? bytes : hex_text(bytes);
      const std::string after = encode ? hex_text(bytes) : bytes;
      int failed = 0;
      for (rlim_t handles = 4; handles <= 12; ++handles) {
        SCOPED_TRACE(std::string(front_name(front)) + (encode ? ", encode, " : ", decode, ") +
                     std::to_string(handles) + " handles");
        const ScratchDir dir;
        dir.write("data.bin", before);
        const auto result = run_front(front, dir.path(), encode, "data.bin", {.open_files_limit = handles});
        const std::string now = dir.read("data.bin");
        if (result.status == 0) {
          EXPECT_TRUE(now == after) << "the target is not converted";
        } else {
          ++failed;
          EXPECT_EQ(error_of(front, result), 67) << result.errors;
          EXPECT_EQ(result.errors.find("there is no file"), std::string::npos) << result.errors;
          EXPECT_TRUE(now == before || now == after) << "the target holds neither its bytes nor the result";
        }
        auto left = dir.names();
        if (front == Front::Menu) std::erase(left, "HEX.WRK");  // the menu's, kept for the next conversion
        EXPECT_EQ(left, std::vector<std::string>{"data.bin"});
      }
      EXPECT_GT(failed, 0);
      EXPECT_LT(failed, 9);
    }
  }
}

}  // namespace
}  // namespace korvane::testing
