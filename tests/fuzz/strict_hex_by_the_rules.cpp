#include "fuzz/strict_hex_by_the_rules.hpp"

namespace korvane::fuzz {
namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A fault lies on the byte that breaks the form, except after a Ctrl-Z,
// where it is the byte after it, and at the end of a line left inside a
// pair, where it is the place after the last digit. The bytes are those of
// every whole pair before it; a pair's first digit alone makes none.
StrictOutcome strict_hex_by_the_rules(std::string_view text) {
  StrictOutcome outcome;
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  int high = -1;
  auto fail = [&](std::uint64_t at_column) { outcome.fault = {{line, at_column}}; };
  for (std::size_t at = 0; at < text.size() && !outcome.fault; ++at, ++column) {
    const char c = text[at];
    const bool last = at + 1 == text.size();
    if (digit(c) >= 0) {
      if (high < 0) {
        high = digit(c);
      } else {
        outcome.bytes += char(16 * high + digit(c));
        high = -1;
      }
    } else if (high >= 0) {
      fail(column);
    } else if (c == '\n') {
      ++line;
      column = 0;
    } else if (c == '\r') {
      if (last || text[at + 1] != '\n') fail(column);
    } else if (c == 26) {
      if (!last) fail(column + 1);
    } else {
      fail(column);
    }
  }
  if (!outcome.fault && high >= 0) fail(column);
  return outcome;
}

}  // namespace korvane::fuzz
