// The shell commands' own work files, through the real binary: commands side
// by side in one directory, the user's names left alone, nothing left behind
// after a failure or an ending signal, where the file system makes unnamed
// files and where it does not, and the wait for another conversion of the
// same file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channels/file_cache.hpp"
#include "convert/fronts.hpp"
#include "convert/hex_text.hpp"
#include "convert/lock_holder.hpp"
#include "convert/strace_runs.hpp"
#include "e2e/korvane_process.hpp"
#include "e2e/mounted_directory.hpp"
#include "e2e/scratch_dir.hpp"
#include "random_texts.hpp"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

ProcessCommand command(const std::string& word, const std::string& path, std::string binary = KORVANE_BINARY) {
  return {std::move(binary), {word, path}};
}

// Waits for `ready` to hold, for 20 s at most: what the test waits for is
// watched, never timed.
bool wait_until(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// How a command makes its work file: unnamed, as every file system here
// can; or with a name of its own from the start, as where none can, which
// strace brings about by failing the O_TMPFILE open as such a file system
// does.
enum class WorkFileKind { Unnamed, NamedFromTheStart };

const char* kind_name(WorkFileKind kind) { return kind == WorkFileKind::Unnamed ? "unnamed" : "named from the start"; }

bool can_make(WorkFileKind kind) { return kind == WorkFileKind::Unnamed || strace_available(); }

// The wrapper korvane runs under to make its work file so; `trial` runs
// korvane as the test will, under the options given, to tell which open is
// the O_TMPFILE one.
std::vector<std::string> wrapper_for(WorkFileKind kind, const std::function<void(const ProcessOptions&)>& trial) {
  if (kind == WorkFileKind::Unnamed) return {};
  const auto refused = unnamed_files_refused(trial);
  if (refused) return strace_command("/dev/null", injection_options({*refused}));
  ADD_FAILURE() << "no O_TMPFILE open in the first run";
  return {};
}

// The injection that refuses the O_TMPFILE open of `command` on a small
// data.bin, told by a trial run.
std::optional<std::string> unnamed_files_refused_for(const ProcessCommand& command) {
  return unnamed_files_refused([&](const ProcessOptions& options) {
    const ScratchDir trial;
    trial.write("data.bin", "AB");
    run_korvane(trial.path(), "", options, command);
  });
}

TEST(CommandWorkFiles, CommandsSideBySideInOneDirectoryConvertEveryFileAndLeaveNothingElse) {
  const ScratchDir dir;
  std::mt19937 random(120);
  Names names;
  std::vector<std::string> contents;
  for (int i = 0; i < 120; ++i) {
    names.push_back("file" + std::to_string(1000 + i) + ".bin");
    contents.push_back(random_bytes(random, 2000 + random() % 60000));
    dir.write(names.back(), contents.back());
  }
  for (const char* word : {"encode", "decode"}) {
    SCOPED_TRACE(word);
    const auto result = run_in_child(dir.path(), "", {}, [&] {
      execl("/bin/sh", "sh", "-c", "ls *.bin | xargs -P 8 -n 1 \"$0\" \"$1\"", KORVANE_BINARY, word,
            static_cast<char*>(nullptr));
    });
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(dir.names(), names);
    int exact = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
      exact += dir.read(names[i]) == (word == std::string("encode") ? hex_text(contents[i]) : contents[i]);
    EXPECT_EQ(exact, 120);
  }
}

TEST(CommandWorkFiles, TheUsersHexWrkAndALookalikeOfTheirOwnAreKept) {
  const ScratchDir dir;
  dir.write("data.bin", "AB");
  dir.write("HEX.WRK", "the user's own");
  chmod((dir / "HEX.WRK").c_str(), 0444);
  dir.write(".data.bin.korvane-Ab12Cd", "looks like a command's work file");
  std::filesystem::create_directory(dir / "sub");
  dir.write("sub/data.bin", "CD");
  std::filesystem::create_directory(dir / "sub/HEX.WRK");
  auto kept = dir.contents();
  for (const auto& [word, data, sub] : {std::tuple{"encode", "4142\r\n", "4344\r\n"}, std::tuple{"decode", "AB", "CD"}}) {
    const auto result = run_korvane(dir.path(), "", {}, {KORVANE_BINARY, {word, "data.bin", "sub/data.bin"}});
    EXPECT_EQ(result.status, 0) << word << result.errors;
    kept["data.bin"] = data;
    kept["sub/data.bin"] = sub;
    EXPECT_EQ(dir.contents(), kept) << word;
  }
}

struct FailureCase {
  const char* what;
  const char* folder;  // the target's: "." or "small", a tmpfs of 1 MiB
  mode_t mode;
  ProcessOptions options;
  const char* error;
};

// A work file named from the start that its command cannot remove after a
// failure, or whose name it cannot check just before, stays, and the line
// names it: never a file left without a word.
TEST(CommandWorkFiles, AWorkFileThatCannotBeRemovedIsNamedInTheLine) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  std::mt19937 random(11);
  const std::string bytes = random_bytes(random, 600000);
  for (const std::string call : {"unlinkat", "newfstatat"}) {
    SCOPED_TRACE(call);
    const ScratchDir dir;
    const ScratchDir logs;
    const std::string log = (logs / "calls").string();
    // A file-size limit fails the command once its work file is written to.
    const auto run = [&](const std::vector<std::string>& injected) {
      dir.write("data.bin", bytes);
      std::vector<std::string> options{"-e", "trace=openat," + call};
      options.insert(options.end(), injected.begin(), injected.end());
      return run_korvane(dir.path(), "", {.file_size_limit = 100000, .wrapper = strace_command(log, options)},
                         command("encode", "data.bin"));
    };
    // The number among its kind of the last call of `kind` in the log whose line holds `text`.
    const auto last_call = [&](const std::string& kind, const std::string& text) {
      int number = 0, last = 0;
      for (const std::string& line : log_lines(log))
        if (line.starts_with(kind + "(") && ++number && line.find(text) != std::string::npos) last = number;
      return last;
    };
    run({});
    const int unnamed_open = last_call("openat", "O_TMPFILE");
    ASSERT_GT(unnamed_open, 0);
    const std::string named_open = "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed_open);
    run({"-e", named_open});
    const int last_on_work_file = last_call(call, ".korvane-");
    ASSERT_GT(last_on_work_file, 0);
    const auto result =
        run({"-e", named_open, "-e", "inject=" + call + ":error=EIO:when=" + std::to_string(last_on_work_file)});
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(dir.names().size(), 2u) << result.errors;
    const std::string work_file = dir.names()[0];
    EXPECT_TRUE(work_file.starts_with(".data.bin.korvane-")) << work_file;
    EXPECT_NE(result.errors.find("; its work file " + work_file + " is left; Disk full (61)\n"), std::string::npos)
        << result.errors;
    EXPECT_EQ(dir.read("data.bin"), bytes);
  }
}

