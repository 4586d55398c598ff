// The terminal writer replayed on a small terminal emulator in every size.
#include "screen/screen_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/scratch_dir.hpp"
#include "terminal/pseudo_terminal.hpp"
#include "screen/terminal_emulator.hpp"
#include "terminal/terminal_glyphs.hpp"

namespace korvane {
namespace {

using testing::PseudoTerminal;
using testing::run_child;
using testing::TerminalEmulator;

// The writer's output goes to a real file; each take() returns one frame.
class FrameFile {
 public:
  // The writer writes through this same descriptor, so its file offset tells where the newest
  // frame ends. O_TRUNC starts the file empty, matching read_ at 0.
  FrameFile() : fd_(open((directory_ / "frames").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {}
  ~FrameFile() { close(fd_); }
  int fd() const { return fd_; }
  // Returns the bytes between read_ and the current offset, then moves read_ up. After frames of
  // 300 and 17 bytes the second call reads from 300 to 317. With nothing written since the last
  // call it returns an empty string.
  std::string take() {
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    std::string bytes(std::size_t(end - read_), '\0');
    // pread leaves the shared offset where it is; a plain read after a seek would move it, and the
    // writer's next frame could land over an old one.
    EXPECT_EQ(pread(fd_, bytes.data(), bytes.size(), read_), ssize_t(bytes.size()));
    read_ = end;
    return bytes;
  }

 private:
  // Declared before fd_ because members are built in this order and the open in the constructor
  // needs the directory to exist.
  testing::ScratchDir directory_;
  int fd_ = -1;
  off_t read_ = 0;
};

// Holds one screen, the writer that draws it and the emulator that receives the writer's bytes. A
// test edits screen_, calls flush() and compares the two ends.
class ScreenWriterTest : public ::testing::Test {
 protected:
  // Carries one frame from the screen through the writer and the file to the emulator, and returns
  // it so that a test can also judge its bytes. Calling writer_.flush directly would leave the
  // emulator a frame behind, since the writer sends differences.
  std::string flush() {
    writer_.flush(screen_);
    const std::string frame = frames_.take();
    terminal_.feed(frame);
    return frame;
  }
  // Compares glyphs, not bytes, so the mapping of terminal_glyph applies to the expected side. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  void expect_terminal_shows_screen(bool utf8 = false) {
    for (int row = 1; row <= TextScreen::kRows; ++row) {
      for (int column = 1; column <= TextScreen::kColumns; ++column) {
        ASSERT_EQ(terminal_.cells[row - 1][column - 1], terminal_glyph(screen_.cell(row, column), utf8))
            << "at " << row << "," << column;
      }
    }
    EXPECT_EQ(terminal_.row, screen_.cursor_row());
    // After a glyph in column 80 the screen's cursor is in column 81, while a terminal stays in
    // column 80 with its wrap pending.
    EXPECT_EQ(terminal_.column, std::min(screen_.cursor_column(), TextScreen::kColumns));
  }
  void draw_menu(const std::string& time) {
    screen_.clear();
    print_item(screen_, "     KORVANE MENU TITLE", ItemSeparator::StatementEnd);
    for (int row = 2; row <= 6; ++row) print_item(screen_, "", ItemSeparator::StatementEnd);
    print_item(screen_, "     F1   =  FIRST CHOICE", ItemSeparator::StatementEnd);
    print_item(screen_, "     ESC  =  QUIT", ItemSeparator::StatementEnd);
    draw_clock(time);
  }
  // Redraws the clock without a clear. The eight characters of the time fill columns 10 to 17 of
  // row 24, so a change of the last digit touches column 17 alone.
  void draw_clock(const std::string& time) {
    screen_.locate(24, 10);
    print_item(screen_, time, ItemSeparator::Semicolon);
    print_item(screen_, "", ItemSeparator::Comma);
    print_item(screen_, "", ItemSeparator::Comma);
    print_item(screen_, "01-05-2000", ItemSeparator::Semicolon);
  }

  FrameFile frames_;
  TextScreen screen_;
  TerminalEmulator terminal_;
  // Must stay after frames_, whose descriptor it takes when built. The false selects output
  // without UTF-8 glyphs.
  ScreenWriter writer_{frames_.fd(), false};
};

TEST_F(ScreenWriterTest, FirstFrameHidesTheCursorSetsColoursClearsAndDraws) {
  // Whatever the terminal showed before must go.
  terminal_.feed("\x1b[3;3Hjunk");
  draw_menu("10:59:58");
  const std::string frame = flush();
  // rfind with position 0 can match only at the start, so this tests a prefix. The colours come
  // before the clear because many terminals erase with the background colour in force.
  EXPECT_EQ(frame.rfind("\x1b[?25l\x1b[0;37;40m\x1b=\x1b[2J", 0), 0u) << frame;
  EXPECT_TRUE(terminal_.cursor_hidden);
  EXPECT_EQ(terminal_.attributes, "0;37;40");
  EXPECT_TRUE(terminal_.keypad_application);
  expect_terminal_shows_screen();
}

TEST_F(ScreenWriterTest, IdenticalFlushSendsNothing) {
  draw_menu("10:59:58");
  flush();
  EXPECT_EQ(flush(), "");
  draw_clock("10:59:58");  // redrawn the same
  EXPECT_EQ(flush(), "");
}

TEST_F(ScreenWriterTest, ClockRedrawSendsOnlyTheChangedDigit) {
  draw_menu("10:59:58");
  flush();
  draw_clock("10:59:59");
  const std::string frame = flush();
  // A move to the digit, the digit, a move back to the cursor: far less
  // than the 80 cells of the row.
  EXPECT_LE(frame.size(), 20u) << frame;
  expect_terminal_shows_screen();
}

TEST_F(ScreenWriterTest, NearbyChangesAreJoinedWithoutACursorMove) {
  draw_menu("10:59:59");
  flush();
  draw_clock("11:00:00");
  const std::string frame = flush();
  // From 10:59:59 to 11:00:00 columns 11, 13, 14, 16 and 17 change. The two colons between them
  // are sent again at one byte each, where a cursor move would cost 8. Counting the letter H works
  // because the clock's text has none.
  EXPECT_EQ(std::count(frame.begin(), frame.end(), 'H'), 2) << frame;  // to the digits, back to the cursor
  expect_terminal_shows_screen();
}

TEST_F(ScreenWriterTest, ClearedAndRedrawnScreenSendsTheDifferenceOnly) {
  draw_menu("10:59:58");
  flush();
  // draw_menu clears the screen first, yet the result differs from the last frame in one digit.
  // The writer has to compare the final cells, not react to the clear itself.
  draw_menu("10:59:59");
  const std::string frame = flush();
  EXPECT_EQ(frame.find("\x1b[2J"), std::string::npos) << frame;
  EXPECT_LE(frame.size(), 20u) << frame;
  expect_terminal_shows_screen();
}

TEST_F(ScreenWriterTest, ClearedScreenWithLittleOnItSendsATerminalClear) {
  // 24 rows of 80 letters make 1920 filled cells, so blanking them one by one after the clear
  // would cost far more than the 4 bytes of a terminal clear.
  for (int row = 1; row <= 24; ++row) print_item(screen_, std::string(80, char('a' + row % 26)), ItemSeparator::Semicolon);
  flush();
  screen_.clear();
  print_item(screen_, "hello", ItemSeparator::Semicolon);
  const std::string frame = flush();
  EXPECT_EQ(frame.rfind("\x1b[2J", 0), 0u) << frame;
  EXPECT_LT(frame.size(), 30u);
  expect_terminal_shows_screen();
}

TEST_F(ScreenWriterTest, ChangedCellsWithoutAClearNeverClearTheTerminal) {
  for (int row = 1; row <= 24; ++row) print_item(screen_, std::string(80, 'a'), ItemSeparator::Semicolon);
  flush();
  // The first loop leaves the cursor past the end of row 24. Without this move the blanks would
  // start there instead of covering the letters from the top.
  screen_.locate(1, 1);
  for (int row = 1; row <= 24; ++row) print_item(screen_, std::string(80, ' '), ItemSeparator::Semicolon);
  const std::string frame = flush();
  EXPECT_EQ(frame.find("\x1b[2J"), std::string::npos);
  expect_terminal_shows_screen();
}

TEST_F(ScreenWriterTest, EachBeepSoundsOnce) {
  draw_menu("10:59:58");
  flush();
  print_item(screen_, "\a\a", ItemSeparator::Semicolon);
  flush();
  EXPECT_EQ(terminal_.beeps, 2);
  // A beep is an event, not a cell: a flush with no new beep must not send the earlier two again.
  flush();
  EXPECT_EQ(terminal_.beeps, 2);
}

TEST_F(ScreenWriterTest, CursorInColumn81IsShownInColumn80) {
  screen_.locate(3, 1);
  print_item(screen_, std::string(80, 'w'), ItemSeparator::Semicolon);
  flush();
  EXPECT_EQ(screen_.cursor_column(), 81);
  EXPECT_EQ(terminal_.row, 3);
  EXPECT_EQ(terminal_.column, 80);
  expect_terminal_shows_screen();
}

TEST_F(ScreenWriterTest, LastCellOfTheScreenIsWrittenWithoutScrolling) {
  // Both writes end in column 80, where the terminal holds a pending wrap. The emulator fails if
  // another glyph follows that wrap on row 25, so the writer has to move the cursor first.
  screen_.locate(25, 79);
  print_item(screen_, "yz", ItemSeparator::Semicolon);
  screen_.locate(24, 80);
  print_item(screen_, "x", ItemSeparator::Semicolon);
  flush();
  expect_terminal_shows_screen();
}

TEST(ScreenWriter, BytesOutsideAsciiGoAsGlyphs) {
  struct Case {
    bool utf8;
    const char* shown;
  };
  // In code page 437 these three bytes are the smiling face, e with acute and the full block.
  // Without UTF-8 a question mark stands for each, so the cell count stays the same.
  for (const auto& c : {Case{true, "☺é█"}, Case{false, "???"}}) {
    FrameFile frames;
    ScreenWriter writer(frames.fd(), c.utf8);
    TextScreen screen;
    print_item(screen, "\x01\x82\xdb", ItemSeparator::Semicolon);
    writer.flush(screen);
    const std::string frame = frames.take();
    EXPECT_NE(frame.find(c.shown), std::string::npos) << frame;
    TerminalEmulator terminal;
    terminal.feed(frame);  // fails on any raw control byte
  }
}

// What a terminal of `size` should show of `screen`, row by row as glyphs,
// with `status` over the last row in view, and where its cursor should
// stand. Written from the rules of the views, not from the writer.
struct ExpectedView {
  // One string a row, glyphs joined. With UTF-8 a row of 80 cells can be longer than 80 bytes, so
  // a byte index is not a column.
  std::vector<std::string> rows;
  int cursor_row;
  int cursor_column;
};

// Builds the view in two ways: below 80 x 24 a notice and perhaps the status, otherwise the
// screen's top rows with the status laid over the last one shown.
ExpectedView expected_view(const TextScreen& screen, TerminalSize size, const std::string& status, bool utf8) {
  ExpectedView view{std::vector<std::string>(std::size_t(size.rows), std::string(std::size_t(size.columns), ' ')),
                    1, 1};
  const auto put = [&](int row, const std::string& text) {
    // Overwrites the start of a blank row and keeps its width. With 60 columns, a text of 100
    // characters is cut to 60 and one of 47 leaves 13 blanks. It counts bytes as cells, so the
    // text must be ASCII.
    view.rows[std::size_t(row - 1)].replace(0, std::min(text.size(), std::size_t(size.columns)), text.substr(0, std::size_t(size.columns)));
  };
  if (size.columns < 80 || size.rows < 24) {
    const std::string notice = size_notice(size);
    put(1, notice);
    // On a terminal of one row the notice has the only row and the status is dropped.
    if (size.rows >= 2 && !status.empty()) put(2, status);
    // The cursor follows the notice but stays in view: 47 characters in 79 columns put it in
    // column 48, while 10 characters in 10 columns keep it in column 10.
    view.cursor_column = std::min(int(notice.size()) + 1, size.columns);
    return view;
  }
  // A terminal of 24 rows loses row 25 of the screen; one of 40 rows shows 25 and leaves rows 26
  // to 40 blank.
  const int shown = std::min(size.rows, 25);
  for (int row = 1; row <= shown; ++row) {
    std::string glyphs;
    for (int column = 1; column <= 80; ++column) glyphs += terminal_glyph(screen.cell(row, column), utf8);
    view.rows[std::size_t(row - 1)] = glyphs + std::string(std::size_t(size.columns - 80), ' ');
  }
  // Replaces the whole string instead of part of it, because the row under the status may hold
  // glyphs of several bytes. The status is padded or cut to 80 columns even on a wider terminal.
  if (!status.empty()) view.rows[std::size_t(shown - 1)] = (status + std::string(80, ' ')).substr(0, 80) + std::string(std::size_t(size.columns - 80), ' ');
  // With 24 rows in view, a cursor on row 25 of the screen is shown on row 24.
  view.cursor_row = std::min(screen.cursor_row(), shown);
  view.cursor_column = std::min(screen.cursor_column(), 80);
  return view;
}

void expect_terminal_shows(const TerminalEmulator& terminal, const ExpectedView& view, const std::string& where) {
  // Checked first, since the loop below indexes view.rows by the terminal's row count.
  ASSERT_EQ(terminal.rows, int(view.rows.size())) << where;
  for (int row = 1; row <= terminal.rows; ++row) ASSERT_EQ(terminal.row_text(row), view.rows[std::size_t(row - 1)]) << where << " row " << row;
  ASSERT_EQ(terminal.row, view.cursor_row) << where;
  ASSERT_EQ(terminal.column, view.cursor_column) << where;
}

TEST(ScreenWriter, TheSizeNoticeTakesShorterWordsBeforeItLosesTheSizes) {
  // The widths sit on both sides of the points where the wording changes. The longest form takes
  // 47 characters here, so it fits at 47 and gives way at 46 to one of 38. That form fits at 40
  // but not at 37. At 4 columns not even the 5 characters of the last form fit, and the notice is
  // empty.
  const std::pair<TerminalSize, std::string> cases[] = {
      {{79, 25}, "KORVANE needs 80 x 24; this terminal is 79 x 25"},
      {{80, 23}, "KORVANE needs 80 x 24; this terminal is 80 x 23"},
      {{47, 10}, "KORVANE needs 80 x 24; this terminal is 47 x 10"},
      {{46, 10}, "KORVANE needs 80 x 24; this is 46 x 10"},
      {{40, 10}, "KORVANE needs 80 x 24; this is 40 x 10"},
      {{37, 10}, "needs 80 x 24; is 37 x 10"},
      {{24, 10}, "needs 80x24; is 24x10"},
      {{20, 3}, "needs 80x24; is 20x3"},
      {{19, 3}, "need 80x24"},
      {{10, 3}, "need 80x24"},
      {{9, 3}, "80x24"},
      {{5, 2}, "80x24"},
      {{4, 2}, ""},
      {{80, 7}, "KORVANE needs 80 x 24; this terminal is 80 x 7"},
  };
  for (const auto& [size, notice] : cases) {
    EXPECT_EQ(size_notice(size), notice) << size.columns << " x " << size.rows;
    EXPECT_LE(notice.size(), std::size_t(size.columns));
  }
}

TEST(ScreenWriter, ShowsTheViewItsSizeAllows) {
  struct Case {
    TerminalSize size;
    std::vector<std::pair<int, std::string>> rows;  // every row not listed is blank
  };
  const std::string top = "TOP";
  const Case cases[] = {
      {{80, 25}, {{1, top}, {24, "ROW 24"}, {25, "ROW 25"}}},
      {{120, 40}, {{1, top}, {24, "ROW 24"}, {25, "ROW 25"}}},
      {{80, 24}, {{1, top}, {24, "ROW 24"}}},
      {{100, 24}, {{1, top}, {24, "ROW 24"}}},
      {{79, 25}, {{1, "KORVANE needs 80 x 24; this terminal is 79 x 25"}}},
      {{80, 23}, {{1, "KORVANE needs 80 x 24; this terminal is 80 x 23"}}},
      {{200, 10}, {{1, "KORVANE needs 80 x 24; this terminal is 200 x 10"}}},
      {{20, 3}, {{1, "needs 80x24; is 20x3"}}},
      {{10, 3}, {{1, "need 80x24"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.columns) + " x " + std::to_string(c.size.rows));
    FrameFile frames;
    ScreenWriter writer(frames.fd(), false, c.size);
    TextScreen screen;
    print_item(screen, top, ItemSeparator::Semicolon);
    screen.locate(24, 1);
    print_item(screen, "ROW 24", ItemSeparator::Semicolon);
    screen.locate(25, 1);
    print_item(screen, "ROW 25", ItemSeparator::Semicolon);
    writer.flush(screen);
    // The emulator starts filled with # signs, so a row outside the view passes as blank only if
    // the frame really erased it.
    TerminalEmulator terminal(c.size.columns, c.size.rows);
    terminal.feed(frames.take());
    for (int row = 1; row <= c.size.rows; ++row) {
      std::string expected;
      for (const auto& [listed, text] : c.rows)
        if (listed == row) expected = text;
      expected.resize(std::size_t(c.size.columns), ' ');
      EXPECT_EQ(terminal.row_text(row), expected) << "row " << row;
    }
  }
}

TEST_F(ScreenWriterTest, StatusLineStandsOverTheLastRowInViewAndLeavesTheScreenAlone) {
  struct Case {
    TerminalSize size;
    int status_row;
  };
  // At 60 x 15 the notice takes row 1, which puts the status on row 2; in the other sizes it
  // covers the last screen row shown.
  for (const auto& c : {Case{{80, 25}, 25}, Case{{120, 30}, 25}, Case{{80, 24}, 24}, Case{{60, 15}, 2}}) {
    SCOPED_TRACE(c.status_row);
    FrameFile frames;
    ScreenWriter writer(frames.fd(), false, c.size);
    TerminalEmulator terminal(c.size.columns, c.size.rows);
    draw_menu("10:59:58");
    screen_.locate(25, 1);
    print_item(screen_, "ROW 25", ItemSeparator::Semicolon);
    // Puts the cursor back on row 24 after the text on row 25, so its row is in view at 80 x 24
    // too.
    screen_.locate(24, 53);
    // 10 characters and 90 more make 100, longer than the 80 columns the status may take, so the
    // cut is tested as well.
    const std::string status = " 42% read " + std::string(90, 's');
    writer.flush(screen_, status);
    terminal.feed(frames.take());
    expect_terminal_shows(terminal, expected_view(screen_, c.size, status, false), "with the line");
    EXPECT_EQ(terminal.row_text(c.status_row).substr(0, 10), status.substr(0, 10));
    EXPECT_EQ(screen_.row_text(25), "ROW 25" + std::string(74, ' '));
    // Flushing without a status has to bring back the row it covered, from the screen's own cells.
    writer.flush(screen_);
    terminal.feed(frames.take());
    expect_terminal_shows(terminal, expected_view(screen_, c.size, "", false), "without it");
  }
}

TEST(ScreenWriter, BytesPassedThroughStayAndComeBackAfterEveryResize) {
  FrameFile frames;
  ScreenWriter writer(frames.fd(), false);
  TerminalEmulator terminal;
  // The passed bytes hold CR and LF, which the emulator otherwise reports as failures.
  terminal.line_controls = true;
  TextScreen screen;
  print_item(screen, "HINT", ItemSeparator::StatementEnd);
  screen.locate(24, 1);
  print_item(screen, "name", ItemSeparator::Semicolon);
  writer.flush(screen, "a status line");
  writer.flush(screen);
  terminal.feed(frames.take());
  // The cursor is on row 24. The first line feed takes it to row 25, where REPORT is written, and
  // the next one scrolls REPORT to row 24. The second call scrolls once more, so REPORT ends on
  // row 23, row 24 is blank and PROMPT stands on row 25.
  writer.pass_through("\r\nREPORT\r\n");
  writer.pass_through("\r\nPROMPT");
  terminal.feed(frames.take());
  const auto picture = terminal.cells;
  EXPECT_EQ(terminal.row_text(23), "REPORT" + std::string(74, ' '));
  EXPECT_EQ(terminal.row_text(25), "PROMPT" + std::string(74, ' '));

  writer.flush(screen, "a status line");
  EXPECT_EQ(frames.take(), "") << "nothing is drawn over what was passed";

  writer.resize({60, 15});
  // Fills the emulator with # signs, so the rows checked below can come only from what the writer
  // kept of the passed bytes.
  terminal.resize(60, 15);
  writer.flush(screen);
  terminal.feed(frames.take());
  // The notice has 47 characters, and 13 blanks fill the 60 columns. The passed text follows from
  // row 2 with its blank line kept.
  EXPECT_EQ(terminal.row_text(1), size_notice({60, 15}) + std::string(13, ' '));
  EXPECT_EQ(terminal.row_text(2), "REPORT" + std::string(54, ' '));
  EXPECT_EQ(terminal.row_text(3), std::string(60, ' '));
  EXPECT_EQ(terminal.row_text(4), "PROMPT" + std::string(54, ' '));

  writer.resize({80, 25});
  terminal.resize(80, 25);
  writer.flush(screen);
  terminal.feed(frames.take());
  EXPECT_EQ(terminal.cells, picture);
}

TEST(ScreenWriter, FinishLeavesNoNoticeBehind) {
  struct Case {
    TerminalSize size;
    bool passed;
    const char* first_row;
  };
  // A notice with nothing passed through is wiped by finish(); once output has been passed, it
  // stays above that output. At 80 x 25 there is no notice and the screen's text remains.
  for (const auto& c : {Case{{60, 15}, false, ""}, Case{{60, 15}, true, "KORVANE needs 80 x 24; this terminal is 60 x 15"},
                        Case{{80, 25}, false, "HELLO"}}) {
    SCOPED_TRACE(c.first_row);
    FrameFile frames;
    ScreenWriter writer(frames.fd(), false, c.size);
    TerminalEmulator terminal(c.size.columns, c.size.rows);
    terminal.line_controls = true;
    TextScreen screen;
    print_item(screen, "HELLO", ItemSeparator::Semicolon);
    writer.flush(screen);
    if (c.passed) writer.pass_through("\r\nREPORT");
    writer.finish(screen);
    terminal.feed(frames.take());
    std::string first_row = c.first_row;
    first_row.resize(std::size_t(c.size.columns), ' ');
    EXPECT_EQ(terminal.row_text(1), first_row);
    if (!c.passed) {
      // For the empty string the first character is the terminating zero, which selects column 1.
      // After the five letters of HELLO the cursor is in column 6.
      EXPECT_EQ(std::make_pair(terminal.row, terminal.column), std::make_pair(1, c.first_row[0] ? 6 : 1));
    }
  }
}

// Random edits of every kind, random resizes and status lines, each frame
// replayed: the terminal must show its view of the screen after every flush.
TEST(ScreenWriter, EveryFrameBringsTheTerminalToItsViewOfTheScreen) {
  const TerminalSize sizes[] = {{80, 25}, {120, 40}, {80, 24}, {100, 24}, {79, 25}, {80, 23}, {60, 15}, {30, 2}, {1, 1}};
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf8" : "ascii");
    FrameFile frames;
    ScreenWriter writer(frames.fd(), utf8);
    TextScreen screen;
    TerminalEmulator terminal;
    // Fixed seeds repeat the same edits with the same standard library, so a failing round can be
    // run again.
    std::mt19937 random(utf8 ? 7 : 11);
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // The default has to agree with the sizes the writer and the emulator start with, as the first
    // resize may come many rounds later.
    TerminalSize size;
    for (int round = 0; round < 600; ++round) {
      const int edits = pick(0, 4);
      for (int edit = 0; edit < edits; ++edit) {
        switch (pick(0, 9)) {
          case 0:
            screen.clear();
            break;
          case 1:
            screen.locate(24, pick(1, 80));
            print_item(screen, "", ItemSeparator::StatementEnd);  // scrolls
            break;
          default: {
            screen.locate(pick(1, 25), pick(1, 80));
            std::string text(std::size_t(pick(0, 90)), ' ');
            // About a quarter of the bytes are arbitrary, control codes included. The rest come
            // from five letters, so new text often equals what a cell already holds and frames mix
            // changed and unchanged cells.
            for (auto& byte : text) byte = char(pick(0, 3) == 0 ? pick(0, 255) : pick('a', 'e'));
            print_item(screen, text, ItemSeparator(pick(0, 2)));
          }
        }
      }
      if (pick(0, 7) == 0) {
        size = sizes[pick(0, int(std::size(sizes)) - 1)];
        // Writer and emulator must change size together and before the flush; otherwise the frame
        // would be laid out for a different terminal than the one that receives it.
        writer.resize(size);
        terminal.resize(size.columns, size.rows);
      }
      const std::string status = pick(0, 2) == 0 ? std::string(std::size_t(pick(1, 90)), char(pick('p', 't'))) : "";
      writer.flush(screen, status);
      terminal.feed(frames.take());
      expect_terminal_shows(terminal, expected_view(screen, size, status, utf8), "round " + std::to_string(round));
      // Both counts run from the start of the loop, so a beep lost or repeated in one round shows
      // up at once.
      ASSERT_EQ(terminal.beeps, int(screen.beep_count())) << round;
    }
  }
}

// A terminal shared with a program that made it non-blocking, and full: a
// frame waits for room and arrives whole instead of being cut short while
// the writer counts it as shown.
TEST(ScreenWriter, AFrameForAFullNonBlockingTerminalWaitsAndArrivesWhole) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Only the writing end is non-blocking. The reading end still blocks, so the reader can wait for
  // bytes without polling.
  ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, 'f');
  std::size_t waiting = 0;
  // Fills the pipe until a write is refused and counts the accepted bytes, partial writes too, so
  // that the frame can be found behind them.
  for (ssize_t wrote; (wrote = write(pipe_fds[1], filler.data(), filler.size())) > 0;) waiting += std::size_t(wrote);
  ASSERT_EQ(errno, EAGAIN);
  std::string received;
  std::thread reader([&] {
    // The delay gives flush() time to meet the full pipe before any room is made.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char chunk[4096];
    for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) received.append(chunk, std::size_t(got));
  });
  ScreenWriter writer(pipe_fds[1], false);
  TextScreen screen;
  for (int row = 1; row <= 24; ++row) {
    screen.locate(row, 1);
    print_item(screen, std::string(79, char('a' + row)), ItemSeparator::Semicolon);
  }
  writer.flush(screen);
  // Must come before the join: the reader's loop ends only when the writing end is closed, so the
  // join would otherwise wait for ever.
  close(pipe_fds[1]);
  reader.join();
  close(pipe_fds[0]);
  // Also guards the substr below, which throws if fewer than `waiting` bytes arrived.
  ASSERT_EQ(received.substr(0, waiting), std::string(waiting, 'f'));
  TerminalEmulator terminal;
  terminal.feed(received.substr(waiting));
  expect_terminal_shows(terminal, expected_view(screen, {}, "", false), "the frame after the wait");
}

}  // namespace
}  // namespace korvane
