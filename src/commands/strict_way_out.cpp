#include "commands/strict_way_out.hpp"

#include <algorithm>

#include "host/shown_text.hpp"

namespace korvane {
namespace {

// Why the text is refused in the user's terms, what to do, and the bytes
// tr deletes to do it; none for a fault that shows no way out.
struct WayOut {
  const char* why;
  const char* what_to_do;
  const char* deleted;  // tr's operand, as typed, quotes and all
};

constexpr WayOut kRemoveBlanks{"the text has blanks between its pairs", "remove them first", "' \\t'"};
constexpr WayOut kJoinLines{"the text may be a dump wrapped at an odd width", "join its lines first", "'\\r\\n'"};

const WayOut* way_out_of(StrictWayOut way_out) {
  switch (way_out) {
    case StrictWayOut::RemoveBlanks: return &kRemoveBlanks;
    case StrictWayOut::JoinLines: return &kJoinLines;
    case StrictWayOut::None: return nullptr;
  }
  return nullptr;
}

// A name as a POSIX shell reads it back: bare when no byte of it means
// anything to the shell, else in single quotes. A name that its line would
// show written out (a control byte, a byte that is not UTF-8) stands as
// FILE, since the command could not be copied back from the line.
std::string shell_word(std::string_view name) {
  const auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./+-,:@%=").find(char(c)) != std::string_view::npos;
  };
  if (shown_text(name) != name) return "FILE";
  if (!name.empty() && std::all_of(name.begin(), name.end(), plain)) return std::string(name);
  std::string quoted = "'";
  for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The way out with its command, which `command` makes from tr's operand.
template <typename Command>
std::string way_out_words(const StrictHexFault& fault, const Command& command) {
  const WayOut* way = way_out_of(fault.way_out);
  if (!way) return "";
  return std::string("; ") + way->why + ": " + way->what_to_do + ", e.g. " + command(way->deleted);
}

}  // namespace

std::string strict_way_out_of_file(const StrictHexFault& fault, std::string_view path) {
  return way_out_words(fault, [&](const std::string& deleted) {
    return "tr -d " + deleted + " < " + shell_word(path) + " | korvane decode > OUT";
  });
}

std::string strict_way_out_of_filter(const StrictHexFault& fault) {
  return way_out_words(fault, [](const std::string& deleted) { return "... | tr -d " + deleted + " | korvane decode"; });
}

}  // namespace korvane
