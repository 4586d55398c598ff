// Raw mode, its return, and the signals that end or continue korvane.
#include "terminal/raw_mode.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "host/io.hpp"
#include "host/signal_table.hpp"
#include "terminal/input_wait.hpp"

namespace korvane {
namespace {

// Written from the signal handler too, so a plain array.
constexpr char kShowCursorAndReset[] = "\x1b[?25h\x1b[0m\x1b>";
constexpr std::size_t kResetSize = sizeof kShowCursorAndReset - 1;

// Room for the last frame of an ending by a signal before the
// reset: the handler may not allocate, so the bytes wait here, whole.
constexpr std::size_t kLastFrameRoom = 64;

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
  // What an ending signal writes: the last frame, then the reset.
  char farewell[kLastFrameRoom + kResetSize] = "\x1b[?25h\x1b[0m\x1b>";
  std::size_t farewell_size = kResetSize;
};
Terminals terminals;

// How the terminals are given back: at the normal end the last bytes of
// the screen arrive whole and drained before the settings change; from a
// signal handler the settings come back at once, after at most
// kLastWriteLimit of writing, so that a stalled terminal cannot hold the
// process. Async-signal-safe, as everything the handlers call: only write,
// poll, the alarm of write_all_within and tcsetattr.
enum class GiveBack { Drained, AtOnce };

// `last_bytes` goes out from a signal handler only, in one bounded write.
void give_terminals_back(GiveBack how, std::string_view last_bytes = kShowCursorAndReset) {
  const int when = how == GiveBack::Drained ? TCSADRAIN : TCSANOW;
  if (terminals.output.raw) {
    if (how == GiveBack::Drained)
      write_all(STDOUT_FILENO, kShowCursorAndReset, WhenBlocked::Wait);
    else
      write_all_within(STDOUT_FILENO, last_bytes, kLastWriteLimit);
    tcsetattr(STDOUT_FILENO, when, &terminals.output.settings);
  }
  if (terminals.input.raw) tcsetattr(STDIN_FILENO, when, &terminals.input.settings);
}

void set_raw(int fd, const SavedTerminal& saved) {
  if (saved.raw) tcsetattr(fd, TCSADRAIN, &saved.raw_settings);
}

void give_back_at_once(std::string_view last_bytes) {
  if (!terminals.raw) return;
  terminals.raw = 0;
  give_terminals_back(GiveBack::AtOnce, last_bytes);
}

// Every signal that ends korvane leaves its last frame, the screen cleared
// as ESC leaves it, and the terminal as it was found, a fault's too.
extern "C" void give_back_and_end(int signal_number) {
  give_back_at_once(std::string_view(terminals.farewell, terminals.farewell_size));
  // Blocked while the handler runs: it ends the process as soon as the
  // handler returns, with the signal's own default action (a core where
  // that action dumps one). A fault raised again by the same instruction
  // would end it the same way.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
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
  end_through(SignalFront::Menu, give_back_and_end);
  if (output) follow_resizes();
  on_redraw_signal(SIGCONT, take_terminals_again);
  terminals.raw = 1;
  set_raw(STDIN_FILENO, terminals.input);
  set_raw(STDOUT_FILENO, terminals.output);
}

// With the ending signals held, no handler sees the bytes half copied.
void set_last_frame_on_ending(std::string_view frame) {
  if (frame.size() > kLastFrameRoom) throw std::length_error("the last frame of an ending by a signal is too long");
  sigset_t held = ending_signal_set();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  std::copy(frame.begin(), frame.end(), terminals.farewell);
  std::copy_n(kShowCursorAndReset, kResetSize, terminals.farewell + frame.size());
  terminals.farewell_size = frame.size() + kResetSize;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void leave_raw_mode() {
  // A SIGTERM now waits until the settings are back, then ends the process;
  // a SIGCONT no longer takes the terminal.
  sigset_t held = ending_signal_set();
  sigaddset(&held, SIGCONT);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  if (terminals.raw) {
    terminals.raw = 0;
    give_terminals_back(GiveBack::Drained);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void leave_raw_mode_at_once() { give_back_at_once(kShowCursorAndReset); }

}  // namespace korvane
