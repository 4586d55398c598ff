// The terminal writer replayed on a small terminal emulator, the writes to
// the terminal, and raw mode on a pseudo-terminal.
#include "services/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/scratch_dir.hpp"
#include "services/pseudo_terminal.hpp"
#include "services/terminal_glyphs.hpp"

namespace korvane {
namespace {

using testing::PseudoTerminal;
using testing::run_child;

// What a terminal shows after the writer's frames: cells of UTF-8 glyphs,
// the cursor with the pending wrap after the last column, the beeps. It
// knows only the sequences the writer may send and fails on anything else.
class TerminalEmulator {
 public:
  // The size is the emulator's own and equals that of the screen model, whose row and column
  // numbers are used for both when they are compared.
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  TerminalEmulator() { erase(); }

  // Takes the bytes apart from the front: an escape sequence, a bell, a stray control byte or one
  // glyph at a time. Cells, cursor and pending wrap carry over between calls, but half a sequence
  // or half a glyph does not, so a call needs whole frames. Each branch removes at least one byte,
  // so the loop ends even on bad input.
  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto byte = static_cast<unsigned char>(bytes.front());
      if (byte == 0x1b) {
        bytes.remove_prefix(escape(bytes));
      } else if (byte == 0x07) {
        ++beeps;
        bytes.remove_prefix(1);
      } else if (byte < 0x20 || byte == 0x7f) {
        // Line feeds and carriage returns fail here too: the writer has to place the cursor with
        // escape sequences, not with control bytes.
        ADD_FAILURE() << "control byte " << int(byte) << " reached the terminal";
        bytes.remove_prefix(1);
      } else {
        // The first byte of a UTF-8 glyph tells its length: below 0x80 one byte, from 0xE0 three,
        // from 0xF0 four, otherwise two. "é" starts with 0xC3 and takes two, "█" starts with 0xE2
        // and takes three.
        const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        print(std::string(bytes.substr(0, length)));
        // A glyph cut off at the end has fewer bytes than its first one promises, and removing
        // more than are left would be undefined.
        bytes.remove_prefix(std::min(length, bytes.size()));
      }
    }
  }

  // Indexes start at 0 here, while row and column below start at 1 as in the cursor sequence,
  // hence the - 1 at each access.
  std::array<std::array<std::string, kColumns>, kRows> cells;
  int row = 1;
  int column = 1;
  bool cursor_hidden = false;
  bool keypad_application = false;
  // Kept as the text of the last colour sequence, such as "0;37;40"; the cells themselves carry no
  // colour.
  std::string attributes;
  int beeps = 0;

 private:
  // Blanks the cells but leaves the cursor and the pending wrap as they are, so text after a clear
  // needs a move of its own.
  void erase() {
    for (auto& line : cells) line.fill(" ");
  }

  void print(const std::string& glyph) {
    // The wrap is carried out by the next glyph, not by the one that filled column 80. The last
    // cell of row 25 can therefore be written without harm, while one more glyph straight after it
    // would scroll a real terminal and fails here.
    if (pending_wrap_) {
      pending_wrap_ = false;
      column = 1;
      if (row < kRows) ++row;
      else ADD_FAILURE() << "the writer made the terminal scroll";
    }
    cells[row - 1][column - 1] = glyph;
    // The cursor stays in column 80 and only the flag changes, so column does not reach 81.
    // Comparisons with the model have to cap its column at 80 for this reason.
    if (column == kColumns) pending_wrap_ = true;
    else ++column;
  }

