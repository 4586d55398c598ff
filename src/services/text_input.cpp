// Text items from Input channels: where an item ends (comma, line end,
// closing quote, end of the data) and what of the collected bytes it keeps.
#include "services/text_input.hpp"

#include <new>

#include "services/channel_input.hpp"
#include "services/runtime_errors.hpp"

namespace korvane {
namespace {

constexpr std::size_t kLongestItem = 32767;
constexpr std::uint8_t kQuote = '"';

// Refused before it is stored, so an endless line never grows memory.
void collect(std::string& collected, std::uint8_t byte) {
  if (byte == 0) return;
  if (collected.size() == kLongestItem) raise_error(5);
  try {
    collected.push_back(char(byte));
  } catch (const std::bad_alloc&) {
    raise_error(14);
  }
}

void skip_spaces(InputBytes& in) {
  while (in.peek() == ' ') in.take();
}

// After a closing quote or at the end of the data: spaces, then a comma or
// a CR with its LF is consumed; any other byte starts the next item.
void end_item(InputBytes& in) {
  skip_spaces(in);
  const auto next = in.peek();
  if (next == ',') {
    in.take();
  } else if (next == '\r') {
    in.take();
    if (in.peek() == '\n') in.take();
  }
}

// From the opening quote to the closing one: line ends and commas are
// ordinary bytes here.
void collect_quoted(InputBytes& in, std::string& collected) {
  collect(collected, kQuote);
  in.take();
  for (auto byte = in.peek(); byte && *byte != kQuote; byte = in.peek()) {
    collect(collected, *byte);
    in.take();
  }
  if (in.peek()) in.take();
  end_item(in);
}

// Up to a comma or a CR; an LF, and a CR straight after it, vanish without
// ending the item, so LF-only line ends run lines together.
void collect_unquoted(InputBytes& in, std::string& collected) {
  for (auto byte = in.peek(); byte; byte = in.peek()) {
    in.take();
    switch (*byte) {
      case ',': return;
      case '\r':
        if (in.peek() == '\n') in.take();
        return;
      case '\n':
        if (in.peek() == '\r') in.take();
        break;
      default: collect(collected, *byte);
    }
  }
  end_item(in);
}

std::string item_text(const std::string& collected) {
  const auto start = collected.find_first_not_of(" \t\n");
  if (start == std::string::npos) return {};
  if (collected[start] == char(kQuote)) {
    const auto close = collected.find(char(kQuote), start + 1);
    return collected.substr(start + 1, close == std::string::npos ? close : close - start - 1);
  }
  // Trailing tabs stay: only blanks are padding.
  return collected.substr(start, collected.find_last_not_of(' ') + 1 - start);
}

}  // namespace

std::string read_line(int number, std::source_location where) {
  const ServiceCall call(where);
  if (number < 1 || number > 255) raise_error(52);
  const auto mode = open_channel_mode(number);
  if (!mode) raise_error(52);
  if (*mode == ChannelMode::Output || *mode == ChannelMode::Append) raise_error(62);
  if (*mode != ChannelMode::Input) raise_error(54);
  InputBytes& in = channel_input_bytes(number);
  skip_spaces(in);
  const auto first = in.peek();
  if (!first) raise_error(62);
  std::string collected;
  if (*first == kQuote)
    collect_quoted(in, collected);
  else
    collect_unquoted(in, collected);
  return item_text(collected);
}

int at_end(int number, std::source_location where) {
  const ServiceCall call(where);
  const auto mode = open_channel_mode(number);
  if (!mode) raise_error(52);
  if (*mode == ChannelMode::Random) return channel_read_came_short(number) ? -1 : 0;
  if (*mode != ChannelMode::Input) raise_error(54);
  return channel_input_bytes(number).peek() ? 0 : -1;
}

}  // namespace korvane
