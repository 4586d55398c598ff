// Raw mode, writes to the terminal, resizes, the wait and the diff writer.
#include "terminal/terminal.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "terminal/terminal_glyphs.hpp"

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
  termios settings{};      // as found, given back at the end
  termios raw_settings{};  // korvane's own, set again after a stop
};

SavedTerminal saved_input;
SavedTerminal saved_output;
// Set while the terminals are raw; the signal handlers act on them only then.
volatile sig_atomic_t raw_active = 0;
// Set by SIGWINCH and SIGCONT, taken by the flush that redraws.
volatile sig_atomic_t redraw_wanted = 0;

// Async-signal-safe, as everything the signal handlers call: only write,
// poll and tcsetattr.
void give_terminals_back() {
  if (saved_output.raw) {
    write_fully(STDOUT_FILENO, kShowCursorAndReset);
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

extern "C" void note_resize(int) { redraw_wanted = 1; }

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
  redraw_wanted = 1;
  errno = saved_errno;
}

// Restarted calls: these signals interrupt only the wait, which looks for them.
void install_redraw_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

sigset_t redraw_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGWINCH);
  sigaddset(&set, SIGCONT);
  return set;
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

// Until the terminal can take more; false when the wait itself fails.
bool wait_writable(int fd) {
  pollfd output{fd, POLLOUT, 0};
  for (;;) {
    if (poll(&output, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

std::string cursor_position(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

// A descriptor shared with a program that made it non-blocking refuses
// what the terminal cannot take yet; the rest waits for it.
bool write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    if (wrote > 0) {
      bytes.remove_prefix(std::size_t(wrote));
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else if (!(wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd))) {
      return false;
    }
  }
  return true;
}

void enter_raw_mode(bool input, bool output) {
  // Both are read before either changes: they may be the same terminal.
  if (input) save(STDIN_FILENO, saved_input);
  if (output) save(STDOUT_FILENO, saved_output);
  install_ending_handlers();
  if (output) install_redraw_handler(SIGWINCH, note_resize);
  install_redraw_handler(SIGCONT, take_terminals_again);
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

TerminalSize terminal_size(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return {};
  return {size.ws_col, size.ws_row};
}

bool redraw_pending() { return redraw_wanted != 0; }

bool take_redraw() {
  const bool was = redraw_wanted != 0;
  redraw_wanted = 0;
  return was;
}

// SIGWINCH and SIGCONT stay blocked from the look at the flag until ppoll
// lets them in, so one that comes just before the sleep still ends it.
void wait_readable(int fd, int timeout_ms) {
  const sigset_t redraw = redraw_signals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &redraw, &before);
  if (!redraw_wanted) {
    pollfd input{fd, POLLIN, 0};
    const timespec limit{timeout_ms / 1000, long(timeout_ms % 1000) * 1'000'000L};
    ppoll(&input, 1, timeout_ms < 0 ? nullptr : &limit, &before);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

std::string size_notice(TerminalSize size) {
  return "KORVANE needs 80 x 25; this terminal is " + std::to_string(size.columns) + " x " +
         std::to_string(size.rows);
}

ScreenWriter::ScreenWriter(int fd, bool utf8, TerminalSize size) : fd_(fd), utf8_(utf8), size_(size) {}

const ScreenWriter::Grid& ScreenWriter::blank_grid() {
  static const Grid blank = [] {
    Grid grid;
    for (auto& row : grid) row.fill(' ');
    return grid;
  }();
  return blank;
}

// 24 rows show rows 1 to 24 of the screen; fewer, or fewer than 80
// columns, show the notice.
ScreenWriter::View ScreenWriter::view() const {
  const bool too_small = size_.columns < TextScreen::kColumns || size_.rows < TextScreen::kLastTextRow;
  return too_small ? View::Notice : View::Screen;
}

// The part of the terminal the writer draws on: its top left, at most 25 x 80.
int ScreenWriter::rows_in_view() const { return std::min(size_.rows, TextScreen::kRows); }

int ScreenWriter::columns_in_view() const { return std::min(size_.columns, TextScreen::kColumns); }

// What the terminal should show, cell by cell, in the terminal's rows.
ScreenWriter::Grid ScreenWriter::compose(const TextScreen& screen, std::string_view status) const {
  Grid wanted = blank_grid();
  const auto put_line = [&](int row, std::string_view text) {
    text = text.substr(0, std::size_t(columns_in_view()));
    std::copy(text.begin(), text.end(), wanted[row - 1].begin());
  };
  if (view() == View::Notice) {
    put_line(1, size_notice(size_));
    if (!status.empty() && rows_in_view() >= 2) put_line(2, status);
    return wanted;
  }
  for (int row = 1; row <= rows_in_view(); ++row) {
    const auto text = screen.row_text(row);
    std::copy(text.begin(), text.end(), wanted[row - 1].begin());
  }
  if (!status.empty()) {
    wanted[rows_in_view() - 1].fill(' ');
    put_line(rows_in_view(), status);
  }
  return wanted;
}

// A notice's view keeps the cursor behind the notice, so that what is
// written past the screen follows it.
ScreenWriter::Place ScreenWriter::terminal_place(Place on_screen) const {
  if (view() == View::Notice) {
    const int notice_end = int(size_notice(size_).size()) + 1;
    return {1, std::min(notice_end, columns_in_view())};
  }
  return {std::min(on_screen.row, rows_in_view()), std::min(on_screen.column, TextScreen::kColumns)};
}

void ScreenWriter::resize(TerminalSize size) {
  size_ = size;
  size_changed_ = true;
  cursor_ = {};  // a terminal may move its cursor when it changes size
}

void ScreenWriter::flush(const TextScreen& screen, std::string_view status) {
  if (!passed_.empty()) {
    if (size_changed_) redraw_with_passed_bytes(screen);
    return;
  }
  const Grid wanted = compose(screen, status);
  std::string frame;
  if (!drawn_ || size_changed_) {
    frame = set_up_and_redraw(wanted, cursor_);
  } else if (screen.clear_count() != clears_seen_) {
    // A screen drawn again after a clear is mostly what was there (the
    // menu after a conversion): the difference is short. A clear before
    // little new text is shorter sent as a clear of the terminal.
    Place diff_cursor = cursor_;
    std::string diff = changes(front_, wanted, diff_cursor);
    Place clear_cursor = cursor_;
    std::string cleared = redraw(wanted, clear_cursor);
    const bool clear_is_shorter = cleared.size() < diff.size();
    frame = clear_is_shorter ? std::move(cleared) : std::move(diff);
    cursor_ = clear_is_shorter ? clear_cursor : diff_cursor;
  } else {
    frame = changes(front_, wanted, cursor_);
  }
  frame.append(std::size_t(screen.beep_count() - beeps_seen_), kBellByte);
  screen_cursor_ = {screen.cursor_row(), screen.cursor_column()};
  const Place wanted_cursor = terminal_place(screen_cursor_);
  if (cursor_ != wanted_cursor) {
    frame += cursor_position(wanted_cursor.row, wanted_cursor.column);
    cursor_ = wanted_cursor;
  }
  front_ = wanted;
  drawn_ = true;
  size_changed_ = false;
  clears_seen_ = screen.clear_count();
  beeps_seen_ = screen.beep_count();
  if (!frame.empty()) write_fully(fd_, frame);
}

void ScreenWriter::pass_through(std::string_view bytes) {
  if (passed_.empty()) passed_from_ = screen_cursor_;
  passed_ += bytes;
  cursor_ = {};
  write_fully(fd_, bytes);
}

// The bytes passed were written at the terminal's cursor after the last
// frame; the screen has not changed since, so the same frame and the same
// bytes give the same picture, scrolled as the terminal scrolls it.
void ScreenWriter::redraw_with_passed_bytes(const TextScreen& screen) {
  front_ = compose(screen, {});
  const Place from = terminal_place(passed_from_);
  std::string frame = set_up_and_redraw(front_, cursor_) + cursor_position(from.row, from.column) + passed_;
  cursor_ = {};
  size_changed_ = false;
  write_fully(fd_, frame);
}

void ScreenWriter::finish(const TextScreen& screen) {
  flush(screen);
  if (view() != View::Notice || !passed_.empty()) return;
  write_fully(fd_, std::string(kClearTerminal) + cursor_position(1, 1));
  front_ = blank_grid();
  cursor_ = {1, 1};
}

std::string ScreenWriter::redraw(const Grid& wanted, Place& cursor) const {
  return std::string(kClearTerminal) + changes(blank_grid(), wanted, cursor);
}

// The terminal's modes are unknown too: at the first frame, and after a
// resize or a stop, during which another program may have changed them.
std::string ScreenWriter::set_up_and_redraw(const Grid& wanted, Place& cursor) const {
  return std::string(kFirstFrameSetup) + redraw(wanted, cursor);
}

std::string ScreenWriter::changes(const Grid& shown, const Grid& wanted, Place& cursor) const {
  std::string out;
  const int columns = columns_in_view();
  for (int row = 1; row <= rows_in_view(); ++row) {
    const auto& want = wanted[row - 1];
    const auto& old = shown[row - 1];
    if (std::equal(want.begin(), want.begin() + columns, old.begin())) continue;
    for (int column = 1; column <= columns; ++column) {
      if (want[column - 1] == old[column - 1]) continue;
      move_within_row(wanted, {row, column}, cursor, out);
      out += terminal_glyph(static_cast<unsigned char>(want[column - 1]), utf8_);
      // After its last column the terminal may hold a pending wrap; the
      // next cell must be placed anew.
      cursor = column < columns ? Place{row, column + 1} : Place{};
    }
  }
  return out;
}

// Re-sending a few unchanged cells is often shorter than a cursor move.
void ScreenWriter::move_within_row(const Grid& wanted, Place to, Place& cursor, std::string& out) const {
  if (cursor == to) return;
  const std::string jump = cursor_position(to.row, to.column);
  if (cursor.row == to.row && cursor.column < to.column) {
    std::string through;
    for (int column = cursor.column; column < to.column && through.size() <= jump.size(); ++column) {
      through += terminal_glyph(static_cast<unsigned char>(wanted[to.row - 1][column - 1]), utf8_);
    }
    if (through.size() <= jump.size()) {
      out += through;
      return;
    }
  }
  out += jump;
}

}  // namespace korvane
