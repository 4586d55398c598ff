// Raw mode on a pseudo-terminal and its return on every way out, its size,
// resizes and the wait.
#include "terminal/raw_mode.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/io.hpp"
#include "host/signal_table.hpp"
#include "terminal/input_wait.hpp"
#include "terminal/terminal_size.hpp"
#include "e2e/scratch_dir.hpp"
#include "terminal/pseudo_terminal.hpp"
#include "screen/terminal_emulator.hpp"
#include "terminal/terminal_glyphs.hpp"

namespace korvane {
namespace {

using testing::PseudoTerminal;
using testing::run_child;
using testing::TerminalEmulator;

TEST(RawMode, TakesTheTerminalRawAndGivesItBackExactly) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const int status = run_child(terminal.slave(), terminal.slave(), [&] {
    enter_raw_mode(true, true);
    termios raw{};
    tcgetattr(STDIN_FILENO, &raw);
    const bool is_raw = (raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 &&
                        (raw.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR)) == 0 && (raw.c_oflag & OPOST) == 0 &&
                        raw.c_cc[VMIN] == 0 && raw.c_cc[VTIME] == 0;
    const char answer = is_raw ? 'r' : 'n';
    if (write(report[1], &answer, 1) != 1) _exit(2);
    leave_raw_mode();
    leave_raw_mode();  // the second call must change nothing
  });
  close(report[1]);
  char answer = 0;
  EXPECT_EQ(read(report[0], &answer, 1), 1);
  close(report[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(answer, 'r');
  EXPECT_TRUE(terminal.settings_as_found());
  EXPECT_EQ(terminal.output(), "\x1b[?25h\x1b[0m\x1b>");
}

// While stopped, the shell put its own mode on the terminal: the continue
// takes raw mode back and asks for the whole screen, until the terminal
// has been given back for good.
TEST(RawMode, AContinueSetsRawModeAgainUntilTheTerminalIsGivenBack) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  // The child's status is the answer: 0 when every step held.
  const int status = run_child(terminal.slave(), terminal.slave(), [] {
    const auto is_raw = [] {
      termios now{};
      tcgetattr(STDIN_FILENO, &now);
      return (now.c_lflag & (ECHO | ICANON)) == 0;
    };
    termios shell_mode{};
    tcgetattr(STDIN_FILENO, &shell_mode);
    enter_raw_mode(true, true);
    if (redraw_pending()) _exit(1);
    tcsetattr(STDIN_FILENO, TCSANOW, &shell_mode);
    raise(SIGCONT);
    if (!is_raw() || !take_redraw()) _exit(2);
    leave_raw_mode();
    raise(SIGCONT);
    if (is_raw()) _exit(3);
  });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(terminal.settings_as_found());
}

// No core file of the deliberate faults below is left behind.
void without_core_files() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// The child's wait status; a child that has not ended after a long while
// is killed, so that a hang fails the test instead of holding the suite.
int status_of(pid_t child) {
  int status = 0;
  for (int tenths = 0; tenths < 600; ++tenths) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  ADD_FAILURE() << "the child did not end";
  return status;
}

// The signals that end the menu, as the table has them, and a real-time one.
std::vector<int> menu_ending_signals() {
  std::vector<int> endings{SIGRTMIN + 1};
  for (const SignalEntry& entry : signal_table())
    if (entry.menu == OnSignal::Ends) endings.push_back(entry.number);
  return endings;
}

// Every one of them writes the last frame set before the reset, a fault's
// too, and ends the process with itself.
TEST(RawMode, EndingSignalGivesTheTerminalBackThenEndsTheProcess) {
  for (const bool with_last_frame : {false, true}) {
    for (const int ending : menu_ending_signals()) {
      SCOPED_TRACE(std::string(strsignal(ending)) + (with_last_frame ? ", with a last frame" : ""));
      PseudoTerminal terminal;
      ASSERT_TRUE(terminal.ready());
      const int status = run_child(terminal.slave(), terminal.slave(), [&] {
        without_core_files();
        if (with_last_frame) set_last_frame_on_ending("LAST");
        enter_raw_mode(true, true);
        raise(ending);
        _exit(3);  // not reached: the signal ends the process
      });
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, ending);
      EXPECT_TRUE(terminal.settings_as_found());
      EXPECT_EQ(terminal.output(), std::string(with_last_frame ? "LAST" : "") + "\x1b[?25h\x1b[0m\x1b>");
    }
  }
}

// As nohup starts it: an ending signal ignored at the start stays ignored,
// but a fault's, which korvane's own code may raise.
TEST(RawMode, ASignalIgnoredAtTheStartStaysIgnoredButAFault) {
  for (const int ending : {SIGHUP, SIGSEGV}) {
    SCOPED_TRACE(strsignal(ending));
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    const int status = run_child(terminal.slave(), terminal.slave(), [&] {
      without_core_files();
      signal(ending, SIG_IGN);
      enter_raw_mode(true, true);
      raise(ending);
      leave_raw_mode();
      _exit(3);
    });
    if (ending == SIGHUP) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending);
    }
    EXPECT_TRUE(terminal.settings_as_found());
  }
}

TEST(RawMode, ALastFrameTooLongForTheHandlersRoomIsRefused) {
  EXPECT_THROW(set_last_frame_on_ending(std::string(65, 'x')), std::length_error);
}

