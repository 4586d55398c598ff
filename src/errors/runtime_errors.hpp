// Run-time errors and the program's end: the message catalogue, raise_error,
// the fatal report, the exit prompt and the end sequence shared by the
// normal end and every failure. Sits under every other service.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <string>

namespace korvane {

/// A message id: 0x1000 + n for numbered error n, other classes for report
/// pieces and errors without a number. Services raise numbered errors by n.
using RunTimeError = std::uint16_t;

inline constexpr std::uint16_t kCodeSegment = 0x0F3A;

/// What travels from the failing service to the end sequence.
struct RaisedError {
  RunTimeError id;             // always the full id (0x1000 + n for numbers)
  std::source_location site;   // the program's call that failed
};

/// Opened first by every public service operation that can fail, with the
/// caller's location. Only the outermost one counts: a service that fails
/// inside another reports the place where the program called the outer one.
class ServiceCall {
 public:
  explicit ServiceCall(std::source_location where);
  ~ServiceCall();
  ServiceCall(const ServiceCall&) = delete;
  ServiceCall& operator=(const ServiceCall&) = delete;
};

/// The location that a failure raised now would report.
std::source_location current_call_site(std::source_location fallback = std::source_location::current());

/// Ends the current statement with run-time error `id` (a number 1 to 255
/// or a full id). Never returns: the error travels as a RaisedError to
/// run_program, which writes the report and runs the end sequence.
[[noreturn]] void raise_error(RunTimeError id,
                              std::source_location where = std::source_location::current());

/// As raise_error, with the failure location given (for failures found
/// later than the call that caused them).
[[noreturn]] void raise_error_at(RunTimeError id, std::source_location site);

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

/// The catalogue text for an id; ids below 256 are error numbers.
std::string message_text(RunTimeError id);

/// The error number an id stands for (0x1000 + n, or n itself below 256);
/// 0 for an id that is no numbered error.
int error_number(RunTimeError id);

/// The whole report line for an error, as it goes to standard output.
std::string report_text(const RaisedError& error);

/// "SSSS:OOOO" for a failure location: a fixed segment and an offset that
/// belongs to the call site alone, the same on every run.
std::string address_text(const std::source_location& site);

/// The file layer hands over how to close every channel.
void set_close_all_action(std::function<void()> action);

/// The file layer hands over how to write out the data it holds back, so
/// that a failure there is reported before any later error.
void set_pending_write_action(std::function<void()> action);

/// What to tell the user once the console is handed back after a fatal
/// report: called with the first error's id just before the process ends.
void set_after_report_action(std::function<void(RunTimeError)> action);

/// Everything that must happen before the program's main routine: signal
/// handling, the console, the redirection flags.
void start_services();

/// Runs the program's main routine; a raised error that reaches it is
/// reported and ends the program with status 255. Never returns.
[[noreturn]] void run_program(void (*main_routine)());

}  // namespace korvane
