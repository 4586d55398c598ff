// The text screen model: placement of items, control codes, wrapping,
// scrolling and locate, on the cells themselves.
#include "screen/text_screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace korvane {
namespace {

using testing::raised_number;

// The row is copied into its own string, so a test can cut it with substr or keep it while the
// screen goes on changing.
std::string row_of(const TextScreen& screen, int row) { return std::string(screen.row_text(row)); }

// Row first, then column, both counted from 1, so one comparison with a pair checks the whole
// position.
std::pair<int, int> cursor_of(const TextScreen& screen) { return {screen.cursor_row(), screen.cursor_column()}; }

// Puts the cursor anywhere, column 81 included (which only printing reaches).
void place(TextScreen& screen, int row, int column) {
  // Columns up to 80 can be set directly. locate raises error 5 for column 81, so that position
  // needs the detour below.
  if (column <= TextScreen::kColumns) {
    screen.locate(row, column);
    return;
  }
  // Printing one byte in column 80 leaves the cursor waiting in column 81, and the semicolon keeps
  // it there. The price is a '#' in the last cell of the row, which a test on that cell must allow
  // for.
  screen.locate(row, TextScreen::kColumns);
  print_item(screen, "#", ItemSeparator::Semicolon);
}

// Row r holds the letter 'A' + r - 1 in all 80 columns.
void fill_rows(TextScreen& screen) {
  // Each piece of text starts with its own locate, so no byte is printed from column 81 and
  // nothing wraps or scrolls, not even on rows 24 and 25. Row 1 becomes all 'A', row 24 all 'X'
  // and row 25 all 'Y', so a shifted row is known by its letter. The cursor is left behind the
  // last cell of row 25, so tests place it anew.
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    screen.locate(row, 1);
    screen.put_text(std::string(TextScreen::kColumns - 1, char('A' + row - 1)));
    screen.locate(row, TextScreen::kColumns);
    screen.put_text(std::string(1, char('A' + row - 1)));
  }
}

std::string letters(int row) { return std::string(TextScreen::kColumns, char('A' + row - 1)); }
const std::string kBlankRow(TextScreen::kColumns, ' ');

TEST(TextScreen, ClearBlanksAllRowsAndHomesTheCursor) {
  TextScreen screen;
  fill_rows(screen);
  // The cursor starts far from the corner, on the row that scrolling leaves alone, so both homing
  // and the clearing of row 25 are put to the test.
  screen.locate(25, 40);
  // The count is taken just before the call, so the check is on a rise of exactly one.
  const auto clears = screen.clear_count();
  screen.clear();
  for (int row = 1; row <= TextScreen::kRows; ++row) EXPECT_EQ(row_of(screen, row), kBlankRow) << "row " << row;
  EXPECT_EQ(cursor_of(screen), std::make_pair(1, 1));
  EXPECT_EQ(screen.clear_count(), clears + 1);
}

TEST(TextScreen, MenuClockLinePutsTimeBlanksAndDateInTheirColumns) {
  TextScreen screen;
  fill_rows(screen);  // the blanks must overwrite what stood there
  // The time fills columns 10 to 17 and leaves the cursor in 18. The first comma blanks 18 to 28,
  // the second 29 to 42, which makes 11 + 14 = 25 blanks. The date then fills 43 to 52 and the
  // cursor ends in 53.
  screen.locate(24, 10);
  print_item(screen, "10:59:59", ItemSeparator::Semicolon);
  print_item(screen, "", ItemSeparator::Comma);
  print_item(screen, "", ItemSeparator::Comma);
  print_item(screen, "01-05-2000", ItemSeparator::Semicolon);
  const std::string row = row_of(screen, 24);
  // substr counts from 0, so screen column 10 is offset 9 and column 43 is offset 42.
  EXPECT_EQ(row.substr(0, 9), std::string(9, 'X'));
  EXPECT_EQ(row.substr(9, 8), "10:59:59");
  EXPECT_EQ(row.substr(17, 25), std::string(25, ' '));
  EXPECT_EQ(row.substr(42, 10), "01-05-2000");
  EXPECT_EQ(row.substr(52), std::string(28, 'X'));
  EXPECT_EQ(cursor_of(screen), std::make_pair(24, 53));
  EXPECT_EQ(row_of(screen, 1), letters(1)) << "nothing may scroll";
}