  // Expects the escape byte at the front and returns how many bytes the sequence takes, that byte
  // included, so that feed() can drop them.
  std::size_t escape(std::string_view bytes) {
    // These two sequences have no bracket and no parameters: '=' switches the keypad to
    // application mode, '>' back to normal.
    if (bytes.size() >= 2 && (bytes[1] == '=' || bytes[1] == '>')) {
      keypad_application = bytes[1] == '=';
      return 2;
    }
    // The search starts behind the bracket and stops at the first final letter the emulator knows.
    // In "\x1b[24;53H" that is the 'H' at index 7, which leaves "24;53" as parameters and makes 8
    // bytes in all.
    const auto end = bytes.find_first_of("HJhlm", 2);
    if (bytes.size() < 3 || bytes[1] != '[' || end == std::string_view::npos) {
      ADD_FAILURE() << "unknown escape sequence";
      // Where an unknown sequence ends cannot be told, so the rest of the frame is given up.
      return bytes.size();
    }
    const std::string parameters(bytes.substr(2, end - 2));
    switch (bytes[end]) {
      case 'H': {
        // Both numbers must be there: for a bare 'H' the text is empty and std::stoi throws.
        const auto semicolon = parameters.find(';');
        row = std::stoi(parameters.substr(0, semicolon));
        column = std::stoi(parameters.substr(semicolon + 1));
        // A move cancels the pending wrap. Without this, the first glyph after it would go to the
        // start of the row below instead of the place just set.
        pending_wrap_ = false;
        break;
      }
      case 'J':
        // Other forms clear only part of the screen and would leave the cells here wrong, so they
        // fail the test.
        EXPECT_EQ(parameters, "2");
        erase();
        break;
      case 'l':
      case 'h':
        EXPECT_EQ(parameters, "?25");
        cursor_hidden = bytes[end] == 'l';
        break;
      case 'm':
        attributes = parameters;
        break;
    }
    return end + 1;
  }

  bool pending_wrap_ = false;
};

