// The power-cut file system itself: what a cut keeps and loses, that it
// stops answering at the cut, and the requests it refuses.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "e2e/scratch_dir.hpp"
#include "power_cut/disk_model.hpp"
#include "power_cut/kept_states.hpp"
#include "power_cut/power_cut_mount.hpp"

namespace korvane::testing {
namespace {

std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::filesystem::path& path, const std::string& bytes, bool synced) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  if (synced) {
    ASSERT_EQ(fsync(fd), 0);
  }
  close(fd);
}

void sync_directory(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fsync(fd), 0);
  close(fd);
}

DiskModel replayed(const std::vector<LoggedRequest>& log) {
  DiskModel model;
  for (const LoggedRequest& request : log) model.apply(request);
  return model;
}

// The file system over a copy of a snapshot that holds old.txt.
class PowerCutFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(snapshot_);
    put(snapshot_ / "old.txt", "old bytes", false);
    copy_tree(snapshot_, backing_);
  }
  ScratchDir dir_;
  std::filesystem::path snapshot_ = dir_ / "snapshot";
  std::filesystem::path backing_ = dir_ / "backing";
  std::filesystem::path mount_ = dir_ / "mount";
  std::filesystem::path log_ = dir_ / "log";
};

// What each kept state holds under each name, the file system's bytes
// read back from a materialised state compared with the model's.
TEST_F(PowerCutFsTest, ACutLosesWhatWasNotSyncedAndKeepsWhatWas) {
  POWER_CUT_OR_SKIP(power_cut_refusal());
  {
    PowerCutMount fs(backing_, mount_, log_, {});
    POWER_CUT_OR_SKIP(fs.refusal());
    put(mount_ / "old.txt", "NEW", false);
    put(mount_ / "synced.txt", "kept", true);
    sync_directory(mount_);
    ASSERT_EQ(rename((mount_ / "synced.txt").c_str(), (mount_ / "moved.txt").c_str()), 0);
    fs.stop_daemon();
  }
  const DiskModel model = replayed(read_request_log(log_.string()));
  std::set<std::string> old_contents;
  std::set<std::string> synced_names;  // each state's other names and what they hold
  const std::size_t tried = for_each_kept_state(model, 1, [&](const KeptState& state) {
    std::string others;
    for (const auto& [name, id] : model.names_keeping(state.entries)) {
      const std::string bytes = model.file(id).kept_bytes(state.of(id));
      if (name == "old.txt") old_contents.insert(bytes);
      if (name != "old.txt") others += name + "=" + bytes + ";";
    }
    synced_names.insert(others);
    return true;
  });
  EXPECT_EQ(old_contents, (std::set<std::string>{"old bytes", "NEW bytes", std::string(9, '\0')}));
  EXPECT_EQ(synced_names, (std::set<std::string>{"synced.txt=kept;", "moved.txt=kept;"}));
  // Two prefixes of the rename, three choices of one page, the size unit
  // unchanged and so not pending.
  EXPECT_EQ(tried, 2u * 3u);

  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    const KeptState state = drawn_state(model, seed);
    const std::filesystem::path built = dir_ / ("state" + std::to_string(seed));
    materialise(model, state, snapshot_, built);
    std::set<std::string> on_disk;
    for (const auto& entry : std::filesystem::directory_iterator(built))
      on_disk.insert(entry.path().filename().string() + "=" + bytes_of(entry.path()));
    std::set<std::string> modelled;
    for (const auto& [name, id] : model.names_keeping(state.entries))
      modelled.insert(name + "=" + model.file(id).kept_bytes(state.of(id)));
    EXPECT_EQ(on_disk, modelled) << "seed " << seed;
  }
}