TEST(TextScreen, CommaGoesToNextPrintZone) {
  struct Case {
    const char* name;
    int from_column;
    std::pair<int, int> cursor;
  };
  // Zones are 14 columns wide and start in 1, 15, 29, 43 and 57. A start in 71 would leave only 10
  // columns, so it is no zone, and a comma from 57 onwards ends the line instead. A cursor already
  // on a zone start still moves on: 15 goes to 29, not to itself.
  const std::vector<Case> cases = {
      {"first zone start to 15", 1, {5, 15}},  {"first zone end to 15", 14, {5, 15}},
      {"15 to 29", 15, {5, 29}},               {"28 to 29", 28, {5, 29}},
      {"29 to 43", 29, {5, 43}},               {"43 to 57", 43, {5, 57}},
      {"56 to 57", 56, {5, 57}},               {"57 to the next row", 57, {6, 1}},
      {"70 to the next row, never 71", 70, {6, 1}}, {"80 to the next row", 80, {6, 1}},
      {"81 to the next row", 81, {6, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    // For column 81 this prints a '#' on row 5, which leaves the check on row 6 untouched.
    place(screen, 5, c.from_column);
    print_item(screen, "", ItemSeparator::Comma);
    EXPECT_EQ(cursor_of(screen), c.cursor);
    EXPECT_EQ(row_of(screen, 6), kBlankRow) << "a comma's line end writes nothing";
  }
}

TEST(TextScreen, CommaBlanksOverwriteTheCellsTheyCross) {
  TextScreen screen;
  fill_rows(screen);
  screen.locate(3, 20);
  print_item(screen, "ab", ItemSeparator::Comma);
  // "ab" takes columns 20 and 21, the comma blanks 22 to 28, and the letters from 29 on stay: 19 +
  // 2 + 7 + 52 = 80.
  EXPECT_EQ(row_of(screen, 3), std::string(19, 'C') + "ab" + std::string(7, ' ') + std::string(52, 'C'));
  EXPECT_EQ(cursor_of(screen), std::make_pair(3, 29));
}

TEST(TextScreen, FitRuleMovesAnItemThatDoesNotFitToTheNextRow) {
  struct Case {
    const char* name;
    int from_column;
    std::size_t length;
    std::pair<int, int> first_char;  // where the item's first byte lands
    std::pair<int, int> cursor;
  };
  // From column 75 there is room for 80 - 75 + 1 = 6 bytes, so 6 stay on the row and 7 move down
  // whole. An item longer than a row cannot fit anywhere: from column 1 it starts at once, from
  // column 5 it takes a line end first. Its 100 bytes then fill one row and 20 columns of the
  // next, so the cursor ends in 21.
  const std::vector<Case> cases = {
      {"10 chars from 75 start the next row", 75, 10, {8, 1}, {8, 11}},
      {"6 chars from 75 end in column 80", 75, 6, {7, 75}, {7, 81}},
      {"7 chars from 75 start the next row", 75, 7, {8, 1}, {8, 8}},
      {"one char from 81 wraps by itself", 81, 1, {8, 1}, {8, 2}},
      {"100 chars from column 1 wrap without a line end first", 1, 100, {7, 1}, {8, 21}},
      {"100 chars from column 5 take a line end, then wrap", 5, 100, {8, 1}, {9, 21}},
      {"an empty item in column 81 stays there", 81, 0, {7, 81}, {7, 81}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    place(screen, 7, c.from_column);
    std::string item(c.length, 'z');
    // A marked first byte shows where the item began, which the cursor alone would not tell. The
    // guard is needed because front() on an empty string is undefined.
    if (!item.empty()) item.front() = '!';
    print_item(screen, item, ItemSeparator::Semicolon);
    EXPECT_EQ(cursor_of(screen), c.cursor);
    if (!item.empty()) {
      EXPECT_EQ(screen.cell(c.first_char.first, c.first_char.second), '!');
    }
  }
}

TEST(TextScreen, FullRowEndedByStatementEndLeavesNoEmptyRow) {
  TextScreen screen;
  screen.locate(3, 1);
  // The 80th byte leaves the cursor in column 81 of row 3, and the statement end takes it to row
  // 4. If a full row moved the cursor down by itself, this line end would go on to row 5 and leave
  // row 4 empty.
  print_item(screen, std::string(80, 'q'), ItemSeparator::StatementEnd);
  EXPECT_EQ(cursor_of(screen), std::make_pair(4, 1));
  print_item(screen, "next", ItemSeparator::StatementEnd);
  EXPECT_EQ(row_of(screen, 3), std::string(80, 'q'));
  EXPECT_EQ(row_of(screen, 4).substr(0, 4), "next");
}

TEST(TextScreen, LineEndScrollsOnlyFromTheLastTextRowAndRow25NeverMoves) {
  struct Case {
    const char* name;
    int from_row;
    bool scrolls;
  };
  const std::vector<Case> cases = {
      {"row 1 moves down", 1, false},
      {"row 23 moves down", 23, false},
      {"row 24 scrolls", 24, true},
      {"row 25 scrolls like row 24", 25, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    fill_rows(screen);
    screen.locate(c.from_row, 30);
    print_item(screen, "", ItemSeparator::StatementEnd);
    // After a scroll row r shows what row r + 1 held, so row 1 shows 'B' and row 23 shows 'X'. Row
    // 24 is left out here because it turns blank, and row 25 because it keeps its 'Y'.
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(row_of(screen, row), letters(c.scrolls ? row + 1 : row)) << row;
    EXPECT_EQ(row_of(screen, 24), c.scrolls ? kBlankRow : letters(24));
    EXPECT_EQ(row_of(screen, 25), letters(25));
    // The cursor goes one row down but stops at 24: from 23 it reaches 24, from 24 it stays, and
    // from 25 it comes back up to 24.
    EXPECT_EQ(cursor_of(screen), std::make_pair(std::min(c.from_row + 1, 24), 1));
  }
}

TEST(TextScreen, TabWritesBlanksToTheNextTabStop) {
  struct Case {
    const char* name;
    int from_column;
    int blanks_from;  // first column blanked, on row 4 unless it wrapped
    int blanks;
    std::pair<int, int> cursor;
  };
  // Tab stops are 8 columns apart: 1, 9, 17 and so on up to 73, then 81. From 78 that means 3
  // blanks, and the cursor waits in column 81 without wrapping. From a stop the tab goes a full 8
  // columns. From 81 the line ends first, so the blanks fall in columns 1 to 8 of row 5.
  const std::vector<Case> cases = {
      {"from 78 to 81", 78, 78, 3, {4, 81}},
      {"from 9 a whole stop to 17", 9, 9, 8, {4, 17}},
      {"from 1 to 9", 1, 1, 8, {4, 9}},
      {"from 80 one blank to 81", 80, 80, 1, {4, 81}},
      {"from 81 wraps first, then to 9", 81, 1, 8, {5, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    fill_rows(screen);
    place(screen, 4, c.from_column);
    print_item(screen, "\t", ItemSeparator::Semicolon);
    EXPECT_EQ(cursor_of(screen), c.cursor);
    // In these cases the blanks and the final cursor share a row, so the cursor's row is the one
    // to read.
    const int row = c.cursor.first;
    const std::string line = row_of(screen, row);
    EXPECT_EQ(line.substr(std::size_t(c.blanks_from - 1), std::size_t(c.blanks)), std::string(c.blanks, ' '));
    // The cell to the left of the first blank must still be filled. When the blanks start in
    // column 1 there is no such cell, and the index would fall below 0.
    if (c.blanks_from > 1) {
      EXPECT_NE(line[std::size_t(c.blanks_from - 2)], ' ') << "only from the cursor on";
    }
  }
}

TEST(TextScreen, ControlCodesMoveTheCursorAndShowNothing) {
  struct Case {
    const char* name;
    char code;
    std::pair<int, int> from;
    std::pair<int, int> to;
  };
  // Row 25 is closed off: up, down, left from its start and right from its end leave the cursor
  // where it is. On rows 1 to 24 left and right carry on to the neighbouring row, except at the
  // two outer ends, where they stay and do not scroll. Column 81 counts as the end of the row:
  // right goes to the next row, left steps back to 80.
  const std::vector<Case> cases = {
      {"VT homes", 11, {9, 33}, {1, 1}},
      {"right moves one column", 28, {5, 10}, {5, 11}},
      {"right from 80 goes to the next row", 28, {5, 80}, {6, 1}},
      {"right from 81 goes to the next row", 28, {5, 81}, {6, 1}},
      {"right from the end of row 24 stays", 28, {24, 80}, {24, 80}},
      {"right on row 24 inside the row moves", 28, {24, 10}, {24, 11}},
      {"right from the end of row 25 stays", 28, {25, 80}, {25, 80}},
      {"left moves one column", 29, {5, 10}, {5, 9}},
      {"left from 1 goes to 80 of the row above", 29, {5, 1}, {4, 80}},
      {"left from 81 goes to 80", 29, {5, 81}, {5, 80}},
      {"left from the start of row 1 stays", 29, {1, 1}, {1, 1}},
      {"left from the start of row 25 stays", 29, {25, 1}, {25, 1}},
      {"up moves one row", 30, {5, 10}, {4, 10}},
      {"up on row 1 stays", 30, {1, 10}, {1, 10}},
      {"up on row 25 stays", 30, {25, 10}, {25, 10}},
      {"down moves one row", 31, {5, 10}, {6, 10}},
      {"down on row 24 stays", 31, {24, 10}, {24, 10}},
      {"down on row 25 stays", 31, {25, 10}, {25, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    // With letters in every cell, a scroll or an overwritten cell shows up in the comparison of
    // the rows.
    fill_rows(screen);
    place(screen, c.from.first, c.from.second);
    // The copy is taken after place(), so the '#' that place() may print belongs to the expected
    // picture.
    TextScreen before = screen;
    // The byte alone, without an item's fit rule, which would end the
    // line first in column 81.
    screen.put_text(std::string(1, c.code));
    EXPECT_EQ(cursor_of(screen), c.to);
    for (int row = 1; row <= TextScreen::kRows; ++row) EXPECT_EQ(row_of(screen, row), row_of(before, row)) << row;
  }
}

TEST(TextScreen, LineEndCodesEndTheLineAndScrollOnRow24) {
  // Code 10 and code 13 act alike, and one of them alone is a full line end: the cursor returns to
  // column 1 and row 24 scrolls.
  for (const char code : {'\n', '\r'}) {
    SCOPED_TRACE(int(code));
    TextScreen screen;
    fill_rows(screen);
    screen.locate(24, 12);
    print_item(screen, std::string(1, code), ItemSeparator::Semicolon);
    EXPECT_EQ(cursor_of(screen), std::make_pair(24, 1));
    EXPECT_EQ(row_of(screen, 1), letters(2));
    EXPECT_EQ(row_of(screen, 24), kBlankRow);
    EXPECT_EQ(row_of(screen, 25), letters(25));
  }
}

TEST(TextScreen, FormFeedClearsTheWholeScreenFromAnywhere) {
  TextScreen screen;
  fill_rows(screen);
  screen.locate(25, 70);
  // "ab" lands on row 25, the form feed wipes it with the rest and homes the cursor, and "cd" then
  // starts in row 1, column 1. The clear reaches row 25 too, unlike a scroll.
  print_item(screen, "ab\fcd", ItemSeparator::Semicolon);
  EXPECT_EQ(row_of(screen, 1), "cd" + std::string(78, ' '));
  for (int row = 2; row <= TextScreen::kRows; ++row) EXPECT_EQ(row_of(screen, row), kBlankRow) << row;
  EXPECT_EQ(cursor_of(screen), std::make_pair(1, 3));
  // A new screen starts its count at 0, so the form feed counts as one clear, just as clear()
  // does.
  EXPECT_EQ(screen.clear_count(), 1u);
}

TEST(TextScreen, BellCountsABeepAndMovesNothing) {
  TextScreen screen;
  screen.locate(6, 6);
  // Two bells stand between the letters. If one took a cell, 'b' would not follow 'a' directly in
  // columns 6 and 7, and the cursor would not end in 8.
  print_item(screen, "a\a\ab", ItemSeparator::Semicolon);
  EXPECT_EQ(screen.beep_count(), 2u);
  EXPECT_EQ(row_of(screen, 6).substr(5, 2), "ab");
  EXPECT_EQ(cursor_of(screen), std::make_pair(6, 8));
}

TEST(TextScreen, OtherLowCodesAndHighBytesAreShownAsCharacters) {
  // The string is built from a list of bytes because a plain literal would end at the byte 0. The
  // seven bytes fill columns 1 to 7.
  const std::string shown = {'\x00', '\x01', '\x08', '\x1b', '\x7f', '\x80', '\xff'};
  TextScreen screen;
  screen.locate(2, 1);
  print_item(screen, shown, ItemSeparator::Semicolon);
  EXPECT_EQ(row_of(screen, 2).substr(0, shown.size()), shown);
  EXPECT_EQ(cursor_of(screen), std::make_pair(2, int(shown.size()) + 1));
}

TEST(TextScreen, LocateAcceptsTheScreenAndRaises5Outside) {
  struct Case {
    int row;
    int column;
    int error;
  };
  // An error of 0 marks a position that is accepted. Row 25 is open to locate although line ends
  // do not reach it, while column 81 is refused although printing can reach it.
  const std::vector<Case> cases = {
      {1, 1, 0}, {25, 1, 0}, {24, 80, 0}, {25, 80, 0}, {0, 1, 5}, {26, 1, 5},
      {1, 0, 5}, {1, 81, 5}, {-1, 1, 5}, {1, -80, 5}, {32767, 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    TextScreen screen;
    // A known starting point away from the targets shows that a refused locate leaves the cursor
    // where it was, and does not set the row before it rejects the column.
    screen.locate(7, 7);
    EXPECT_EQ(raised_number([&] { screen.locate(c.row, c.column); }), c.error);
    EXPECT_EQ(cursor_of(screen), c.error ? std::make_pair(7, 7) : std::make_pair(c.row, c.column));
  }
}

TEST(TextScreen, RawLineEndGoesToTheNextRowWithoutScrolling) {
  struct Case {
    int from_row;
    int to_row;
  };
  // On rows 24 and 25 the cursor ends in row 24, column 1, as after an ordinary line end, but the
  // rows keep their places.
  for (const auto& c : std::vector<Case>{{10, 11}, {23, 24}, {24, 24}, {25, 24}}) {
    SCOPED_TRACE(c.from_row);
    TextScreen screen;
    fill_rows(screen);
    // Column 81 is the hard case: the pending position must be dropped, not turned into a wrap
    // followed by a second step down.
    place(screen, c.from_row, 81);
    screen.skip_to_next_row();
    EXPECT_EQ(cursor_of(screen), std::make_pair(c.to_row, 1));
    // Row 1 would hold 'B' after a scroll, so this one row is enough to rule it out.
    EXPECT_EQ(row_of(screen, 1), letters(1));
  }
}

}  // namespace
}  // namespace korvane
