// Raw mode, its return, and the signals that end or continue korvane.
#include "terminal/raw_mode.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "host/io.hpp"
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

// The terminals' settings, kept for the signal handlers that give them back.
SavedTerminal saved_input;
SavedTerminal saved_output;
// Set while the terminals are raw; the signal handlers act on them only then.
volatile sig_atomic_t raw_active = 0;

// Async-signal-safe, as everything the signal handlers call: only write,
// poll and tcsetattr.
void give_terminals_back() {
  if (saved_output.raw) {
    write_all(STDOUT_FILENO, kShowCursorAndReset, WhenBlocked::Wait);
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &saved_output.settings);
  }
  if (saved_input.raw) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_input.settings);
}

void set_raw(int fd, const SavedTerminal& saved) {
  if (saved.raw) tcsetattr(fd, TCSADRAIN, &saved.raw_settings);
}

extern "C" void give_back_and_end(int signal_number) {
  if (raw_active) {
    raw_active = 0;
    give_terminals_back();
  }
  // Blocked while the handler runs: it ends the process as soon as the
  // handler returns, with the signal's own default action.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void install_ending_handlers() {
  struct sigaction action {};
  action.sa_handler = give_back_and_end;
  action.sa_mask = ending_signals();
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

// After a stop the terminal is as the shell left it: the keys echo and
// wait for ENTER, and the screen shows the shell's text. The mode is set
// again at once, so that no key typed from now on echoes; the screen is
// drawn anew by the next flush.
extern "C" void take_terminals_again(int) {
  const int saved_errno = errno;
  if (raw_active) {
    set_raw(STDIN_FILENO, saved_input);
    set_raw(STDOUT_FILENO, saved_output);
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

bool is_terminal(int fd) { return isatty(fd) == 1; }

void enter_raw_mode(bool input, bool output) {
  // Both are read before either changes: they may be the same terminal.
  if (input) save(STDIN_FILENO, saved_input);
  if (output) save(STDOUT_FILENO, saved_output);
  install_ending_handlers();
  if (output) follow_resizes();
  on_redraw_signal(SIGCONT, take_terminals_again);
  raw_active = 1;
  set_raw(STDIN_FILENO, saved_input);
  set_raw(STDOUT_FILENO, saved_output);
}

void leave_raw_mode() {
  // A SIGTERM now waits until the settings are back, then ends the process;
  // a SIGCONT no longer takes the terminal.
  sigset_t held = ending_signals();
  sigaddset(&held, SIGCONT);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  if (raw_active) {
    raw_active = 0;
    give_terminals_back();
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace korvane