// The failure comes once the work file was made and written to.
TEST(CommandWorkFiles, AFailedCommandLeavesTheTargetAsItWasAndNothingElse) {
  std::mt19937 random(7);
  const std::string bytes = random_bytes(random, 600000);
  const FailureCase cases[] = {
      {"a read-only target", ".", 0444, {}, "left unchanged: ./data.bin is read-only; Path/File access error (75)"},
      {"a full medium", "small", 0644, {},
       "left unchanged: the disk is full (or the file-size limit was reached) while korvane's work file was "
       "written; Disk full (61)"},
      {"a file-size limit", ".", 0644, {.file_size_limit = 1000000},
       "left unchanged: the disk is full (or the file-size limit was reached) while korvane's work file was "
       "written; Disk full (61)"},
  };
  for (const auto& c : cases) {
    for (const WorkFileKind kind : {WorkFileKind::Unnamed, WorkFileKind::NamedFromTheStart}) {
      if (!can_make(kind)) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + kind_name(kind));
      const std::string path = std::string(c.folder) + "/data.bin";
      std::optional<ScratchDir> dir;
      std::optional<MountedDirectory> medium;  // taken down before its directory goes
      const auto lay_out = [&] {
        medium.reset();
        dir.emplace();
        if (c.folder != std::string(".")) {
          medium.emplace(*dir / c.folder);
          if (!medium->mounted()) return false;
        }
        dir->write(path, bytes);
        return chmod((*dir / path).c_str(), c.mode) == 0;
      };
      if (!lay_out()) GTEST_SKIP() << c.what << " cannot be made here (not root?)";
      const auto run = [&](const ProcessOptions& options) {
        ProcessOptions with = c.options;
        with.wrapper = options.wrapper;
        return run_korvane(dir->path(), "", with, command("encode", path));
      };
      const auto wrapper = wrapper_for(kind, [&](const ProcessOptions& options) { run(options); });
      ASSERT_TRUE(lay_out());
      const auto result = run({.wrapper = wrapper});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.errors, "korvane: " + path + ": " + c.error + "\n");
      EXPECT_TRUE(dir->read(path) == bytes) << "the target changed";
      Names left;
      for (const auto& entry : std::filesystem::directory_iterator(*dir / c.folder))
        left.push_back(entry.path().filename().string());
      EXPECT_EQ(left, Names{"data.bin"});
    }
  }
}

