// Run-time errors: the message catalogue, raise_error and the text of the
// fatal report. The lowest layer: it includes nothing else of korvane, and
// the end sequence that writes the report lives in menu_run/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "errors/error_number.hpp"

namespace korvane {

/// A message id: 0x1000 + n for numbered error n, other classes for report
/// pieces and errors without a number. Services raise numbered errors by
/// their ErrorNumber.
using RunTimeError = std::uint16_t;

/// The message id of a numbered error.
constexpr RunTimeError message_id(ErrorNumber number) { return RunTimeError(0x1000 + int(number)); }

/// The exit prompt's message, a piece of the report's catalogue.
inline constexpr RunTimeError kHitAnyKeyMessage = 0x8007;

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

/// Ends the current statement with run-time error `number`. Never returns:
/// the error travels as a RaisedError to the front end, which settles it
/// with the channels (channels/write_behind.hpp) and tells it.
[[noreturn]] void raise_error(ErrorNumber number,
                              std::source_location where = std::source_location::current());

/// As raise_error, with the failure location given (for failures found
/// later than the call that caused them).
[[noreturn]] void raise_error_at(ErrorNumber number, std::source_location site);

/// The error a front end tells for the exception it is handling (called in
/// a catch block): a raised error as it was raised, memory that ran out as
/// 7, and anything else as the unprintable error, 255, at the place that
/// the program's current call, or else `where`, stands for.
RaisedError caught_failure(std::source_location where = std::source_location::current());

/// The catalogue text for an id; ids below 256 are error numbers.
std::string message_text(RunTimeError id);
inline std::string message_text(ErrorNumber number) { return message_text(message_id(number)); }

/// The error number an id stands for (0x1000 + n, or n itself below 256);
/// 0 for an id that is no numbered error.
int error_number(RunTimeError id);

/// "TEXT (N)" for a numbered error, the text alone for any other id: an
/// error as the shell commands tell it, "File not found (53)".
std::string error_words(RunTimeError id);

/// The whole report line for an error, as it goes to standard output.
std::string report_text(const RaisedError& error);

/// Text of at most Room bytes, held in the object itself: the forms of the
/// texts above for a last resort that has no memory to allocate.
template <std::size_t Room>
struct FixedText {
  char bytes[Room] = {};
  std::size_t size = 0;

  /// Adds `more`, cut to the room that is left.
  void append(std::string_view more) {
    const std::size_t taken = more.size() < Room - size ? more.size() : Room - size;
    more.copy(bytes + size, taken);
    size += taken;
  }
  std::string_view view() const { return {bytes, size}; }
};

/// Room for error_words of any id of the catalogue, and for a report.
inline constexpr std::size_t kErrorWordsRoom = 64;
inline constexpr std::size_t kReportRoom = 256;
using ErrorWordsText = FixedText<kErrorWordsRoom>;
using ReportText = FixedText<kReportRoom>;

/// error_words and report_text without an allocation.
ErrorWordsText error_words_in_place(RunTimeError id);
ReportText report_text_in_place(const RaisedError& error);

/// For a std::terminate handler: whether memory ran out. It did when the
/// exception being handled is a std::bad_alloc, or when there is none (the
/// C++ runtime could not allocate one), or when it is a RaisedError that
/// was being told (the exception that could not be allocated came while it
/// was); any other exception is a fault, not memory. Allocates nothing.
bool memory_ran_out_at_terminate();

/// "SSSS:OOOO" for a failure location: a fixed segment and an offset that
/// belongs to the call site alone, the same on every run.
std::string address_text(const std::source_location& site);

}  // namespace korvane
