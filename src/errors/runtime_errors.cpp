// Run-time errors: the catalogue, the failure location and the report text.
#include "errors/runtime_errors.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <new>
#include <optional>
#include <string_view>

namespace korvane {
namespace {

// Turns a numbered failure into a thrown RaisedError, and an error's id and place into the words
// of the fatal report. While services are open, the outermost ServiceCall holds the place of the
// program's call; raise_error reads it before throwing, because unwinding then closes the
// ServiceCalls. The text functions share one lookup, which widens short ids to full ones and scans
// the static catalogue from its start. A new message needs its ENTRY ahead of the closing 0xFFFF,
// with the low byte of the id first.
#define ENTRY(lo, hi, text) lo hi text "\0"
// One static block: the marker, then id (16-bit little-endian), text, NUL,
// for each message, ended by the id 0xFFFF.
constexpr char kCatalogue[] =
    "<<FMSG>>"
    ENTRY("\x05", "\x10", "Illegal function call")
    ENTRY("\x07", "\x10", "Out of memory")
    ENTRY("\x0D", "\x10", "Type mismatch")
    ENTRY("\x0E", "\x10", "Out of string space")
    ENTRY("\x18", "\x10", "Device timeout")
    ENTRY("\x19", "\x10", "Device fault")
    ENTRY("\x1B", "\x10", "Out of paper")
    ENTRY("\x32", "\x10", "FIELD overflow")
    ENTRY("\x34", "\x10", "Bad file name or number")
    ENTRY("\x35", "\x10", "File not found")
    ENTRY("\x36", "\x10", "Bad file mode")
    ENTRY("\x37", "\x10", "File already open")
    ENTRY("\x39", "\x10", "Device I/O error")
    ENTRY("\x3A", "\x10", "File already exists")
    ENTRY("\x3D", "\x10", "Disk full")
    ENTRY("\x3E", "\x10", "Input past end of file")
    ENTRY("\x3F", "\x10", "Bad record number")
    ENTRY("\x40", "\x10", "Bad file name")
    ENTRY("\x43", "\x10", "Too many files")
    ENTRY("\x44", "\x10", "Device unavailable")
    ENTRY("\x46", "\x10", "Permission denied")
    ENTRY("\x47", "\x10", "Disk not ready")
    ENTRY("\x48", "\x10", "Disk-media error")
    ENTRY("\x4A", "\x10", "Rename across disks")
    ENTRY("\x4B", "\x10", "Path/File access error")
    ENTRY("\x4C", "\x10", "Path not found")
    ENTRY("\x50", "\x10", "Feature removed")
    ENTRY("\xFF", "\x10", "Unprintable error")
    ENTRY("\x00", "\x90", "String space corrupt")
    ENTRY("\x07", "\x90", "Out of stack space")
    ENTRY("\x07", "\x80", "Hit any key to return to system")
    ENTRY("\x08", "\x80", " in ")
    ENTRY("\x0A", "\x80", "line ")
    ENTRY("\x0B", "\x80", "module ")
    ENTRY("\x0C", "\x80", " at address ")
    ENTRY("\x00", "\x94", "No line number in ")
    ENTRY("\xFF", "\x9A", "\r\nrun-time error ")
    ENTRY("\x04", "\x9A", "R6004\r\n- DOS 2.10 or later required")
    "\xFF\xFF";
#undef ENTRY

constexpr std::string_view kModuleName = "KORVANE ";
constexpr RunTimeError kUnprintable = message_id(ErrorNumber::UnprintableError);
constexpr RunTimeError kIn = 0x8008;
constexpr RunTimeError kLine = 0x800A;
constexpr RunTimeError kModule = 0x800B;
constexpr RunTimeError kAtAddress = 0x800C;
constexpr RunTimeError kNoLineNumber = 0x9400;

// The program's call that a failure now would report: one per process, as
// the program makes one call at a time and every service opens a ServiceCall.
struct CallsInProgress {
  int depth = 0;
  std::source_location outermost;
};
CallsInProgress calls;

// Error numbers move into the 0x1000 class, so 53 becomes 0x1035; ids from 256 up pass unchanged.
RunTimeError full_id(RunTimeError id) { return id < 256 ? RunTimeError(0x1000 + id) : id; }

// A view into the catalogue, so that a last resort without memory reads it too.
std::optional<std::string_view> find_message(RunTimeError id) {
  std::string_view block(kCatalogue, sizeof kCatalogue - 1);
  std::size_t at = 8;  // past the marker
  while (at + 2 <= block.size()) {
    const auto entry_id = RunTimeError(std::uint8_t(block[at]) | std::uint8_t(block[at + 1]) << 8);
    if (entry_id == 0xFFFF) break;
    const std::size_t text_start = at + 2;
    const std::size_t text_end = block.find('\0', text_start);
    if (entry_id == id) return block.substr(text_start, text_end - text_start);
    at = text_end + 1;
  }
  return std::nullopt;
}

std::string_view message_view(RunTimeError id) {
  if (auto text = find_message(full_id(id))) return *text;
  return *find_message(kUnprintable);
}

// The longest text of the catalogue, which the fixed forms below must hold.
constexpr std::size_t longest_message() {
  std::size_t longest = 0;
  std::size_t at = 8;
  while (!(kCatalogue[at] == '\xFF' && kCatalogue[at + 1] == '\xFF')) {
    std::size_t length = 0;
    while (kCatalogue[at + 2 + length] != '\0') ++length;
    longest = std::max(longest, length);
    at += 2 + length + 1;
  }
  return longest;
}
static_assert(longest_message() + sizeof " (255)" <= kErrorWordsRoom);
// A report is six texts of the catalogue, the module's name and an address.
static_assert(6 * longest_message() + kModuleName.size() + sizeof "\r\n0F3A:0000\r\n" <= kReportRoom);

template <std::size_t Room>
void append_number(FixedText<Room>& text, unsigned value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(std::string_view(digits, std::size_t(end - digits)));
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

char hex_digit(unsigned value) { return "0123456789ABCDEF"[value & 15]; }

void append_four_hex_digits(FixedText<kReportRoom>& text, std::uint16_t value) {
  const char digits[] = {hex_digit(value >> 12), hex_digit(value >> 8), hex_digit(value >> 4), hex_digit(value)};
  text.append(std::string_view(digits, sizeof digits));
}

void append_address(FixedText<kReportRoom>& text, const std::source_location& site) {
  // FNV-1a over the call site's file, line and column, folded to 16 bits:
  // fixed for a call site, independent of where the tree was built.
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](std::string_view bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
  };
  mix(base_name(site.file_name()));
  FixedText<32> place;
  place.append(":");
  append_number(place, site.line());
  place.append(":");
  append_number(place, site.column());
  mix(place.view());
  const auto offset = std::uint16_t((hash >> 16) ^ (hash & 0xFFFF));
  append_four_hex_digits(text, kCodeSegment);
  text.append(":");
  append_four_hex_digits(text, offset);
}

}  // namespace

ServiceCall::ServiceCall(std::source_location where) {
  // Nested calls only raise the depth; the first location stays until the depth has returned to 0
  // and a new call replaces it.
  if (calls.depth++ == 0) calls.outermost = where;
}

ServiceCall::~ServiceCall() { --calls.depth; }

std::source_location current_call_site(std::source_location fallback) {
  return calls.depth > 0 ? calls.outermost : fallback;
}

void raise_error(ErrorNumber number, std::source_location where) {
  raise_error_at(number, current_call_site(where));
}

// The given site is kept even while a ServiceCall is open.
void raise_error_at(ErrorNumber number, std::source_location site) { throw RaisedError{message_id(number), site}; }

RaisedError caught_failure(std::source_location where) {
  try {
    throw;
  } catch (const RaisedError& raised) {
    return raised;
  } catch (const std::bad_alloc&) {
    return {message_id(ErrorNumber::OutOfMemory), current_call_site(where)};
  } catch (...) {
    return {kUnprintable, current_call_site(where)};
  }
}

int error_number(RunTimeError id) {
  const RunTimeError full = full_id(id);
  // 0x1035 gives 53, while 0x1000 and 0x8007 both give 0.
  return full > 0x1000 && full <= 0x10FF ? full - 0x1000 : 0;
}

ErrorWordsText error_words_in_place(RunTimeError id) {
  ErrorWordsText words;
  words.append(message_view(id));
  if (const int number = error_number(id)) {
    words.append(" (");
    append_number(words, unsigned(number));
    words.append(")");
  }
  return words;
}

std::string error_words(RunTimeError id) { return std::string(error_words_in_place(id).view()); }

std::string message_text(RunTimeError id) { return std::string(message_view(id)); }

std::string address_text(const std::source_location& site) {
  ReportText address;
  append_address(address, site);
  return std::string(address.view());
}

ReportText report_text_in_place(const RaisedError& error) {
  ReportText report;
  report.append("\r\n");
  for (const RunTimeError piece : {error.id, kIn, kLine, kNoLineNumber, kModule}) report.append(message_view(piece));
  report.append(kModuleName);
  report.append(message_view(kAtAddress));
  append_address(report, error.site);
  report.append("\r\n");
  return report;
}

std::string report_text(const RaisedError& error) { return std::string(report_text_in_place(error).view()); }

// The exception being handled is thrown again and caught at once: that
// needs no memory, where copying it out (std::rethrow_exception) would.
bool memory_ran_out_at_terminate() {
  if (!std::current_exception()) return true;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const RaisedError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace korvane