// The writer's output goes to a real file; each take() returns one frame.
class FrameFile {
 public:
  // directory_ is declared before fd_, so the directory exists when the file is opened, and it is
  // removed only after the destructor has closed the file.
  FrameFile() : fd_(open((directory_ / "frames").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {}
  ~FrameFile() { close(fd_); }
  int fd() const { return fd_; }
  std::string take() {
    // The writer's own writes move the file offset, so the current offset is the end of what it
    // has sent.
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    std::string bytes(std::size_t(end - read_), '\0');
    // pread leaves that offset alone, so the next frame is appended behind this one. After a frame
    // of 30 bytes and one of 12, the second call reads 12 bytes from position 30. If nothing was
    // sent, the result is empty.
    EXPECT_EQ(pread(fd_, bytes.data(), bytes.size(), read_), ssize_t(bytes.size()));
    read_ = end;
    return bytes;
  }

 private:
  testing::ScratchDir directory_;
  int fd_ = -1;
  off_t read_ = 0;
};

class ScreenWriterTest : public ::testing::Test {
 protected:
  // Passes the frame on to the emulator before returning it. A frame holds just the differences,
  // so the emulator must see each one in order to stay level with the writer's idea of the
  // terminal.
  std::string flush() {
    writer_.flush(screen_);
    const std::string frame = frames_.take();
    terminal_.feed(frame);
    return frame;
  }
  // The flag must match the one the writer was made with, which is false for writer_.
  void expect_terminal_shows_screen(bool utf8 = false) {
    for (int row = 1; row <= TextScreen::kRows; ++row) {
      for (int column = 1; column <= TextScreen::kColumns; ++column) {
        // ASSERT leaves this helper at the first wrong cell, which spares up to 2000 failures for
        // one shifted frame. The calling test still goes on.
        ASSERT_EQ(terminal_.cells[row - 1][column - 1], terminal_glyph(screen_.cell(row, column), utf8))
            << "at " << row << "," << column;
      }
    }
    EXPECT_EQ(terminal_.row, screen_.cursor_row());
    EXPECT_EQ(terminal_.column, std::min(screen_.cursor_column(), TextScreen::kColumns));
  }
  // Clears first, so that a redraw with the same text still raises the screen's clear count. The
  // title ends on row 2, five empty lines lead to row 7, and the two choices stand on rows 7 and
  // 8.
  void draw_menu(const std::string& time) {
    screen_.clear();
    print_item(screen_, "     KORVANE MENU TITLE", ItemSeparator::StatementEnd);
    for (int row = 2; row <= 6; ++row) print_item(screen_, "", ItemSeparator::StatementEnd);
    print_item(screen_, "     F1   =  FIRST CHOICE", ItemSeparator::StatementEnd);
    print_item(screen_, "     ESC  =  QUIT", ItemSeparator::StatementEnd);
    draw_clock(time);
  }
  // Changes columns 10 to 52 of row 24 and leaves the cursor in column 53, so two draws with the
  // same time end in the same state.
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
  // Declared after frames_, since it needs the open descriptor when it is built.
  ScreenWriter writer_{frames_.fd(), false};
};

TEST_F(ScreenWriterTest, FirstFrameHidesTheCursorSetsColoursClearsAndDraws) {
  // Whatever the terminal showed before must go.
  terminal_.feed("\x1b[3;3Hjunk");
  draw_menu("10:59:58");
  const std::string frame = flush();
  // rfind with position 0 tests for a prefix. The colours come before the clear because many
  // terminals fill cleared cells with the background colour then in force.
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
  // The cells are written again and the cursor travels, but the final state is the same. The frame
  // depends on that state, not on the calls that led to it.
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
  // The changed digits stand in columns 11, 13, 14, 16 and 17. The unchanged colons in 12 and 15
  // are sent again, since one byte is shorter than a cursor move. No 'H' is among the changed
  // cells, so the count is of moves alone.
  EXPECT_EQ(std::count(frame.begin(), frame.end(), 'H'), 2) << frame;  // to the digits, back to the cursor
  expect_terminal_shows_screen();
}

TEST_F(ScreenWriterTest, ClearedAndRedrawnScreenSendsTheDifferenceOnly) {
  draw_menu("10:59:58");
  flush();
  draw_menu("10:59:59");
  const std::string frame = flush();
  // The screen was cleared in between, yet a terminal clear would mean sending the whole menu
  // again. The writer has to weigh the cost, not just follow the clear count.
  EXPECT_EQ(frame.find("\x1b[2J"), std::string::npos) << frame;
  EXPECT_LE(frame.size(), 20u) << frame;
  expect_terminal_shows_screen();
}

TEST_F(ScreenWriterTest, ClearedScreenWithLittleOnItSendsATerminalClear) {
  // From column 81 the fit rule takes each new row of 80 bytes to the next line, so the loop fills
  // rows 1 to 24 and does not scroll.
  for (int row = 1; row <= 24; ++row) print_item(screen_, std::string(80, char('a' + row % 26)), ItemSeparator::Semicolon);
  flush();
  screen_.clear();
  print_item(screen_, "hello", ItemSeparator::Semicolon);
  const std::string frame = flush();
  EXPECT_EQ(frame.rfind("\x1b[2J", 0), 0u) << frame;
  // Clear and "hello" need 9 bytes plus a few for cursor moves; blanking the old text cell by cell
  // would take more than 1900.
  EXPECT_LT(frame.size(), 30u);
  expect_terminal_shows_screen();
}

TEST_F(ScreenWriterTest, ChangedCellsWithoutAClearNeverClearTheTerminal) {
  for (int row = 1; row <= 24; ++row) print_item(screen_, std::string(80, 'a'), ItemSeparator::Semicolon);
  flush();
  screen_.locate(1, 1);
  // The result is as blank as after a clear, but it was printed, so the clear count stands still.
  // That is what separates this case from the one before.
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
  // The screen's beep count keeps its total of 2. The writer must remember how many it has
  // sounded, or this flush would sound them again.
  flush();
  EXPECT_EQ(terminal_.beeps, 2);
}

TEST_F(ScreenWriterTest, CursorInColumn81IsShownInColumn80) {
  screen_.locate(3, 1);
  print_item(screen_, std::string(80, 'w'), ItemSeparator::Semicolon);
  flush();
  EXPECT_EQ(screen_.cursor_column(), 81);
  EXPECT_EQ(terminal_.row, 3);
  // The model's column 81 has no counterpart on a terminal, whose cursor rests on the last column.
  EXPECT_EQ(terminal_.column, 80);
  expect_terminal_shows_screen();
}

TEST_F(ScreenWriterTest, LastCellOfTheScreenIsWrittenWithoutScrolling) {
  // "yz" fills columns 79 and 80 of row 25. The second item then leaves the cursor on row 24, so
  // the frame has to move away after the last cell, and the emulator fails if a glyph follows
  // there directly.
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
  for (const auto& c : {Case{true, "☺é█"}, Case{false, "???"}}) {
    FrameFile frames;
    ScreenWriter writer(frames.fd(), c.utf8);
    TextScreen screen;
    // Three bytes fill three cells. With UTF-8 they go out as 3 + 2 + 3 = 8 bytes, side by side
    // with no move between them; without it each becomes a '?'.
    print_item(screen, "\x01\x82\xdb", ItemSeparator::Semicolon);
    writer.flush(screen);
    const std::string frame = frames.take();
    EXPECT_NE(frame.find(c.shown), std::string::npos) << frame;
    TerminalEmulator terminal;
    terminal.feed(frame);  // fails on any raw control byte
  }
}

// Random edits of every kind, each frame replayed: the terminal must show
// the model after every flush.
TEST(ScreenWriter, EveryFrameBringsTheTerminalToTheScreen) {
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf8" : "ascii");
    FrameFile frames;
    ScreenWriter writer(frames.fd(), utf8);
    TextScreen screen;
    TerminalEmulator terminal;
    // Fixed seeds make a failing round come back on the next run with the same library, and the
    // two modes get different edits.
    std::mt19937 random(utf8 ? 7 : 11);
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 300; ++round) {
      const int edits = pick(1, 4);
      for (int edit = 0; edit < edits; ++edit) {
        // One edit in ten clears, one scrolls, and the other eight print text at a random place.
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
            // Lengths run from 0 to 90, so empty items and items longer than a row both occur.
            std::string text(std::size_t(pick(0, 90)), ' ');
            // About a quarter of the bytes can be anything, which brings in tabs, form feeds,
            // cursor codes and bells. The rest come from five letters, so a new cell often equals
            // the old one and leaves gaps between changes.
            for (auto& byte : text) byte = char(pick(0, 3) == 0 ? pick(0, 255) : pick('a', 'e'));
            print_item(screen, text, ItemSeparator(pick(0, 2)));
          }
        }
      }
      writer.flush(screen);
      terminal.feed(frames.take());
      for (int row = 1; row <= TextScreen::kRows; ++row) {
        for (int column = 1; column <= TextScreen::kColumns; ++column) {
          ASSERT_EQ(terminal.cells[row - 1][column - 1], terminal_glyph(screen.cell(row, column), utf8))
              << "round " << round << " at " << row << "," << column;
        }
      }
      ASSERT_EQ(terminal.row, screen.cursor_row()) << round;
      ASSERT_EQ(terminal.column, std::min(screen.cursor_column(), TextScreen::kColumns)) << round;
      // One emulator sees the frames of the whole run, so its total must keep up with the screen's
      // total.
      ASSERT_EQ(terminal.beeps, int(screen.beep_count())) << round;
    }
  }
}