// Deep enough to pass any stack; the depth only keeps it from being infinite.
int overflow_the_stack(int depth) {
  volatile char frame[1024];
  frame[0] = char(depth);
  if (depth == INT_MAX) return 0;
  return overflow_the_stack(depth + 1) + frame[0];
}

void write_to_a_read_only_page() {
  auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (page != MAP_FAILED) page[0] = 1;
}

// A page mapped from a file with no byte under it.
void touch_past_the_end_of_a_file() {
  char name[] = "/tmp/korvane-empty-XXXXXX";
  const int fd = mkstemp(name);
  unlink(name);
  auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  if (page != MAP_FAILED) static_cast<void>(page[0]);
}

struct Fault {
  const char* what;
  int signal_number;
  void (*commit)();
};

// The faults themselves, not only their signals: the handler runs on its
// own stack, so a stack overflow gives the terminal back too.
TEST(RawMode, AFaultGivesTheTerminalBackAndEndsWithItsSignal) {
  const Fault faults[] = {
      {"a write to a page that may only be read", SIGSEGV, write_to_a_read_only_page},
      {"a stack overflow", SIGSEGV, [] { overflow_the_stack(0); }},
      {"a read past the end of a mapped file", SIGBUS, touch_past_the_end_of_a_file},
      {"abort()", SIGABRT, [] { abort(); }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    const int status = run_child(terminal.slave(), terminal.slave(), [&] {
      without_core_files();
      enter_raw_mode(true, true);
      fault.commit();
      _exit(3);
    });
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, fault.signal_number);
    EXPECT_TRUE(terminal.settings_as_found());
  }
}

// The terminal's output is stopped (as XOFF or tcflow stop it): SIGTERM and
// SIGHUP still give the settings back and end the process, whether the
// output blocks in write() or, made non-blocking, in the wait for room.
TEST(RawMode, EndingSignalOnAStalledTerminalStillGivesTheSettingsBack) {
  struct Case {
    int signal_number;
    bool non_blocking;
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGHUP, true}}) {
    SCOPED_TRACE(strsignal(c.signal_number));
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    int stalled[2];
    ASSERT_EQ(pipe(stalled), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(terminal.slave(), STDIN_FILENO);
      dup2(terminal.slave(), STDOUT_FILENO);
      enter_raw_mode(true, true);
      if (c.non_blocking) fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
      if (tcflow(STDOUT_FILENO, TCOOFF) != 0 || write(stalled[1], "s", 1) != 1) _exit(2);
      write_all(STDOUT_FILENO, "never shown", WhenBlocked::Wait);
      _exit(3);
    }
    close(stalled[1]);
    char byte = 0;
    ASSERT_EQ(read(stalled[0], &byte, 1), 1);
    close(stalled[0]);
    kill(child, c.signal_number);
    const int status = status_of(child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.signal_number);
    EXPECT_TRUE(terminal.settings_as_found());
  }
}

TEST(RawMode, InputTerminalAloneIsGivenBackWithoutWritingToTheOutput) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  const int status = run_child(terminal.slave(), terminal.slave(), [] {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    enter_raw_mode(true, false);
    leave_raw_mode();
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(terminal.settings_as_found());
  EXPECT_EQ(terminal.output(), "");
}

TEST(TerminalSize, IsWhatTheTerminalTellsOr80x25) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  EXPECT_EQ(terminal_size(terminal.slave()), (TerminalSize{80, 25})) << "a terminal that tells 0 x 0";
  const winsize small{15, 60, 0, 0};
  ASSERT_EQ(ioctl(terminal.slave(), TIOCSWINSZ, &small), 0);
  EXPECT_EQ(terminal_size(terminal.slave()), (TerminalSize{60, 15}));
  const int null = open("/dev/null", O_WRONLY);
  EXPECT_EQ(terminal_size(null), (TerminalSize{80, 25})) << "not a terminal";
  close(null);
}

// The child waits for a key that never comes; a resize ends the wait, is
// taken once, and a resize already pending ends the next wait at once.
TEST(TerminalResizes, EndTheWaitAndAreTakenOnce) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  int ready[2];
  int report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(terminal.slave(), STDIN_FILENO);
    dup2(terminal.slave(), STDOUT_FILENO);
    enter_raw_mode(true, true);
    const auto waited = [](int limit_ms) {
      const auto start = std::chrono::steady_clock::now();
      wait_readable(STDIN_FILENO, limit_ms);
      return std::chrono::steady_clock::now() - start;
    };
    bool held = !redraw_pending();
    if (write(ready[1], "r", 1) != 1) _exit(2);
    held = held && waited(10'000) < std::chrono::seconds(5) && redraw_pending() && take_redraw() && !take_redraw();
    raise(SIGWINCH);
    held = held && waited(10'000) < std::chrono::seconds(1) && take_redraw();
    // Nothing pending now: the wait runs to its limit.
    held = held && waited(100) >= std::chrono::milliseconds(100);
    const char answer = held ? 'y' : 'n';
    if (write(report[1], &answer, 1) != 1) _exit(2);
    leave_raw_mode();
    _exit(0);
  }
  close(ready[1]);
  close(report[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(child, SIGWINCH);
  char answer = 0;
  EXPECT_EQ(read(report[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(report[0]);
  EXPECT_TRUE(terminal.settings_as_found());
}

}  // namespace
}  // namespace korvane
