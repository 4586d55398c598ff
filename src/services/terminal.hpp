// The terminal: raw mode and its exact return, the writes to it, and the
// writer that draws the text screen on it. The only code that talks to the
// tty; the screen model and the print rules know nothing of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/text_screen.hpp"

namespace korvane {

bool is_terminal(int fd);

/// Writes all of `bytes` to `fd`, going on after partial and interrupted
/// writes; any other failure drops the rest, since output to the console
/// never stops the program.
void write_fully(int fd, std::string_view bytes);

/// Takes standard input (`input`) and standard output (`output`) into raw
/// mode: no echo, no line editing, no signal keys, no flow control, no
/// translation of input or output, reads that return at once. The settings
/// found are kept for leave_raw_mode, and SIGTERM and SIGHUP give them
/// back before they end the process. Call it once, for terminals only.
void enter_raw_mode(bool input, bool output);

/// Shows the cursor and resets the colours on a raw standard output, then
/// gives every terminal the exact settings it had. Only the first call acts.
void leave_raw_mode();

/// Draws a TextScreen at the top-left of the terminal on `fd`. It keeps the
/// frame it last sent and sends only the cells that changed since.
class ScreenWriter {
 public:
  /// `utf8`: whether bytes outside printable ASCII may go as UTF-8 glyphs.
  ScreenWriter(int fd, bool utf8);

  /// Brings the terminal to `screen` in one write: the changed cells (or a
  /// clear and the non-blank cells, when the screen was cleared and that is
  /// shorter), one BEL per beep asked for since, and the terminal's cursor
  /// at the screen's cursor (column 81 shown in column 80). Sends nothing
  /// when nothing changed. The first frame hides the cursor, sets light
  /// grey on black and clears the terminal, whose content is unknown.
  void flush(const TextScreen& screen);

 private:
  using Grid = std::array<std::array<char, TextScreen::kColumns>, TextScreen::kRows>;
  /// Where the terminal's cursor stands; row 0 when that is not known.
  struct Place {
    int row = 0;
    int column = 0;
    bool operator==(const Place&) const = default;
  };

  static const Grid& blank_grid();
  std::string changes(const Grid& shown, const TextScreen& screen, Place& cursor) const;
  void move_within_row(const TextScreen& screen, Place to, Place& cursor, std::string& out) const;

  int fd_;
  bool utf8_;
  bool drawn_ = false;
  Grid front_ = blank_grid();
  Place cursor_;
  std::uint64_t clears_seen_ = 0;
  std::uint64_t beeps_seen_ = 0;
};

}  // namespace korvane