// The work file takes the target's owner and group where the host lets it:
// a change that is not ours to make (EPERM) or that the file system cannot
// hold (EINVAL) is passed over; a failure of the medium fails the command.
TEST(CommandWorkFiles, AFailedChangeOfOwnerFailsTheCommandUnlessItIsRefused) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  const ProcessCommand encode = command("encode", "data.bin");
  const auto refused = unnamed_files_refused_for(encode);
  ASSERT_TRUE(refused) << "no O_TMPFILE open in the first run";
  const struct {
    const char* error;
    int status;
    const char* line;
    const char* after;
  } cases[] = {
      {"EIO", 1,
       "korvane: data.bin: left unchanged: the replacement of data.bin failed (Device I/O error); Device I/O error "
       "(57)\n",
       "AB"},
      {"EPERM", 0, "", "4142\r\n"},
      {"EINVAL", 0, "", "4142\r\n"},
  };
  for (const WorkFileKind kind : {WorkFileKind::Unnamed, WorkFileKind::NamedFromTheStart}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.error) + ", " + kind_name(kind));
      const ScratchDir dir;
      dir.write("data.bin", "AB");
      std::vector<std::string> injections{std::string("fchown:error=") + c.error};
      if (kind == WorkFileKind::NamedFromTheStart) injections.push_back(*refused);
      const auto result =
          run_korvane(dir.path(), "", {.wrapper = strace_command("/dev/null", injection_options(injections))}, encode);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.errors, c.line);
      EXPECT_EQ(dir.read("data.bin"), c.after);
      EXPECT_EQ(dir.names(), Names{"data.bin"});
    }
  }
}

struct SignalCase {
  const char* name;
  int signal_number;
};

void PrintTo(const SignalCase& signal_case, std::ostream* out) { *out << signal_case.name; }

// Every signal that ends a process by default and may be caught, but
// SIGXFSZ, which a command ignores; of the real-time ones, both ends and
// their neighbours.
const SignalCase kEndingSignals[] = {
    {"Sighup", SIGHUP},       {"Sigint", SIGINT},         {"Sigquit", SIGQUIT},      {"Sigill", SIGILL},
    {"Sigtrap", SIGTRAP},     {"Sigabrt", SIGABRT},       {"Sigbus", SIGBUS},        {"Sigfpe", SIGFPE},
    {"Sigusr1", SIGUSR1},     {"Sigsegv", SIGSEGV},       {"Sigusr2", SIGUSR2},      {"Sigpipe", SIGPIPE},
    {"Sigalrm", SIGALRM},     {"Sigterm", SIGTERM},       {"Sigstkflt", SIGSTKFLT},  {"Sigxcpu", SIGXCPU},
    {"Sigvtalrm", SIGVTALRM}, {"Sigprof", SIGPROF},       {"Sigio", SIGIO},          {"Sigpwr", SIGPWR},
    {"Sigsys", SIGSYS},       {"Sigrtmin", SIGRTMIN},     {"SigrtminPlus1", SIGRTMIN + 1},
    {"SigrtmaxMinus1", SIGRTMAX - 1},                     {"Sigrtmax", SIGRTMAX},
};

// Where the signal finds a command: while it writes its work file, the
// target still as it was; or at the swap, among the steps that hold the
// ending signals, which it finds done once they let it come.
struct HeldStep {
  const char* what;
  const char* call;
  bool converted;
};

constexpr HeldStep kHeldSteps[] = {
    {"writing the work file", "pwrite64", false},
    {"swapping the work file in", "renameat2", true},
};

class CommandEndingSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CommandEndingSignal, LeavesTheTargetAsItWasOrConvertedAndNothingElseAndEndsWithTheSignal) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  std::mt19937 random(3);
  const std::string bytes = random_bytes(random, 64 * 1024);
  const ProcessCommand encode = command("encode", "data.bin");
  const auto refused = unnamed_files_refused_for(encode);
  ASSERT_TRUE(refused) << "no O_TMPFILE open in the first run";
  for (const WorkFileKind kind : {WorkFileKind::Unnamed, WorkFileKind::NamedFromTheStart}) {
    for (const HeldStep& step : kHeldSteps) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ", " + step.what);
      const ScratchDir dir;
      dir.write("data.bin", bytes);
      const std::vector<std::string> injections =
          kind == WorkFileKind::Unnamed ? std::vector<std::string>{} : std::vector{*refused};
      HeldRun korvane(dir.path(), "", step.call, 1, encode, injections);
      ASSERT_TRUE(korvane.wait_until_held());
      ASSERT_TRUE(korvane.send(GetParam().signal_number));
      const auto result = korvane.finish();
      EXPECT_EQ(result.signal, GetParam().signal_number) << result.status << result.errors;
      EXPECT_EQ(dir.names(), Names{"data.bin"});
      EXPECT_TRUE(dir.read("data.bin") == (step.converted ? hex_text(bytes) : bytes))
          << (step.converted ? "the target is not converted" : "the target changed");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CommandWorkFiles, CommandEndingSignal, ::testing::ValuesIn(kEndingSignals),
                         [](const auto& info) { return std::string(info.param.name); });

