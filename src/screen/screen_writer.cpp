// The diff writer: the frame last sent, and the shortest bytes to the next.
#include "screen/screen_writer.hpp"

#include <algorithm>
#include <string>

#include "host/io.hpp"
#include "terminal/raw_mode.hpp"
#include "terminal/terminal_glyphs.hpp"

namespace korvane {
namespace {

// The keypad goes to application mode so that its Enter key arrives as a
// sequence of its own (taken as ENTER), not as the LF of Ctrl+ENTER.
constexpr std::string_view kFirstFrameSetup = "\x1b[?25l\x1b[0;37;40m\x1b=";
constexpr std::string_view kClearTerminal = "\x1b[2J";
// The terminal as the normal end leaves it: blank, the cursor at the start
// of its first line, where the shell goes on.
constexpr std::string_view kTerminalLeftClear = "\x1b[2J\x1b[1;1H";
constexpr char kBellByte = '\a';

std::string cursor_position(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

// The longest form that fits the terminal's width: shorter words first,
// then fewer, so that the sizes stay in view on any terminal narrow enough
// to need the notice; then the size needed alone. Every form is shown
// whole or not at all, since a cut one would tell a wrong size: a terminal
// narrower than "80x24" shows none.
std::string size_notice(TerminalSize size) {
  const std::string needed_columns = std::to_string(TextScreen::kColumns);
  const std::string needed_rows = std::to_string(TextScreen::kLastTextRow);
  const std::string needed = needed_columns + " x " + needed_rows;
  const std::string needed_short = needed_columns + "x" + needed_rows;
  const std::string columns = std::to_string(size.columns);
  const std::string rows = std::to_string(size.rows);
  const std::string forms[] = {
      "KORVANE needs " + needed + "; this terminal is " + columns + " x " + rows,
      "KORVANE needs " + needed + "; this is " + columns + " x " + rows,
      "needs " + needed + "; is " + columns + " x " + rows,
      "needs " + needed_short + "; is " + columns + "x" + rows,
      "need " + needed_short,
      needed_short,
  };
  for (const std::string& form : forms)
    if (form.size() <= std::size_t(std::max(size.columns, 0))) return form;
  return {};
}

ScreenWriter::ScreenWriter(int fd, bool utf8, TerminalSize size) : fd_(fd), utf8_(utf8), size_(size) {
  set_last_frame_on_ending(kTerminalLeftClear);
}

const ScreenWriter::Grid& ScreenWriter::blank_grid() {
  static const Grid blank = [] {
    Grid grid;
    for (auto& row : grid) row.fill(' ');
    return grid;
  }();
  return blank;
}

// 24 rows show rows 1 to 24 of the screen; fewer, or fewer than 80
// columns, show the notice, which names this smallest size.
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
  if (!frame.empty()) write_all(fd_, frame, WhenBlocked::Wait);
}

// What is passed (the fatal report) outlives the program, whatever ends it.
void ScreenWriter::pass_through(std::string_view bytes) {
  if (passed_.empty()) {
    passed_from_ = screen_cursor_;
    set_last_frame_on_ending({});
  }
  passed_ += bytes;
  cursor_ = {};
  write_all(fd_, bytes, WhenBlocked::Wait);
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
  write_all(fd_, frame, WhenBlocked::Wait);
}

void ScreenWriter::finish(const TextScreen& screen) {
  flush(screen);
  if (view() != View::Notice || !passed_.empty()) return;
  write_all(fd_, kTerminalLeftClear, WhenBlocked::Wait);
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
