// What comes after the swap of the work file and the target: every call
// that follows it failed in turn, and another program acting at that very
// moment. In every run the line says what each name holds, and it does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <tuple>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "convert/fronts.hpp"
#include "convert/hex_text.hpp"
#include "convert/line_and_disk.hpp"
#include "convert/strace_runs.hpp"

namespace korvane::testing {
namespace {

const std::string kBytes = "forty bytes of target, two lines of hex.";

// The calls that follow the swap, and the failure each one meets.
const std::map<std::string, std::string> kAfterSwap = {
    {"newfstatat", "EIO"}, {"renameat2", "EIO"}, {"unlinkat", "EIO"}, {"fsync", "EIO"}, {"fstat", "EIO"}};

std::string traced_calls() {
  std::string names = "trace=";
  for (const auto& [name, failure] : kAfterSwap) names += (names.size() > 6 ? "," : "") + name;
  return names;
}

// The calls of each name that a clean run made after its swap, by their
// number among the calls of that name.
std::map<std::string, std::vector<int>> calls_after_swap(const std::vector<std::string>& log) {
  std::map<std::string, int> seen;
  std::map<std::string, std::vector<int>> after;
  bool swapped = false;
  for (const std::string& call : log) {
    const std::string name = call.substr(0, call.find('('));
    if (!kAfterSwap.contains(name)) continue;
    const int number = ++seen[name];
    if (swapped) after[name].push_back(number);
    swapped = swapped || (call.find("RENAME_EXCHANGE") != std::string::npos && call.ends_with(" = 0"));
  }
  return after;
}

ProcessResult run_traced(Front front, const ScratchDir& dir, const std::vector<std::string>& options,
                         const std::string& log) {
  dir.write("data.bin", kBytes);
  return run_front(front, dir.path(), true, "data.bin", {.wrapper = strace_command(log, options)});
}

class AfterTheSwap : public ::testing::TestWithParam<Front> {};

TEST_P(AfterTheSwap, EachFailedCallIsToldAsTheNamesHoldIt) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  const Front front = GetParam();
  const ToldFile file{"data.bin", kBytes, hex_text(kBytes)};
  const ScratchDir logs;
  const std::string log = (logs / "calls").string();
  std::map<std::string, std::vector<int>> points;
  {
    const ScratchDir dir;
    ASSERT_EQ(run_traced(front, dir, {"-e", traced_calls()}, log).status, 0);
    points = calls_after_swap(log_lines(log));
  }
  ASSERT_FALSE(points.empty()) << "no swap seen";
  int failed_runs = 0;
  for (const auto& [name, numbers] : points) {
    for (const int n : numbers) {
      const std::string what = name + " #" + std::to_string(n) + " after the swap";
      SCOPED_TRACE(what);
      const ScratchDir dir;
      const auto result = run_traced(
          front, dir,
          {"-e", traced_calls(), "-e", "inject=" + name + ":error=" + kAfterSwap.at(name) + ":when=" + std::to_string(n)},
          "/dev/null");
      EXPECT_EQ(result.signal, 0);
      failed_runs += result.status != 0;
      expect_line_matches_disk(front, result, dir, file);
    }
  }
  // The removal of the old file and the looks before it fail runs.
  EXPECT_GT(failed_runs, 2);
}

INSTANTIATE_TEST_SUITE_P(Fronts, AfterTheSwap, ::testing::Values(Front::Menu, Front::Command),
                         [](const auto& info) { return std::string(front_name(info.param)); });

// Another program that acts once, the moment inotify tells it that a file
// took the target's name: the swap. It runs on the CPU korvane is kept on,
// so that it runs as soon as korvane waits or is preempted, at any step.
class SwapWatcher {
 public:
  SwapWatcher(const ScratchDir& dir, int cpu, std::function<void()> act) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      sched_setaffinity(0, sizeof one, &one);
      const int watch = inotify_init1(IN_CLOEXEC);
      if (watch < 0 || inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_TO) < 0) _exit(2);
      if (write(ready[1], "r", 1) != 1) _exit(2);
      close(ready[1]);
      alignas(inotify_event) char events[4096];
      for (;;) {
        const ssize_t got = read(watch, events, sizeof events);
        if (got <= 0) _exit(2);
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && std::string(event->name) == "data.bin") {
            act();
            _exit(0);
          }
          at += ssize_t(sizeof(inotify_event) + event->len);
        }
      }
    }
    close(ready[1]);
    char byte;
    if (read(ready[0], &byte, 1) != 1) throw std::runtime_error("the watcher did not start");
    close(ready[0]);
  }
  ~SwapWatcher() { end(); }
  SwapWatcher(const SwapWatcher&) = delete;
  SwapWatcher& operator=(const SwapWatcher&) = delete;

  /// Whether it acted; it is ended either way.
  bool acted() {
    int status = 0;
    for (int tries = 0; tries < 200; ++tries) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      usleep(1000);
    }
    end();
    return false;
  }

 private:
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
};