// As under nohup: an ending signal that korvane was started ignoring stays
// ignored, and the conversion goes on to its end.
TEST(CommandWorkFiles, AnEndingSignalIgnoredFromTheStartStaysIgnored) {
  std::mt19937 random(4);
  const std::string bytes = random_bytes(random, 4 * FileCache::kWindowSize);
  for (const int ignored : {SIGHUP, SIGQUIT, SIGRTMIN}) {
    SCOPED_TRACE(strsignal(ignored));
    const ScratchDir dir;
    dir.write("big.bin", bytes);
    const std::string ignoring = "trap '' " + std::to_string(ignored) + "; exec \"$0\" \"$@\"";
    StartedKorvane korvane(dir.path(), "", {.wrapper = {"sh", "-c", ignoring}},
                           command("encode", "big.bin", KORVANE_PACED_BINARY));
    ASSERT_TRUE(wait_until([&] { return work_file_made(Front::Command, dir.path(), korvane.pid()); }));
    ASSERT_EQ(kill(korvane.pid(), ignored), 0);
    const auto result = korvane.finish();
    EXPECT_EQ(result.status, 0) << result.signal << result.errors;
    EXPECT_TRUE(dir.read("big.bin") == hex_text(bytes));
    EXPECT_EQ(dir.names(), Names{"big.bin"});
  }
}

TEST(CommandWorkFiles, ACommandWaitsTwoSecondsForAnotherHolderOfTheTargetThenLeavesItUnchanged) {
  for (const char* word : {"encode", "decode"}) {
    SCOPED_TRACE(word);
    const ScratchDir dir;
    dir.write("data.bin", "4142\r\n");
    const LockHolder holder(dir / "data.bin");
    ASSERT_TRUE(holder.held());
    const auto start = std::chrono::steady_clock::now();
    const auto result = run_korvane(dir.path(), "", {}, command(word, "data.bin"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "korvane: data.bin: left unchanged: data.bin is locked by another program (another korvane, or any "
              "program holding a lock on it); Permission denied (70)\n");
    EXPECT_EQ(dir.read("data.bin"), "4142\r\n");
    EXPECT_EQ(dir.names(), Names{"data.bin"});
  }
}

// The first, korvane_paced, reads its two windows in two reads 80 ms apart once
// it holds the lock; the second, started then, waits, and converts the
// first one's result; a second strict decode finds the first one's bytes,
// which are no hex text, and leaves them as they are.
TEST(CommandWorkFiles, ASecondCommandOnTheSameFileWaitsForTheFirstAndConvertsItsResult) {
  std::mt19937 random(2);
  const std::string bytes = random_bytes(random, 2 * FileCache::kWindowSize);
  const struct {
    const char* first;
    std::string before;
    std::vector<std::string> second;
    int second_status;
    std::string after;
  } cases[] = {
      {"encode", bytes, {"encode", "data.bin"}, 0, hex_text(hex_text(bytes))},
      {"decode", hex_text(bytes), {"decode", "--strict", "data.bin"}, 1, bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second[1]);
    const ScratchDir dir;
    dir.write("data.bin", c.before);
    StartedKorvane first(dir.path(), "", {}, command(c.first, "data.bin", KORVANE_PACED_BINARY));
    ASSERT_TRUE(wait_until([&] { return work_file_made(Front::Command, dir.path(), first.pid()); }));
    const auto second = run_korvane(dir.path(), "", {}, {KORVANE_BINARY, c.second});
    const auto first_result = first.finish();
    EXPECT_EQ(first_result.status, 0) << first_result.errors;
    EXPECT_EQ(second.status, c.second_status) << second.errors;
    if (c.second_status != 0) {
      EXPECT_TRUE(second.errors.starts_with("korvane: data.bin: left unchanged: not strict hex text")) << second.errors;
    }
    EXPECT_TRUE(dir.read("data.bin") == c.after);
    EXPECT_EQ(dir.names(), Names{"data.bin"});
  }
}

}  // namespace
}  // namespace korvane::testing
