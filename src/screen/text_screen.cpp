// The text screen model: cells, cursor, control codes, wrapping, scrolling.
#include "screen/text_screen.hpp"

#include <algorithm>

#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

constexpr unsigned char kBell = 7;
constexpr unsigned char kTab = 9;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kHome = 11;
constexpr unsigned char kFormFeed = 12;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kCursorRight = 28;
constexpr unsigned char kCursorLeft = 29;
constexpr unsigned char kCursorUp = 30;
constexpr unsigned char kCursorDown = 31;
constexpr int kPastLastColumn = TextScreen::kColumns + 1;
constexpr int kTabWidth = 8;

// The codes here must match the cases of control(): one listed only here would be swallowed
// without effect, one listed only there would be stored in a cell as a printable byte.
bool is_control(unsigned char byte) {
  switch (byte) {
    case kBell:
    case kTab:
    case kLineFeed:
    case kHome:
    case kFormFeed:
    case kCarriageReturn:
    case kCursorRight:
    case kCursorLeft:
    case kCursorUp:
    case kCursorDown:
      return true;
    default:
      return false;
  }
}

// Tab stops stand at 9, 17, ..., 81; column 1 is not one of them.
bool is_tab_stop(int column) { return column > 1 && (column - 1) % kTabWidth == 0; }

}  // namespace

void require_screen_position(int row, int column) {
  if (row < 1 || row > TextScreen::kRows || column < 1 || column > TextScreen::kColumns)
    raise_error(ErrorNumber::IllegalFunctionCall);
}

TextScreen::TextScreen() {
  for (auto& row : cells_) row.fill(' ');
}

void TextScreen::clear() {
  for (auto& row : cells_) row.fill(' ');
  row_ = 1;
  column_ = 1;
  ++clears_;
}

void TextScreen::locate(int row, int column) {
  require_screen_position(row, column);
  row_ = row;
  column_ = column;
}

void TextScreen::put_text(std::string_view bytes) {
  // Printable bytes go in as runs, one copy per row, since the menu's clock
  // line comes through here on every pass of its wait.
  while (!bytes.empty()) {
    const auto first = static_cast<unsigned char>(bytes.front());
    if (is_control(first)) {
      control(first);
      bytes.remove_prefix(1);
      continue;
    }
    // The first byte is known to be printable, so the run holds at least one byte and the loop
    // moves on.
    const auto run_end = std::find_if(bytes.begin(), bytes.end(),
                                      [](char byte) { return is_control(static_cast<unsigned char>(byte)); });
    const auto run = std::size_t(run_end - bytes.begin());
    put_printable_run(bytes.substr(0, run));
    bytes.remove_prefix(run);
  }
}

void TextScreen::put_printable_run(std::string_view run) {
  while (!run.empty()) {
    // The wrap waits for the next printable byte, so 80 bytes from column 1 rest at column 81, and
    // a line end after them moves down one row, not two. Wrapping here also keeps room at 1 or
    // more, without which the loop would not end.
    if (column_ == kPastLastColumn) line_end();
    const auto room = std::size_t(kPastLastColumn - column_);
    const auto part = run.substr(0, room);
    std::copy(part.begin(), part.end(), cells_[row_ - 1].begin() + (column_ - 1));
    column_ += int(part.size());
    run.remove_prefix(part.size());
  }
}

void TextScreen::put_blank() { put_printable_run(" "); }

void TextScreen::control(unsigned char code) {
  switch (code) {
    case kBell:
      ++beeps_;
      break;
    case kTab:
      // At least one blank is written, so a TAB at column 9 goes on to 17. From 73 to 80 it stops
      // at 81 without wrapping; from 81 the first blank wraps and the TAB ends at column 9.
      do put_blank();
      while (!is_tab_stop(column_));
      break;
    case kLineFeed:
    case kCarriageReturn:
      line_end();
      break;
    case kHome:
      row_ = 1;
      column_ = 1;
      break;
    case kFormFeed:
      clear();
      break;
    case kCursorRight:
      cursor_right();
      break;
    case kCursorLeft:
      cursor_left();
      break;
    case kCursorUp:
      cursor_up();
      break;
    case kCursorDown:
      cursor_down();
      break;
  }
}

// The cursor codes move the row only among rows 1 to 24: on row 25 they
// still move the column within the row, but never the row.
void TextScreen::cursor_right() {
  // Column 81 acts as 80 here: both go to column 1 of the next row, or stay put on rows 24 and 25.
  if (column_ < kColumns) {
    ++column_;
  } else if (row_ < kLastTextRow) {
    ++row_;
    column_ = 1;
  }
}

void TextScreen::cursor_left() {
  if (column_ > 1) {
    --column_;
  } else if (row_ > 1 && row_ <= kLastTextRow) {
    --row_;
    column_ = kColumns;
  }
}

void TextScreen::cursor_up() {
  if (row_ > 1 && row_ <= kLastTextRow) --row_;
}

void TextScreen::cursor_down() {
  if (row_ < kLastTextRow) ++row_;
}

void TextScreen::line_end() {
  column_ = 1;
  if (row_ < kLastTextRow) {
    ++row_;
    return;
  }
  // From row 25 too, only rows 1 to 24 scroll: row 25 keeps its text and the cursor leaves it for
  // the blanked row 24.
  scroll_text_rows();
  row_ = kLastTextRow;
}

void TextScreen::skip_to_next_row() {
  column_ = 1;
  row_ = std::min(row_ + 1, kLastTextRow);
}

void TextScreen::scroll_text_rows() {
  // The ranges overlap, but copying from the top down reads each row before it is overwritten. Row
  // 24 still holds its old text afterwards and must be blanked.
  std::copy(cells_.begin() + 1, cells_.begin() + kLastTextRow, cells_.begin());
  cells_[kLastTextRow - 1].fill(' ');
}

}  // namespace korvane
