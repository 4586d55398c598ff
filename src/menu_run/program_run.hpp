// The menu's run from start to end: the services started, the main routine
// run, and the one end sequence shared by the normal end and every failure:
// the channels closed, the fatal report and the exit prompt, the terminal
// handed back, the plain-words line on standard error, the exit status.
#pragma once

#include <functional>
#include <optional>
#include <source_location>

#include "convert/conversion.hpp"

namespace korvane {

/// Everything that must happen before the program's main routine: signal
/// handling and the start of the console in use. run_program does it once
/// the run's objects are made.
void start_services();

/// What the main routine is handed: the place for the conversion under
/// way, over the run's channel table, which the line told after a failure
/// looks at.
using MainRoutine = std::function<void(ConversionSlot&)>;

/// Starts the services and runs the program's main routine; a raised error that reaches it is
/// reported and ends the program with status 255, the end of the keys
/// ends it normally. Before anything else it makes its end std::terminate's
/// handler: memory that ran out for good ends as a fatal error of 7 does
/// (menu_run/menu_last_lines.hpp), any other way into it with the terminal
/// given back, one line on standard error and status 255. Never returns.
[[noreturn]] void run_program(const MainRoutine& main_routine);

/// The program's normal end: closes every channel, hands the console back
/// and exits with status 0.
[[noreturn]] void end_program(std::source_location where = std::source_location::current());

/// The end when a redirected standard input cannot be read (a directory,
/// a descriptor not open for reading): it is no end of the input, so after
/// the end sequence of a normal end one line on standard error says what
/// failed, and the status is 1, korvane's status for a standard stream it
/// cannot use (0 stays the end of the input, 255 a run-time error and its
/// report). `error` is the errno of the failed read.
[[noreturn]] void end_program_unreadable_input(int error,
                                               std::source_location where = std::source_location::current());

}  // namespace korvane
