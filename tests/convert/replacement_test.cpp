// The in-place replacement through the real binary: the result is as private
// as the target was, no other file is written, two runs in one directory do
// not meet, the work file lies beside the target however the name was typed,
// and everything is committed in the right order, on the menu and by a
// command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "convert/conversion_runs.hpp"
#include "convert/fronts.hpp"
#include "convert/strace_runs.hpp"
#include "e2e/mounted_directory.hpp"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

struct Conversion {
  const char* what;
  std::string before;
  std::string after;
  char key;
};

const Conversion kConversions[] = {
    {"F1", "secret", "736563726574\r\n", ';'},
    {"F2", "736563726574\r\n", "secret", '<'},
};

ProcessResult convert(const ScratchDir& dir, const Conversion& conversion, const std::string& typed,
                      ProcessOptions options = {}) {
  return run_korvane(dir.path(), conversion.key + typed + "\r\x1b", std::move(options));
}

struct stat lstat_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(Replacement, TheResultIsAsPrivateAsTheTarget) {
  for (const auto& conversion : kConversions) {
    for (const mode_t mode : {0600, 0640, 0604}) {
      ScratchDir dir;
      dir.write("key.bin", conversion.before);
      const bool root = geteuid() == 0;
      if (root) {
        ASSERT_EQ(chown((dir / "key.bin").c_str(), 0, 4321), 0);
      }
      ASSERT_EQ(chmod((dir / "key.bin").c_str(), mode), 0);
      const bool tagged = setxattr((dir / "key.bin").c_str(), "user.origin", "camera", 6, 0) == 0;
      ASSERT_EQ(convert(dir, conversion, "key.bin").status, 0) << conversion.what;
      EXPECT_EQ(dir.read("key.bin"), conversion.after) << conversion.what;
      const struct stat status = lstat_of(dir / "key.bin");
      EXPECT_EQ(status.st_mode & 07777, mode) << conversion.what << " " << std::oct << mode;
      if (root) {
        EXPECT_EQ(status.st_gid, 4321u) << conversion.what;
      }
      if (tagged) {
        char value[16] = {};
        EXPECT_EQ(getxattr((dir / "key.bin").c_str(), "user.origin", value, sizeof value), 6) << conversion.what;
        EXPECT_EQ(std::string(value), "camera") << conversion.what;
      }
      EXPECT_EQ(dir.names(), Names{"key.bin"}) << conversion.what;
    }
  }
}

TEST(Replacement, AWorkFileThatLeadsElsewhereIsNeverWrittenThrough) {
  for (const auto& conversion : kConversions) {
    for (const bool hard : {false, true}) {
      ScratchDir dir;
      ScratchDir elsewhere;
      elsewhere.write("file", "precious");
      dir.write("data.bin", conversion.before);
      const auto outside = (elsewhere / "file");
      if (hard)
        ASSERT_EQ(link(outside.c_str(), (dir / "HEX.WRK").c_str()), 0);
      else
        ASSERT_EQ(symlink(outside.c_str(), (dir / "HEX.WRK").c_str()), 0);
      ASSERT_EQ(convert(dir, conversion, "data.bin").status, 0) << conversion.what;
      EXPECT_EQ(elsewhere.read("file"), "precious") << conversion.what << hard;
      EXPECT_TRUE(S_ISREG(lstat_of(dir / "data.bin").st_mode)) << conversion.what << hard;
      EXPECT_EQ(dir.read("data.bin"), conversion.after) << conversion.what << hard;
      EXPECT_EQ(dir.names(), Names{"data.bin"}) << conversion.what << hard;
    }
  }
}

// The first run is held at its first fsync, the commit of its work file:
// HEX.WRK is made and the directory locked while the second one tries.
TEST(Replacement, ASecondRunInTheSameDirectoryStopsBeforeChangingAnything) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  for (const auto& conversion : kConversions) {
    ScratchDir dir;
    dir.write("a.bin", conversion.before);
    dir.write("b.bin", "b's own bytes");
    HeldRun first(dir.path(), conversion.key + std::string("a.bin\r\x1b"), "fsync");
    ASSERT_TRUE(first.wait_until_held()) << conversion.what;
    ASSERT_TRUE(dir.exists("HEX.WRK")) << conversion.what;
    const auto second = convert(dir, conversion, "b.bin");
    EXPECT_TRUE(ended_with_report(second, "Permission denied")) << conversion.what;
    EXPECT_EQ(dir.read("b.bin"), "b's own bytes") << conversion.what;
    const auto result = first.finish();
    EXPECT_EQ(result.status, 0) << conversion.what;
    EXPECT_EQ(dir.read("a.bin"), conversion.after) << conversion.what;
    EXPECT_EQ(dir.names(), (Names{"a.bin", "b.bin"})) << conversion.what;
  }
}