TEST(TerminalWrites, LongWriteArrivesWholeThroughAPipe) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A megabyte is more than a pipe usually holds, so the writing has to wait for the reader and
  // carry on after partial writes.
  std::string sent(1 << 20, '\0');
  // The pattern repeats after 251 bytes, which does not divide 4096, so a lost or doubled block
  // would shift the bytes and be seen.
  for (std::size_t at = 0; at < sent.size(); ++at) sent[at] = char(at * 7 % 251);
  std::string received;
  // The reader must run before the write starts. Without it the pipe fills up and the write waits
  // for ever.
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) received.append(chunk, std::size_t(got));
  });
  write_fully(pipe_fds[1], sent);
  // Closing the writing end gives the reader its end of data. It has to come before join(), which
  // would otherwise wait on a read that does not return.
  close(pipe_fds[1]);
  reader.join();
  close(pipe_fds[0]);
  // EXPECT_TRUE keeps a failure from printing both megabyte strings.
  EXPECT_TRUE(received == sent);
}

TEST(TerminalWrites, RefusedWriteIsDropped) {
  // By default SIGPIPE would end the test process; ignored, it leaves the write to fail with
  // EPIPE.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  errno = 0;
  write_fully(pipe_fds[1], "nobody reads this");
  EXPECT_EQ(errno, EPIPE);
  close(pipe_fds[1]);
  const int full = open("/dev/full", O_WRONLY);
  // Where the device cannot be opened, this half of the test is left out.
  if (full >= 0) {
    write_fully(full, "no room");
    EXPECT_EQ(errno, ENOSPC);
    close(full);
  }
  signal(SIGPIPE, previous);
}

