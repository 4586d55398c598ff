// The program's screen: the 25 x 80 text screen drawn on the terminal, or a
// plain byte stream when standard output is not a terminal. Every screen
// operation of the program goes through here.
#pragma once

#include <source_location>
#include <string_view>

#include "screen/print_target.hpp"

namespace korvane {

/// Decides once whether standard input and output are the terminal, and
/// takes the terminal over (raw mode, cursor hidden) where one is used.
void start_console();
bool input_redirected();
bool output_redirected();

void set_text_mode();
void key_line_off();
void clear_screen();
/// Rows 1 to 25, columns 1 to 80; anything else raises 5 and moves nothing.
void locate(int row, int column, std::source_location where = std::source_location::current());
void print_item(std::string_view text, ItemSeparator separator);

/// Brings what changed on the screen to the terminal in one write, in the
/// view the terminal's size allows; after a resize, all of it.
void flush_screen();

/// On a terminal: shows `text` on the last row in view, over the screen
/// and no part of it, at once. It stays until the next change of the
/// screen, which takes it away before anything else is drawn. On a
/// redirected standard output it does nothing.
void show_status_line(std::string_view text);

/// The fatal report's way out: the bytes go to standard output unchanged,
/// past the screen model; a refused write is ignored.
void write_console_raw(std::string_view bytes);
/// After a CR LF written raw: the recorded cursor goes to column 1 of the
/// next row, never below row 24.
void note_raw_line_end();

/// Hands the terminal back exactly as it was found and shows the cursor.
/// Safe to call more than once; only the first call acts.
void restore_screen();

}  // namespace korvane