TEST(Replacement, TheWorkFileLiesBesideTheTargetWhateverTheSeparator) {
  for (const auto& conversion : kConversions) {
    for (const std::string typed : {"mnt/p.txt", "C:/MNT/P.TXT", "mnt\\p.txt", "C:\\mnt/p.txt"}) {
      ScratchDir dir;
      MountedDirectory mount_point(dir / "mnt");
      if (!mount_point.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
      dir.write("mnt/p.txt", conversion.before);
      dir.write("HEX.WRK", "unrelated, in the start directory");
      const auto result = convert(dir, conversion, typed);
      EXPECT_EQ(result.status, 0) << conversion.what << " " << typed;
      EXPECT_EQ(dir.read("mnt/p.txt"), conversion.after) << conversion.what << " " << typed;
      EXPECT_EQ(dir.read("HEX.WRK"), "unrelated, in the start directory") << conversion.what << " " << typed;
      EXPECT_FALSE(dir.exists("mnt/HEX.WRK")) << conversion.what << " " << typed;
    }
  }
}

// The fd a line's call returned, as strace writes it.
std::string returned_fd(const std::string& line) { return line.substr(line.rfind('=') + 2); }

// A predicate for the log line of a call, given as a pattern of its name
// and arguments, that succeeded.
auto succeeded(const std::string& call) {
  return [pattern = std::regex("^" + call + R"(\s+= \d+$)")](const std::string& line) {
    return std::regex_search(line, pattern);
  };
}

std::string call_on(const char* name, const std::string& fd) { return std::string(name) + "\\(" + fd + "\\)"; }

// In the calls of a run, the last open of the work file (`opened_work`)
// before the swap (`swapped`) is committed and closed before it, and a
// directory opened for reading before it is committed after it.
void expect_committed_in_order(const std::vector<std::string>& calls, const std::string& opened_work,
                               const std::string& swapped, const std::string& what) {
  const auto rename = std::find_if(calls.begin(), calls.end(), succeeded(swapped));
  ASSERT_NE(rename, calls.end()) << what;
  const auto opened = std::find_if(std::make_reverse_iterator(rename), calls.rend(), succeeded(opened_work));
  ASSERT_NE(opened, calls.rend()) << what;
  // The work file's descriptor, or a copy of it made before the commit.
  std::string work_fd = returned_fd(*opened);
  auto committed = opened.base();
  for (; committed != rename && !succeeded(call_on("fsync", work_fd))(*committed); ++committed)
    if (succeeded(R"(fcntl\()" + work_fd + R"(, F_DUPFD_CLOEXEC, 0\))")(*committed)) work_fd = returned_fd(*committed);
  EXPECT_NE(committed, rename) << what;
  EXPECT_NE(std::find_if(committed, rename, succeeded(call_on("close", work_fd))), rename) << what;
  const bool directory_committed = std::any_of(calls.begin(), rename, [&](const std::string& call) {
    return succeeded(R"(openat\(.*O_DIRECTORY.*)")(call) && call.find("O_PATH") == std::string::npos &&
           std::find_if(rename, calls.end(), succeeded(call_on("fsync", returned_fd(call)))) != calls.end();
  });
  EXPECT_TRUE(directory_committed) << what;
}

const char* const kTracedCommits = "trace=openat,fcntl,fsync,close,rename,renameat,renameat2";

// The calls of one successful conversion of data.bin on `front`, as strace
// saw the commits and renames.
std::vector<std::string> traced_commits(const Conversion& conversion, Front front) {
  ScratchDir dir;
  ScratchDir log_dir;
  dir.write("data.bin", conversion.before);
  const auto log = (log_dir / "calls").string();
  const ProcessOptions traced{.wrapper = strace_command(log, {"-e", kTracedCommits})};
  const auto result = front == Front::Menu
                          ? convert(dir, conversion, "data.bin", traced)
                          : run_korvane(dir.path(), "", traced, front_command(Front::Command, conversion.key == ';', "data.bin"));
  EXPECT_EQ(result.status, 0) << conversion.what << result.errors;
  EXPECT_EQ(dir.read("data.bin"), conversion.after) << conversion.what;
  return log_lines(log);
}

// The swap is a rename that exchanges the two names where the file system
// can, a plain rename elsewhere.
TEST(Replacement, TheWorkFileIsCommittedBeforeTheRenameAndTheDirectoryAfter) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  for (const auto& conversion : kConversions)
    expect_committed_in_order(traced_commits(conversion, Front::Menu), R"(openat\(.*"HEX\.WRK".*)",
                              R"(rename\w*\(.*"HEX\.WRK", .*"data\.bin"(, RENAME_EXCHANGE)?\))", conversion.what);
}

// A command's work file has no name until just before the swap: the file
// opened with O_TMPFILE is the one committed. The power-cut tests cannot
// reach this path (their file system makes no unnamed files).
TEST(Replacement, ACommandsUnnamedWorkFileIsCommittedBeforeTheRenameAndTheDirectoryAfter) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  for (const auto& conversion : kConversions)
    expect_committed_in_order(traced_commits(conversion, Front::Command), R"(openat\(.*O_TMPFILE.*)",
                              R"(rename\w*\(.*"\.data\.bin\.korvane-\w{6}", .*"data\.bin"(, RENAME_EXCHANGE)?\))",
                              conversion.what);
}

}  // namespace
}  // namespace korvane::testing
