// The console: the text screen drawn on the terminal, with the status line
// over it while long work runs, or the byte stream when standard output is
// not a terminal.
#include "screen/console.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "errors/run_state.hpp"
#include "errors/runtime_errors.hpp"
#include "host/io.hpp"
#include "screen/screen_writer.hpp"
#include "screen/stream_printer.hpp"
#include "screen/text_screen.hpp"
#include "terminal/input_wait.hpp"
#include "terminal/raw_mode.hpp"
#include "terminal/terminal_glyphs.hpp"
#include "terminal/terminal_size.hpp"

namespace korvane {
namespace {

// Stream output waits for the next flush, which comes before every wait;
// a long run of printing without a wait goes out in pieces of this size.
constexpr std::size_t kStreamFlushSize = 4096;

// The run's console, made and ended by the run (see Console): the screen
// operations are called as the program's statements are, without naming a
// console, and reach the run's through it.
Console* in_use = nullptr;

Console& console() { return made_by_the_run(in_use, "the console"); }

PrintTarget& print_target() {
  auto& state = console();
  if (state.output_redirected) return state.stream;
  return state.screen;
}

// Every change of the screen starts with this, so that the next frame no
// longer shows the status line.
void drop_status_line() { console().status.clear(); }

// The writer, told of any resize or stop since it last drew.
ScreenWriter& sized_writer() {
  auto& writer = *console().writer;
  if (take_redraw()) writer.resize(terminal_size(console().output_fd));
  return writer;
}

}  // namespace

Console::Console(int input_fd, int output_fd) : input_fd(input_fd), output_fd(output_fd), previous_(in_use) {
  in_use = this;
}

Console::~Console() { in_use = previous_; }

bool has_console() { return in_use != nullptr; }

// Raw mode is taken on the standard streams, which the signal handlers give
// back; the console draws on the descriptors it was handed.
void start_console() {
  auto& state = console();
  state.input_redirected = !is_terminal(state.input_fd);
  state.output_redirected = !is_terminal(state.output_fd);
  if (!state.output_redirected) {
    state.writer.emplace(state.output_fd,
                         locale_uses_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")),
                         terminal_size(state.output_fd));
  }
  if (!state.input_redirected || !state.output_redirected) {
    enter_raw_mode(!state.input_redirected, !state.output_redirected);
  }
}

bool input_redirected() { return console().input_redirected; }

bool output_redirected() { return !has_console() || console().output_redirected; }

// The screen is already 25 x 80 in the normal colours with the key line
// off, and stays so; these change nothing that shows.
void set_text_mode() {}

void key_line_off() {}

void clear_screen() {
  drop_status_line();
  if (!console().output_redirected) console().screen.clear();
}

void locate(int row, int column, std::source_location where) {
  const ServiceCall call(where);
  drop_status_line();
  if (console().output_redirected) {
    require_screen_position(row, column);
  } else {
    console().screen.locate(row, column);
  }
}

void print_item(std::string_view text, ItemSeparator separator) {
  drop_status_line();
  print_item(print_target(), text, separator);
  if (console().stream.pending_size() >= kStreamFlushSize) flush_screen();
}

void flush_screen() {
  auto& state = console();
  if (state.writer) {
    sized_writer().flush(state.screen, state.status);
  } else if (state.stream.pending_size() > 0) {
    write_all(state.output_fd, state.stream.take_pending(), WhenBlocked::Wait);
  }
}

void show_status_line(std::string_view text) {
  if (!has_console()) return;
  auto& state = console();
  if (!state.writer) return;
  state.status = text;
  flush_screen();
}

void write_console_raw(std::string_view bytes) {
  auto& state = console();
  drop_status_line();
  flush_screen();
  if (state.writer) {
    state.writer->pass_through(bytes);
  } else {
    write_all(state.output_fd, bytes, WhenBlocked::Wait);
  }
}

void note_raw_line_end() { console().screen.skip_to_next_row(); }

void restore_screen() {
  auto& state = console();
  if (state.restored) return;
  state.restored = true;
  if (state.writer) {
    sized_writer().finish(state.screen);
  } else {
    flush_screen();
  }
  leave_raw_mode();
}

}  // namespace korvane