// A process whose third request meets the cut waits there until it is
// killed and the connection aborted; the log ends with the second.
TEST_F(PowerCutFsTest, AtTheCutNothingIsAnsweredAndNothingMoreIsDone) {
  POWER_CUT_OR_SKIP(power_cut_refusal());
  PowerCutMount fs(backing_, mount_, log_, {.cut_at = 2});
  POWER_CUT_OR_SKIP(fs.refusal());
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open((mount_ / "new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && write(fd, "one", 3) == 3 && write(fd, "two", 3) == 3;
    _exit(written ? 0 : 1);
  }
  ASSERT_GT(writer, 0);
  ASSERT_TRUE(fs.cut_before_end(writer));
  kill(writer, SIGKILL);
  fs.abort();
  int status = 0;
  waitpid(writer, &status, 0);
  fs.stop_daemon();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  std::vector<std::string> changes;
  for (const LoggedRequest& request : fs.log())
    if (request.kind != Request::Present) changes.push_back(request.path + request.data);
  EXPECT_EQ(changes, (std::vector<std::string>{"new.txt", "one"}));
}

// The chosen failure is EIO, and the file's pending data is lost with it:
// the backing disk holds the durable bytes again, and nothing of the file
// is pending any more.
TEST_F(PowerCutFsTest, AFailedSyncIsEIOAndLosesWhatWasPending) {
  POWER_CUT_OR_SKIP(power_cut_refusal());
  {
    PowerCutMount fs(backing_, mount_, log_, {.fail_at = 2});
    POWER_CUT_OR_SKIP(fs.refusal());
    const int fd = open((mount_ / "old.txt").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "NEW", 3, 0), 3);
    EXPECT_EQ(fsync(fd), -1);
    EXPECT_EQ(errno, EIO);
    close(fd);
    fs.stop_daemon();
  }
  EXPECT_EQ(bytes_of(backing_ / "old.txt"), "old bytes");
  const DiskModel model = replayed(read_request_log(log_.string()));
  const ModelFile& old = model.file(model.durable_names().at("old.txt"));
  EXPECT_TRUE(old.pending_pages.empty());
  EXPECT_EQ(old.kept_bytes(old.everything()), "old bytes");
}

struct RenameCase {
  const char* name;
  unsigned flags;
  bool refuse_exchange;
  int error;  // 0: done
};

class PowerCutRenames : public PowerCutFsTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(PowerCutRenames, RenameFlagsAreDoneOrRefused) {
  POWER_CUT_OR_SKIP(power_cut_refusal());
  PowerCutMount fs(backing_, mount_, log_, {.refuse_exchange = GetParam().refuse_exchange});
  POWER_CUT_OR_SKIP(fs.refusal());
  put(mount_ / "other.txt", "other", false);
  const int done = renameat2(AT_FDCWD, (mount_ / "old.txt").c_str(), AT_FDCWD, (mount_ / "other.txt").c_str(),
                             GetParam().flags);
  EXPECT_EQ(done == 0 ? 0 : errno, GetParam().error);
  const bool swapped = bytes_of(mount_ / "other.txt") == "old bytes";
  EXPECT_EQ(swapped, GetParam().error == 0);
}

INSTANTIATE_TEST_SUITE_P(Flags, PowerCutRenames,
                         ::testing::Values(RenameCase{"Exchange", RENAME_EXCHANGE, false, 0},
                                           RenameCase{"ExchangeRefused", RENAME_EXCHANGE, true, EINVAL},
                                           RenameCase{"NoReplaceOverAName", RENAME_NOREPLACE, false, EEXIST},
                                           RenameCase{"Whiteout", RENAME_WHITEOUT, false, EINVAL}),
                         [](const auto& info) { return std::string(info.param.name); });

// hard_remove: the file goes from the backing directory, open or not.
TEST_F(PowerCutFsTest, ARemovedOpenFileLeavesNoHiddenNameBehind) {
  POWER_CUT_OR_SKIP(power_cut_refusal());
  PowerCutMount fs(backing_, mount_, log_, {});
  POWER_CUT_OR_SKIP(fs.refusal());
  const int fd = open((mount_ / "old.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink((mount_ / "old.txt").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_empty(backing_));
  close(fd);
}

}  // namespace
}  // namespace korvane::testing
