// The terminal: raw mode and its exact return, the writes to it, its size
// and resizes, the one wait, and the writer that draws the text screen on
// it. The only code that talks to the tty; the screen model and the print
// rules know nothing of it.
//
// The screen stays 25 x 80 whatever the terminal's size; only its view
// adapts. A terminal of 80 columns and 25 rows or more shows the whole
// screen at its top left, the rest blank. One of 24 rows (and 80 columns or
// more) shows rows 1 to 24: row 25 is blank on every screen but the fatal
// report's, and that report, written past the screen at the terminal's own
// cursor, scrolls into view there as it does on 25 rows. Any smaller
// terminal shows a one-line notice of the size needed instead, while the
// program goes on; the screen comes back when the terminal is large enough.
//
// A stop (SIGSTOP, or SIGTTIN or SIGTTOU sent from outside) hands the
// terminal to the shell, which sets its own mode and writes over the
// screen. SIGCONT sets korvane's raw mode again at once, and the next flush
// sets the terminal up and draws the whole screen: the one redraw that a
// resize takes too.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/text_screen.hpp"

namespace korvane {

bool is_terminal(int fd);

/// Writes all of `bytes` to `fd`, going on after partial and interrupted
/// writes, and waiting where a non-blocking `fd` cannot take more yet; any
/// other failure drops the rest (errno tells it) and gives false, which the
/// console passes over, since output to it never stops the program.
/// Async-signal-safe.
bool write_fully(int fd, std::string_view bytes);

/// Takes standard input (`input`) and standard output (`output`) into raw
/// mode: no echo, no line editing, no signal keys, no flow control, no
/// translation of input or output, reads that return at once. The settings
/// found are kept for leave_raw_mode, and SIGTERM and SIGHUP give them
/// back before they end the process. After a stop (SIGCONT) raw mode is
/// set again at once and a redraw is noted (redraw_pending); so is every
/// resize of a raw standard output. Call it once, for terminals only.
void enter_raw_mode(bool input, bool output);

/// Shows the cursor and resets the colours on a raw standard output, then
/// gives every terminal the exact settings it had. Only the first call acts.
void leave_raw_mode();

struct TerminalSize {
  int columns = TextScreen::kColumns;
  int rows = TextScreen::kRows;
  bool operator==(const TerminalSize&) const = default;
};

/// The size of the terminal on `fd`; one that does not tell it counts as
/// 80 x 25.
TerminalSize terminal_size(int fd);

/// Whether the whole terminal must be drawn anew since the last take_redraw:
/// it has been resized, or korvane was stopped and continued, and another
/// program had the terminal in between.
bool redraw_pending();
/// As redraw_pending, and forgets the redraw.
bool take_redraw();

/// Sleeps until `fd` is readable, `timeout_ms` milliseconds have passed
/// (-1: no limit) or a redraw is wanted; at once when one is already
/// pending.
void wait_readable(int fd, int timeout_ms);

/// What a terminal too small for the screen shows instead.
std::string size_notice(TerminalSize size);

/// Draws a TextScreen on the terminal on `fd` in the view its size allows.
/// It keeps the frame it last sent and sends only the cells that changed.
class ScreenWriter {
 public:
  /// `utf8`: whether bytes outside printable ASCII may go as UTF-8 glyphs.
  ScreenWriter(int fd, bool utf8, TerminalSize size = {});

  /// The terminal now has `size`, and what it shows is not known: it was
  /// resized, or another program used it while korvane was stopped. The
  /// next flush sets it up as the first frame does and draws everything.
  void resize(TerminalSize size);

  /// Brings the terminal to `screen` in one write: the changed cells (or a
  /// clear and the non-blank cells, when the screen was cleared and that is
  /// shorter), one BEL per beep asked for since, and the terminal's cursor
  /// at the screen's cursor (column 81 shown in column 80). A non-empty
  /// `status` is shown over the last row in view (in a notice's view, on
  /// the row below the notice), cut to the width; it is no part of the
  /// screen. Sends nothing when nothing changed. The first frame hides the
  /// cursor, sets light grey on black and clears the terminal, whose
  /// content is unknown.
  void flush(const TextScreen& screen, std::string_view status = {});

  /// Writes `bytes` to the terminal unchanged, past the screen, at the
  /// terminal's cursor. From then on flushes draw nothing, except after a
  /// resize: the screen as it stood, then all the bytes passed, again.
  void pass_through(std::string_view bytes);

  /// The last frame before the terminal is given back: as flush, but a
  /// notice does not outlive the program unless bytes were passed after it.
  void finish(const TextScreen& screen);

 private:
  using Grid = std::array<std::array<char, TextScreen::kColumns>, TextScreen::kRows>;
  /// A place on the terminal, or on the screen; row 0 when not known.
  struct Place {
    int row = 0;
    int column = 0;
    bool operator==(const Place&) const = default;
  };
  enum class View { Screen, Notice };

  static const Grid& blank_grid();
  View view() const;
  int rows_in_view() const;
  int columns_in_view() const;
  Grid compose(const TextScreen& screen, std::string_view status) const;
  Place terminal_place(Place on_screen) const;
  std::string redraw(const Grid& wanted, Place& cursor) const;
  std::string set_up_and_redraw(const Grid& wanted, Place& cursor) const;
  std::string changes(const Grid& shown, const Grid& wanted, Place& cursor) const;
  void move_within_row(const Grid& wanted, Place to, Place& cursor, std::string& out) const;
  void redraw_with_passed_bytes(const TextScreen& screen);

  int fd_;
  bool utf8_;
  TerminalSize size_;
  bool drawn_ = false;
  bool size_changed_ = false;
  Grid front_ = blank_grid();
  Place cursor_;
  Place screen_cursor_;  // the screen's cursor at the last flush
  std::uint64_t clears_seen_ = 0;
  std::uint64_t beeps_seen_ = 0;
  std::string passed_;  // every byte passed through, for a redraw after a resize
  Place passed_from_;   // the screen's cursor when the first of them went
};

}  // namespace korvane
