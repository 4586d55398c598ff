// The end sequence, the exit prompt and the run of the main routine.
#include "menu_run/program_run.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "channels/channel_close.hpp"
#include "channels/channel_table.hpp"
#include "channels/write_behind.hpp"
#include "convert/settled_failure.hpp"
#include "menu_run/failure_outcome.hpp"
#include "menu_run/menu_last_lines.hpp"
#include "errors/runtime_errors.hpp"
#include "host/shown_text.hpp"
#include "host/signal_table.hpp"
#include "keys/keyboard.hpp"
#include "menu_run/console_devices.hpp"
#include "screen/console.hpp"
#include "screen/progress.hpp"
#include "terminal/raw_mode.hpp"

namespace korvane {
namespace {

// Long enough to swallow keys typed in a hurry after the failure.
constexpr long kPromptPauseNanoseconds = 300'000'000;

constexpr int kUnreadableInputStatus = 1;
constexpr int kFailureStatus = 255;

// How this run ends, set once on the way out.
struct Ending {
  RunTimeError error = 0;
  int status = 0;
  std::string notice;  // a line for standard error once the console is handed back
};

void write_line_end() {
  write_console_raw("\r\n");
  note_raw_line_end();
}

void write_report(const RaisedError& error) {
  write_line_end();
  write_console_raw(report_text(error).substr(2, std::string::npos));
  note_raw_line_end();
  note_report_written();
}

void pause_briefly() {
  timespec pause{0, kPromptPauseNanoseconds};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

void exit_prompt() {
  write_line_end();
  write_console_raw(message_text(kHitAnyKeyMessage));
  pause_briefly();
  discard_waiting_keys();
  read_key_blocking();
  discard_waiting_keys();
  write_line_end();
}

// Shared by the normal end and every failure. A failure while the channels
// are closed is reported too, and the closing starts again with the
// channels still open; after a fatal error every report shows the first
// error's address.
[[noreturn]] void end_sequence(std::optional<RaisedError> failure, Ending ending,
                               const Conversion* conversion = nullptr) {
  std::optional<std::source_location> first_site;
  RunTimeError first_error = 0;
  for (;;) {
    if (failure) {
      if (first_site) failure->site = *first_site;
      if (first_error == 0) first_error = failure->id;
      first_site = failure->site;
      ending.error = failure->id;
      ending.status = kFailureStatus;
      write_report(*failure);
    }
    try {
      close_all_channels();
      break;
    } catch (const RaisedError& next) {
      failure = next;
    }
  }
  if (ending.error != 0 && !input_redirected() && !output_redirected()) exit_prompt();
  restore_screen();
  if (ending.error != 0) tell_failure_outcome(first_error, conversion);
  if (ending.error == 0 && !ending.notice.empty()) write_shown_line(STDERR_FILENO, ending.notice);
  std::_Exit(ending.status);
}

// What the exception that reached std::terminate says of itself, if it is
// one that says anything.
std::string unexpected_failure_words() {
  const std::string words = "korvane: the program ended on an unexpected failure";
  try {
    if (const std::exception_ptr raised = std::current_exception()) std::rethrow_exception(raised);
  } catch (const std::exception& failure) {
    return words + ": " + failure.what();
  } catch (...) {
  }
  return words;
}

// Set on the first way into a last resort: a failure inside it comes back
// through std::terminate, and must end at once rather than go round again.
volatile sig_atomic_t last_resort_entered = 0;

// Any exception that no one catches, and any other way into std::terminate
// but memory that ran out: no report and no exit prompt, since nothing is
// known of the state, but the terminal as it was found, one line, and a
// failure's status. Where the run's console is gone already (an exception
// unwound past it), the raw mode is given back without its last frame. The
// line needs memory; without it, the terminal is given back and that is all.
[[noreturn]] void end_on_unexpected_failure() {
  if (last_resort_entered) {
    leave_raw_mode_at_once();
    std::_Exit(kFailureStatus);
  }
  last_resort_entered = 1;
  try {
    if (has_console()) {
      if (!output_redirected()) write_line_end();
      restore_screen();
    } else {
      leave_raw_mode();
    }
    write_shown_line(STDERR_FILENO, unexpected_failure_words());
  } catch (...) {
  }
  std::_Exit(kFailureStatus);
}

// Memory that ran out for good ends as a fatal error, from lines made
// before (menu_run/menu_last_lines.hpp); anything else as above.
[[noreturn]] void end_on_terminate() {
  if (!last_resort_entered && memory_ran_out_at_terminate()) {
    last_resort_entered = 1;
    end_menu_out_of_memory(kFailureStatus);
  }
  end_on_unexpected_failure();
}

}  // namespace

void end_program(std::source_location where) {
  const ServiceCall call(where);
  end_sequence(std::nullopt, {});
}

void end_program_unreadable_input(int error, std::source_location where) {
  const ServiceCall call(where);
  end_sequence(std::nullopt,
               {0, kUnreadableInputStatus, std::string("korvane: cannot read standard input: ") + std::strerror(error)});
}

void start_services() {
  // Ctrl-C, Ctrl-\ and Ctrl-Z are keys for this program, never signals; a
  // closed pipe and the file-size limit show up as failed writes instead.
  ignore_signals_of(SignalFront::Menu);
  start_console();
}

// The run owns its screen, its keys, its channels and the conversion under
// way, over the standard streams and the directory it was started in. Its
// records are numbered with signed 32 bits, so F1 and F2 stop at 2^31 - 1
// bytes. The channels reach the keys and the screen as devices, and tell
// the progress line on row 25 of the target's reads.
// The end through std::terminate comes before anything that allocates.
void run_program(const MainRoutine& main_routine) {
  std::set_terminate(end_on_terminate);
  Console console;
  Keyboard keyboard;
  ConsoleDevices devices;
  ReadProgressLine progress;
  ChannelTable channels(".", kMenuRecordReach, &devices, &progress);
  ConversionSlot slot(channels);
  tell_last_lines_of(slot);
  try {
    start_services();
    main_routine(slot);
    end_program();
  } catch (const KeysEnded& ended) {
    if (ended.error == 0) end_program(ended.site);
    end_program_unreadable_input(ended.error, ended.site);
  } catch (...) {
    const SettledFailure failure = settle_caught_failure();
    if (failure.unexpected) end_on_unexpected_failure();
    end_sequence(failure.error, {}, slot.under_way());
  }
}

}  // namespace korvane
