// The program's screen: the 25 x 80 text screen drawn on the terminal, or a
// plain byte stream when standard output is not a terminal. Every screen
// operation of the program goes through here.
#pragma once

#include <unistd.h>

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "screen/print_target.hpp"
#include "screen/screen_writer.hpp"
#include "screen/stream_printer.hpp"
#include "screen/text_screen.hpp"

namespace korvane {

/// The screen of one run: the text screen drawn on the terminal with the
/// status line over it, or the byte stream when the output is not a
/// terminal. The run makes one over the descriptors of its keys and its
/// screen (the menu over standard input and output, a test over its own);
/// while it lives, the operations below work on it, and the one made before
/// comes back after it. Until it is started it is the screen model alone.
struct Console {
  Console(int input_fd = STDIN_FILENO, int output_fd = STDOUT_FILENO);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  int input_fd;
  int output_fd;
  bool input_redirected = false;
  bool output_redirected = false;
  TextScreen screen;
  StreamPrinter stream;
  std::optional<ScreenWriter> writer;  // only while the output is the terminal
  std::string status;                  // shown over the screen until it next changes
  bool restored = false;

 private:
  Console* previous_;
};

/// Whether a run made a console (the shell commands draw nothing).
bool has_console();

/// Decides once whether the console's input and output are the terminal,
/// and takes the terminal over (raw mode, cursor hidden) where one is used.
void start_console();
bool input_redirected();
/// True also where no console was made.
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
