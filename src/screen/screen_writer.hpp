// The writer that brings the text screen to the terminal with the fewest
// bytes. The screen stays 25 x 80 whatever the terminal's size; only its
// view adapts. A terminal of 80 columns and 25 rows or more shows the whole
// screen at its top left, the rest blank. One of 24 rows (and 80 columns or
// more) shows rows 1 to 24: row 25 is blank on every screen but the fatal
// report's, and that report, written past the screen at the terminal's own
// cursor, scrolls into view there as it does on 25 rows. Any smaller
// terminal shows a one-line notice of the smallest size that works (80 x
// 24) and its own instead, while the program goes on; the screen comes
// back when the terminal is large enough.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/text_screen.hpp"
#include "terminal/terminal_size.hpp"

namespace korvane {

/// What a terminal too small for the screen shows instead: the smallest
/// size that works (80 x 24) and the terminal's, in as many words as its
/// width holds; where both sizes do not fit, the size needed alone ("need
/// 80x24", then "80x24"), and nothing under 5 columns.
std::string size_notice(TerminalSize size);

/// Draws a TextScreen on the terminal on `fd` in the view its size allows.
/// It keeps the frame it last sent and sends only the cells that changed.
class ScreenWriter {
 public:
  /// `utf8`: whether bytes outside printable ASCII may go as UTF-8 glyphs.
  /// From now on SIGTERM and SIGHUP leave the terminal blank, the cursor at
  /// its top left, as the menu's normal end does (raw_mode.hpp).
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
  /// The bytes stay on the terminal after an ending signal, too.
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
