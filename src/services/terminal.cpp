// Raw mode, writes to the terminal and the diff writer.
#include "services/terminal.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "services/terminal_glyphs.hpp"

namespace korvane {
namespace {

// The keypad goes to application mode so that its Enter key arrives as a
// sequence of its own (taken as ENTER), not as the LF of Ctrl+ENTER.
constexpr std::string_view kFirstFrameSetup = "\x1b[?25l\x1b[0;37;40m\x1b=";
constexpr std::string_view kClearTerminal = "\x1b[2J";
constexpr char kBellByte = '\a';
// Written from the signal handler too, so a plain array.
constexpr char kShowCursorAndReset[] = "\x1b[?25h\x1b[0m\x1b>";

struct SavedTerminal {
  bool raw = false;
  termios settings{};
};

SavedTerminal saved_input;
SavedTerminal saved_output;
// Set while the terminals are raw; the signal handler gives them back only then.
volatile sig_atomic_t raw_active = 0;

// Async-signal-safe: only write and tcsetattr.
void give_terminals_back() {
  if (saved_output.raw) {
    const char* rest = kShowCursorAndReset;
    std::size_t left = sizeof kShowCursorAndReset - 1;
    while (left > 0) {
      const ssize_t wrote = write(STDOUT_FILENO, rest, left);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      rest += wrote;
      left -= std::size_t(wrote);
    }
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &saved_output.settings);
  }
  if (saved_input.raw) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_input.settings);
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

void save(int fd, SavedTerminal& saved) { saved.raw = tcgetattr(fd, &saved.settings) == 0; }

void make_raw(int fd, const SavedTerminal& saved) {
  if (!saved.raw) return;
  termios raw = saved.settings;
  // Ctrl-V and Ctrl-O are keys too, so the extended input functions go
  // with the signal keys; 8-bit bytes pass unstripped.
  raw.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~tcflag_t(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_oflag &= ~tcflag_t(OPOST);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSADRAIN, &raw);
}

std::string cursor_position(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

void write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes.remove_prefix(std::size_t(wrote));
  }
}

void enter_raw_mode(bool input, bool output) {
  // Both are read before either changes: they may be the same terminal.
  if (input) save(STDIN_FILENO, saved_input);
  if (output) save(STDOUT_FILENO, saved_output);
  install_ending_handlers();
  raw_active = 1;
  make_raw(STDIN_FILENO, saved_input);
  make_raw(STDOUT_FILENO, saved_output);
}

void leave_raw_mode() {
  // A SIGTERM now waits until the settings are back, then ends the process.
  const sigset_t ending = ending_signals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ending, &before);
  if (raw_active) {
    raw_active = 0;
    give_terminals_back();
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

ScreenWriter::ScreenWriter(int fd, bool utf8) : fd_(fd), utf8_(utf8) {}

const ScreenWriter::Grid& ScreenWriter::blank_grid() {
  static const Grid blank = [] {
    Grid grid;
    for (auto& row : grid) row.fill(' ');
    return grid;
  }();
  return blank;
}

void ScreenWriter::flush(const TextScreen& screen) {
  std::string frame;
  if (!drawn_) {
    frame = std::string(kFirstFrameSetup) + std::string(kClearTerminal) + changes(blank_grid(), screen, cursor_);
  } else if (screen.clear_count() != clears_seen_) {
    // A screen drawn again after a clear is mostly what was there (the
    // menu after a conversion): the difference is short. A clear before
    // little new text is shorter sent as a clear of the terminal.
    Place diff_cursor = cursor_;
    std::string diff = changes(front_, screen, diff_cursor);
    Place clear_cursor = cursor_;
    std::string cleared = std::string(kClearTerminal) + changes(blank_grid(), screen, clear_cursor);
    const bool clear_is_shorter = cleared.size() < diff.size();
    frame = clear_is_shorter ? std::move(cleared) : std::move(diff);
    cursor_ = clear_is_shorter ? clear_cursor : diff_cursor;
  } else {
    frame = changes(front_, screen, cursor_);
  }
  frame.append(std::size_t(screen.beep_count() - beeps_seen_), kBellByte);
  const Place wanted{screen.cursor_row(), std::min(screen.cursor_column(), TextScreen::kColumns)};
  if (cursor_ != wanted) {
    frame += cursor_position(wanted.row, wanted.column);
    cursor_ = wanted;
  }
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    const auto text = screen.row_text(row);
    std::copy(text.begin(), text.end(), front_[row - 1].begin());
  }
  drawn_ = true;
  clears_seen_ = screen.clear_count();
  beeps_seen_ = screen.beep_count();
  if (!frame.empty()) write_fully(fd_, frame);
}

std::string ScreenWriter::changes(const Grid& shown, const TextScreen& screen, Place& cursor) const {
  std::string out;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    const auto wanted = screen.row_text(row);
    const auto& old = shown[row - 1];
    if (std::equal(wanted.begin(), wanted.end(), old.begin())) continue;
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      if (wanted[column - 1] == old[column - 1]) continue;
      move_within_row(screen, {row, column}, cursor, out);
      out += terminal_glyph(screen.cell(row, column), utf8_);
      // After column 80 the terminal holds a pending wrap; the next cell
      // must be placed anew.
      cursor = column < TextScreen::kColumns ? Place{row, column + 1} : Place{};
    }
  }
  return out;
}

// Re-sending a few unchanged cells is often shorter than a cursor move.
void ScreenWriter::move_within_row(const TextScreen& screen, Place to, Place& cursor, std::string& out) const {
  if (cursor == to) return;
  const std::string jump = cursor_position(to.row, to.column);
  if (cursor.row == to.row && cursor.column < to.column) {
    std::string through;
    for (int column = cursor.column; column < to.column && through.size() <= jump.size(); ++column) {
      through += terminal_glyph(screen.cell(to.row, column), utf8_);
    }
    if (through.size() <= jump.size()) {
      out += through;
      return;
    }
  }
  out += jump;
}

}  // namespace korvane
