// The screen model's print rules, held to what they promise whatever is
// printed or located: see check_screen_print.
#include <algorithm>
#include <array>
#include <string>

#include "fuzz/fuzz_properties.hpp"
#include "screen/text_screen.hpp"
#include "test_support.hpp"

namespace korvane::fuzz {
namespace {

// Drives one TextScreen through prints, locates and clears decoded from the fuzz input. The print
// and locate checks take a Snapshot, run the step, then compare the cursor, cells or counters with
// values worked out here from the rules. The screen carries over between steps, so each starts
// from whatever state the earlier ones left. The first mismatch throws through fail and ends the
// run.
constexpr int kRows = TextScreen::kRows;
constexpr int kColumns = TextScreen::kColumns;
// After a row is filled to its last cell the cursor may rest here instead of wrapping at once;
// locate must still refuse this column.
constexpr int kPastLastColumn = kColumns + 1;
constexpr char kBell = 7;
constexpr char kFormFeed = 12;
// A text holding one of these skips the exact placement check, because its length no longer tells
// where the cursor ends.
constexpr std::string_view kControlCodes = "\a\t\n\v\f\r\x1c\x1d\x1e\x1f";
// Zones are 14 columns apart, but 71 is not a start: a comma that leaves the cursor there counts
// as broken.
constexpr std::array<int, 5> kZoneStarts{1, 15, 29, 43, 57};

struct Snapshot {
  int row, column;
  std::string cells;  // all rows, one after the other
  std::uint64_t beeps, clears;
};

// Each row_text must be exactly kColumns long, since row_of finds a row by its offset alone.
Snapshot snapshot(const TextScreen& screen) {
  Snapshot taken{screen.cursor_row(), screen.cursor_column(), {}, screen.beep_count(), screen.clear_count()};
  for (int row = 1; row <= kRows; ++row) taken.cells += screen.row_text(row);
  return taken;
}

// The view points into the snapshot's cells, so the snapshot must outlive it.
std::string_view row_of(const Snapshot& taken, int row) {
  return std::string_view(taken.cells).substr(std::size_t(row - 1) * kColumns, kColumns);
}

std::string where(const Snapshot& before, const TextScreen& after) {
  return " (cursor " + std::to_string(before.row) + "," + std::to_string(before.column) + " -> " +
         std::to_string(after.cursor_row()) + "," + std::to_string(after.cursor_column()) + ")";
}

void require_cursor_on_screen(const TextScreen& screen) {
  const int row = screen.cursor_row();
  const int column = screen.cursor_column();
  if (row < 1 || row > kRows || column < 1 || column > kPastLastColumn)
    fail("cursor off the screen at " + std::to_string(row) + "," + std::to_string(column));
}

// Small values mostly, so that positions on the screen come often; any
// 16-bit value now and then.
int position_value(InputReader& in) {
  const std::uint8_t first = in.byte();
  if ((first & 0x80) == 0) return first;
  const std::uint8_t high = in.byte();
  // The marker byte is dropped and the next two are read high byte first: 0x80 0xFF 0xFE gives -2.
  // Reading high in its own statement fixes that order.
  return std::int16_t(high << 8 | in.byte());
}

void check_locate(TextScreen& screen, InputReader& in) {
  const int row = position_value(in);
  const int column = position_value(in);
  const Snapshot before = snapshot(screen);
  const int error = testing::raised_number([&] { screen.locate(row, column); });
  const bool on_screen = row >= 1 && row <= kRows && column >= 1 && column <= kColumns;
  const std::string call = "locate(" + std::to_string(row) + ", " + std::to_string(column) + ")";
  // Exactly error 5 is wanted off the screen and no error on it; another error number is as much a
  // violation as none.
  if (error != (on_screen ? 0 : 5)) fail(call + " raised " + std::to_string(error));
  const int want_row = on_screen ? row : before.row;
  // A refused locate must leave the cursor alone, even where it rests past the last column.
  const int want_column = on_screen ? column : before.column;
  if (screen.cursor_row() != want_row || screen.cursor_column() != want_column) fail(call + where(before, screen));
  require(snapshot(screen).cells == before.cells, "locate wrote on the screen");
}

void check_clear(TextScreen& screen) {
  const std::uint64_t clears = screen.clear_count();
  screen.clear();
  require(screen.cursor_row() == 1 && screen.cursor_column() == 1, "clear left the cursor away from 1,1");
  require(snapshot(screen).cells == std::string(std::size_t(kRows) * kColumns, ' '), "clear left a cell");
  require(screen.clear_count() == clears + 1, "clear was not counted");
}

bool has_control_code(std::string_view text) {
  return text.find_first_of(kControlCodes) != std::string_view::npos;
}

// Text without control codes: a line end first unless it fits in the rest
// of the row (or starts in column 1), then it wraps at column 80; its last
// part stands on the cursor's row just before the cursor.
void check_plain_text(const Snapshot& before, const TextScreen& screen, std::string_view text) {
  const int length = int(text.size());
  if (length == 0) {
    require(screen.cursor_row() == before.row && screen.cursor_column() == before.column, "an empty item moved");
    require(snapshot(screen).cells == before.cells, "an empty item wrote on the screen");
    return;
  }
  // In column 75 six cells are left, so 10 characters start on a new line and end with the cursor
  // in column 11. In column 1 a line end would gain no room, so there is none.
  const bool line_end_first = length > kPastLastColumn - before.column && before.column != 1;
  int start = line_end_first ? 1 : before.column;
  int end = start + length;
  // 200 characters from column 1 give end 201, then 121, then 41: the last 40 stand on the
  // cursor's row. An end of exactly 81 stays, as the wrap waits for another character.
  while (end > kPastLastColumn) {
    end -= kColumns;
    start = 1;
  }
  const auto broken = [&](const char* what) { fail(what + (" of " + shown(text)) + where(before, screen)); };
  if (screen.cursor_column() != end) broken("the cursor is not after the text");
  const std::size_t tail = std::size_t(end - start);
  if (screen.row_text(screen.cursor_row()).substr(std::size_t(start - 1), tail) != text.substr(text.size() - tail))
    broken("the text is not where the fit rule puts it");
  // Up to 80 characters take at most the one line end before them, so the row is known. A line end
  // on the last text row leaves the cursor on that row. For longer texts only the column and the
  // tail are checked.
  if (length <= kColumns) {
    const int next_row = std::min(before.row + 1, TextScreen::kLastTextRow);
    if (screen.cursor_row() != (line_end_first ? next_row : before.row)) broken("the text is on the wrong row");
  }
}

void check_print(TextScreen& screen, InputReader& in) {
  const auto separator = ItemSeparator(in.byte() % 3);
  // At most 255 bytes, and fewer when the input runs out first.
  const std::string_view text = in.bytes(in.byte());
  const Snapshot before = snapshot(screen);
  const int error = testing::raised_number([&] { print_item(screen, text, separator); });
  const auto broken = [&](const std::string& what) { fail(what + " after " + shown(text) + where(before, screen)); };
  if (error != 0) broken("print_item raised");
  require_cursor_on_screen(screen);
  const auto count = [&](char code) { return std::uint64_t(std::count(text.begin(), text.end(), code)); };
  if (screen.beep_count() != before.beeps + count(kBell)) broken("beeps are not one per BEL");
  if (screen.clear_count() != before.clears + count(kFormFeed)) broken("clears are not one per FF");
  // Printing elsewhere must not touch the bottom row, even by scrolling. A print that starts there
  // may write on it, and a form feed clears it.
  if (before.row != kRows && count(kFormFeed) == 0 && screen.row_text(kRows) != row_of(before, kRows))
    broken("row 25 changed from another row");
  const int column = screen.cursor_column();
  if (separator == ItemSeparator::Comma && std::find(kZoneStarts.begin(), kZoneStarts.end(), column) == kZoneStarts.end())
    broken("a comma left the cursor in column " + std::to_string(column));
  if (separator == ItemSeparator::StatementEnd && column != 1)
    broken("a statement end left the cursor in column " + std::to_string(column));
  // Only a semicolon leaves the cursor where the text ended; the other separators move it on, so
  // for them the column alone is checked.
  if (separator == ItemSeparator::Semicolon && !has_control_code(text)) check_plain_text(before, screen, text);
}

}  // namespace

void check_screen_print(std::string_view input) {
  TextScreen screen;
  InputReader in(input);
  // Each round uses up at least one byte, so the loop ends. A step cut short reads zeros: a lone
  // last byte 1 becomes locate(0, 0), which must raise 5.
  while (!in.empty()) {
    switch (in.byte() % 3) {
      case 0: check_print(screen, in); break;
      case 1: check_locate(screen, in); break;
      case 2: check_clear(screen); break;
    }
    require_cursor_on_screen(screen);
  }
}

}  // namespace korvane::fuzz