// Every name beside the target: a work file's, HEX.WRK or a command's own.
void remove_work_names(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "HEX.WRK" || name.starts_with(".data.bin.korvane-")) unlink(entry.path().c_str());
  }
}

enum class Act { RemoveOldName, SaveOver, WriteOld };

struct RaceCase {
  const char* name;
  Act act;
};

void PrintTo(const RaceCase& race, std::ostream* out) { *out << race.name; }

const std::string kSave = "the other program's save";
const std::string kLate = " and a late write";

// How a run ended, for the counts.
std::string outcome_of(Front front, const ProcessResult& result, const ScratchDir& dir) {
  if (result.status == 0) return dir.read("data.bin") == kSave ? "converted, then saved over" : "converted";
  const std::string told = result.errors.substr(0, result.errors.find(';'));
  return "error " + std::to_string(error_of(front, result)) + ": " + told.substr(told.rfind(':') + 1);
}

class AtTheSwap : public ::testing::TestWithParam<std::tuple<Front, RaceCase>> {};

TEST_P(AtTheSwap, AnotherProgramsFileIsKeptAndTheLineMatchesTheDisk) {
  const auto& [front, race] = GetParam();
  const int cpu = sched_getcpu();
  ASSERT_GE(cpu, 0);
  constexpr int kRuns = 60;
  std::map<std::string, int> outcomes;
  int lost_late_writes = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const ScratchDir dir;
    dir.write("data.bin", kBytes);
    ToldFile file{"data.bin", kBytes, hex_text(kBytes)};
    std::set<std::string> foreign;
    std::function<void()> act;
    int old_file = -1;
    switch (race.act) {
      case Act::RemoveOldName: act = [&] { remove_work_names(dir.path()); }; break;
      case Act::SaveOver:
        dir.write("save", kSave);
        file.others_save = kSave;
        act = [&] { rename((dir / "save").c_str(), (dir / "data.bin").c_str()); };
        break;
      case Act::WriteOld:
        old_file = open((dir / "data.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(old_file, 0);
        file.before = kBytes + kLate;
        act = [&] { (void)!write(old_file, kLate.data(), kLate.size()); };
        break;
    }
    SwapWatcher watcher(dir, cpu, act);
    const auto result = run_front(front, dir.path(), true, "data.bin", {.wrapper = {"taskset", "-c", std::to_string(cpu)}});
    const bool acted = watcher.acted();
    if (old_file >= 0) close(old_file);
    EXPECT_EQ(result.signal, 0);
    if (!acted) {
      // The write of the old file cannot come; nothing else changes.
      file.before = kBytes;
    }
    if (race.act == Act::SaveOver) {
      ASSERT_TRUE(acted);
      EXPECT_EQ(dir.read("data.bin"), kSave) << result.errors;
    }
    if (race.act == Act::WriteOld && result.status == 0) ++lost_late_writes;
    expect_line_matches_disk(front, result, dir, file, foreign);
    ++outcomes[outcome_of(front, result, dir)];
  }
  std::string counts;
  for (const auto& [outcome, count] : outcomes) counts += "\n  " + std::to_string(count) + " x " + outcome;
  std::cout << race.name << " on the " << front_name(front) << ", " << kRuns << " runs:" << counts
            << (race.act == Act::WriteOld ? "\n  late writes lost with the old file: " + std::to_string(lost_late_writes)
                                          : "")
            << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Races, AtTheSwap,
    ::testing::Combine(::testing::Values(Front::Menu, Front::Command),
                       ::testing::Values(RaceCase{"remove_the_old_files_new_name", Act::RemoveOldName},
                                         RaceCase{"save_over_the_target", Act::SaveOver},
                                         RaceCase{"write_to_the_old_file", Act::WriteOld})),
    [](const auto& info) {
      return std::string(front_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace korvane::testing
