// Raw mode, its return, and the signals that end or continue korvane.
#include "terminal/raw_mode.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "host/io.hpp"
#include "host/signal_stack.hpp"
#include "terminal/input_wait.hpp"

namespace korvane {
namespace {

// Written from the signal handler too, so a plain array.
constexpr char kShowCursorAndReset[] = "\x1b[?25h\x1b[0m\x1b>";

struct SavedTerminal {
  bool raw = false;
  termios settings{};      // as found, given back at the end
  termios raw_settings{};  // korvane's own, set again after a stop
};

// The terminals' settings, kept for the signal handlers that give them back:
// one per process, as the standard streams are.
struct Terminals {
  SavedTerminal input;
  SavedTerminal output;
  // Set while the terminals are raw; the signal handlers act on them only then.
  volatile sig_atomic_t raw = 0;
};
Terminals terminals;

// How the terminals are given back: at the normal end the last bytes of
// the screen arrive whole and drained before the settings change; from a
// signal handler the settings come back at once, after at most
// kLastWriteLimit of writing, so that a stalled terminal cannot hold the
// process. Async-signal-safe, as everything the handlers call: only write,
// poll, the alarm of write_all_within and tcsetattr.
enum class GiveBack { Drained, AtOnce };

constexpr std::chrono::milliseconds kLastWriteLimit{200};

void give_terminals_back(GiveBack how) {
  const int when = how == GiveBack::Drained ? TCSADRAIN : TCSANOW;
  if (terminals.output.raw) {
    if (how == GiveBack::Drained)
      write_all(STDOUT_FILENO, kShowCursorAndReset, WhenBlocked::Wait);
    else
      write_all_within(STDOUT_FILENO, kShowCursorAndReset, kLastWriteLimit);
    tcsetattr(STDOUT_FILENO, when, &terminals.output.settings);
  }
  if (terminals.input.raw) tcsetattr(STDIN_FILENO, when, &terminals.input.settings);
}

void set_raw(int fd, const SavedTerminal& saved) {
  if (saved.raw) tcsetattr(fd, TCSADRAIN, &saved.raw_settings);
}

extern "C" void give_back_and_end(int signal_number) {
  if (terminals.raw) {
    terminals.raw = 0;
    give_terminals_back(GiveBack::AtOnce);
  }
  // Blocked while the handler runs: it ends the process as soon as the
  // handler returns, with the signal's own default action (a core where
  // that action dumps one). A fault raised again by the same instruction
  // would end it the same way.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// SIGTERM and SIGHUP end korvane from outside; the faults may come from
// outside too, or from a bad access, a bad instruction, or abort().
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int ending : kEndingSignals) sigaddset(&set, ending);
  return set;
}

void install_ending_handlers() {
  use_signal_stack();
  struct sigaction action {};
  action.sa_handler = give_back_and_end;
  action.sa_flags = SA_ONSTACK;
  action.sa_mask = ending_signals();
  for (const int ending : kEndingSignals) sigaction(ending, &action, nullptr);
}

// After a stop the terminal is as the shell left it: the keys echo and
// wait for ENTER, and the screen shows the shell's text. The mode is set
// again at once, so that no key typed from now on echoes; the screen is
// drawn anew by the next flush.
extern "C" void take_terminals_again(int) {
  const int saved_errno = errno;
  if (terminals.raw) {
    set_raw(STDIN_FILENO, terminals.input);
    set_raw(STDOUT_FILENO, terminals.output);
  }
  request_redraw();
  errno = saved_errno;
}

// Keeps the settings found, and korvane's raw form of them.
void save(int fd, SavedTerminal& saved) {
  saved.raw = tcgetattr(fd, &saved.settings) == 0;
  termios& raw = saved.raw_settings;
  raw = saved.settings;
  // Ctrl-V and Ctrl-O are keys too, so the extended input functions go
  // with the signal keys; 8-bit bytes pass unstripped.
  raw.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~tcflag_t(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_oflag &= ~tcflag_t(OPOST);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
}

}  // namespace

void enter_raw_mode(bool input, bool output) {
  // Both are read before either changes: they may be the same terminal.
  if (input) save(STDIN_FILENO, terminals.input);
  if (output) save(STDOUT_FILENO, terminals.output);
  install_ending_handlers();
  if (output) follow_resizes();
  on_redraw_signal(SIGCONT, take_terminals_again);
  terminals.raw = 1;
  set_raw(STDIN_FILENO, terminals.input);
  set_raw(STDOUT_FILENO, terminals.output);
}

void leave_raw_mode() {
  // A SIGTERM now waits until the settings are back, then ends the process;
  // a SIGCONT no longer takes the terminal.
  sigset_t held = ending_signals();
  sigaddset(&held, SIGCONT);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  if (terminals.raw) {
    terminals.raw = 0;
    give_terminals_back(GiveBack::Drained);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace korvane