TEST(RawMode, TakesTheTerminalRawAndGivesItBackExactly) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The check runs in a child process, whose results the parent sees only through the exit status
  // and the pipe.
  const int status = run_child(terminal.slave(), terminal.slave(), [&] {
    enter_raw_mode(true, true);
    termios raw{};
    tcgetattr(STDIN_FILENO, &raw);
    const bool is_raw = (raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 &&
                        (raw.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR)) == 0 && (raw.c_oflag & OPOST) == 0 &&
                        raw.c_cc[VMIN] == 0 && raw.c_cc[VTIME] == 0;
    const char answer = is_raw ? 'r' : 'n';
    if (write(report[1], &answer, 1) != 1) _exit(2);
    leave_raw_mode();
    leave_raw_mode();  // the second call must change nothing
  });
  // The parent drops its own writing end first. If the child ends without an answer, the read
  // below then returns 0 instead of waiting.
  close(report[1]);
  char answer = 0;
  EXPECT_EQ(read(report[0], &answer, 1), 1);
  close(report[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(answer, 'r');
  EXPECT_TRUE(terminal.settings_as_found());
  // The sequences show the cursor, reset the colours and put the keypad back to normal. They
  // appear once, which proves that the second call wrote nothing.
  EXPECT_EQ(terminal.output(), "\x1b[?25h\x1b[0m\x1b>");
}

TEST(RawMode, EndingSignalGivesTheTerminalBackThenEndsTheProcess) {
  for (const int ending : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(ending));
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    const int status = run_child(terminal.slave(), terminal.slave(), [&] {
      enter_raw_mode(true, true);
      // The signal must first restore the terminal and then still end the process as that signal,
      // so the parent sees a death by signal and not an ordinary exit.
      raise(ending);
      _exit(3);  // not reached: the signal ends the process
    });
    EXPECT_TRUE(WIFSIGNALED(status));
    // WTERMSIG has a meaning only for a process ended by a signal; otherwise 0 stands in and the
    // comparison fails cleanly.
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, ending);
    EXPECT_TRUE(terminal.settings_as_found());
    EXPECT_EQ(terminal.output(), "\x1b[?25h\x1b[0m\x1b>");
  }
}

TEST(RawMode, InputTerminalAloneIsGivenBackWithoutWritingToTheOutput) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  const int status = run_child(terminal.slave(), terminal.slave(), [] {
    const int null = open("/dev/null", O_WRONLY);
    // Standard output now leads to /dev/null while input stays on the terminal, and the second
    // argument is false to match.
    dup2(null, STDOUT_FILENO);
    enter_raw_mode(true, false);
    leave_raw_mode();
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(terminal.settings_as_found());
  EXPECT_EQ(terminal.output(), "");
}

}  // namespace
}  // namespace korvane
