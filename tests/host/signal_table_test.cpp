// The one table of signals, as the real binary takes it: on the menu on a
// bare pseudo-terminal (no shell to mend what it leaves), each signal that
// ends it leaves the terminal as it was found and the screen cleared, and
// each it ignores leaves it running; a command catches and ignores what the
// table says; a signal ignored at the start stays ignored on both fronts.
#include "host/signal_table.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/scratch_dir.hpp"
#include "terminal/pseudo_terminal.hpp"

namespace korvane::testing {
namespace {

// korvane started on the terminal's slave side in `dir`, with `arguments`,
// `ignored` ignored as nohup ignores SIGHUP.
class StartedOnTerminal {
 public:
  StartedOnTerminal(PseudoTerminal& terminal, const ScratchDir& dir, std::vector<std::string> arguments = {},
                    int ignored = 0)
      : terminal_(terminal) {
    pid_ = fork();
    if (pid_ == 0) {
      dup2(terminal.slave(), STDIN_FILENO);
      dup2(terminal.slave(), STDOUT_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      if (ignored != 0) signal(ignored, SIG_IGN);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (chdir(dir.path().c_str()) != 0) _exit(120);
      std::vector<char*> argv{const_cast<char*>(KORVANE_BINARY)};
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(KORVANE_BINARY, argv.data());
      _exit(121);
    }
    // A signal sent to pid -1 would reach every process of the machine.
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }
  ~StartedOnTerminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  StartedOnTerminal(const StartedOnTerminal&) = delete;
  StartedOnTerminal& operator=(const StartedOnTerminal&) = delete;

  pid_t pid() const { return pid_; }

  /// Reads the terminal until `text` has come, for up to 10 s.
  bool shows(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
      output_ += terminal_.output();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return output_.find(text) != std::string::npos;
  }

  /// Waits for the end, for up to 10 s; its wait status, or -1.
  int ended() {
    for (int tries = 0; tries < 2000; ++tries) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        output_ += terminal_.output();
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  bool running() const {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }

  const std::string& output() const { return output_; }

 private:
  PseudoTerminal& terminal_;
  pid_t pid_ = -1;
  std::string output_;
};

constexpr const char* kMenuShown = "F2   =  DE-CODE HEX FILE";
// What the menu's end leaves: the screen cleared, the cursor home, shown,
// the colours reset.
constexpr const char* kClearedEnd = "\x1b[2J\x1b[1;1H\x1b[?25h\x1b[0m\x1b>";

// Written out apart from the table, so that a signal left out of it fails:
// every signal whose default action ends the process but those the menu
// takes as keys or as failed writes, and one of the real-time ones.
std::vector<int> signals_that_end_the_menu() {
  return {SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
          SIGXCPU, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGTRAP,   SIGSYS,  SIGRTMIN + 3};
}

const int kIgnoredByTheMenu[] = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGXFSZ};

TEST(SignalTable, EachSignalThatEndsTheMenuLeavesTheTerminalAsFoundAndCleared) {
  for (const int ending : signals_that_end_the_menu()) {
    SCOPED_TRACE(strsignal(ending));
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    const ScratchDir dir;
    StartedOnTerminal korvane(terminal, dir);
    ASSERT_TRUE(korvane.shows(kMenuShown));
    kill(korvane.pid(), ending);
    const int status = korvane.ended();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, ending);
    EXPECT_TRUE(terminal.settings_as_found());
    EXPECT_TRUE(korvane.output().ends_with(kClearedEnd));
  }
}

TEST(SignalTable, EachSignalTheMenuIgnoresLeavesItRunning) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  const ScratchDir dir;
  StartedOnTerminal korvane(terminal, dir);
  ASSERT_TRUE(korvane.shows(kMenuShown));
  for (const int ignored : kIgnoredByTheMenu) kill(korvane.pid(), ignored);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(korvane.running());
  ASSERT_EQ(write(terminal.master(), "\x1b", 1), 1);
  const int status = korvane.ended();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(terminal.settings_as_found());
}

// The signal masks a process has set, from /proc.
struct Dispositions {
  std::uint64_t ignored = 0;
  std::uint64_t caught = 0;
};

Dispositions dispositions_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Dispositions found;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigIgn:")) found.ignored = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigCgt:")) found.caught = std::stoull(line.substr(7), nullptr, 16);
  }
  return found;
}

bool has(std::uint64_t mask, int number) { return (mask >> (number - 1)) & 1; }

// A filter waiting for its standard input, the terminal, which never comes.
TEST(SignalTable, ACommandTakesWhatTheTableSaysAndKeepsWhatWasIgnoredAtTheStart) {
  for (const int ignored_at_start : {0, SIGHUP, SIGINT}) {
    SCOPED_TRACE(ignored_at_start ? strsignal(ignored_at_start) : "nothing ignored at the start");
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    const ScratchDir dir;
    StartedOnTerminal korvane(terminal, dir, {"encode", "-"}, ignored_at_start);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Dispositions now = dispositions_of(korvane.pid());
    for (const SignalEntry& entry : signal_table()) {
      SCOPED_TRACE(strsignal(entry.number));
      const bool ignored = entry.command == OnSignal::Ignored || (entry.number == ignored_at_start && !entry.fault);
      EXPECT_EQ(has(now.ignored, entry.number), ignored);
      EXPECT_EQ(has(now.caught, entry.number), entry.command == OnSignal::Ends && !ignored);
    }
    EXPECT_TRUE(has(now.caught, SIGRTMIN));
  }
}

TEST(SignalTable, TheMenuKeepsASignalIgnoredAtTheStart) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  const ScratchDir dir;
  StartedOnTerminal korvane(terminal, dir, {}, SIGHUP);
  ASSERT_TRUE(korvane.shows(kMenuShown));
  kill(korvane.pid(), SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(korvane.running());
  const Dispositions now = dispositions_of(korvane.pid());
  EXPECT_TRUE(has(now.ignored, SIGHUP));
  EXPECT_TRUE(has(now.caught, SIGTERM));
  EXPECT_TRUE(has(now.caught, SIGSEGV));
}

}  // namespace
}  // namespace korvane::testing
