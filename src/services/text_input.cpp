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

// Builds the item from the collected bytes as they come: leading blanks,
// tabs and LFs are passed over; an item that then begins with a double
// quote is what follows it up to the next one; otherwise trailing blanks
// are cut (tabs stay). Trailing blanks are only counted until a byte
// follows them, so neither they nor anything else grows memory past the
// longest item, and the limit applies to the item itself.
class ItemBuilder {
 public:
  void add(std::uint8_t byte) {
    if (byte == 0) return;
    switch (phase_) {
      case Phase::Leading:
        if (byte == ' ' || byte == '\t' || byte == '\n') return;
        if (byte == kQuote) {
          phase_ = Phase::Quoted;
          return;
        }
        phase_ = Phase::Plain;
        [[fallthrough]];
      case Phase::Plain:
        if (byte == ' ') {
          ++held_blanks_;
          return;
        }
        for (; held_blanks_ > 0; --held_blanks_) append(' ');
        append(byte);
        return;
      case Phase::Quoted:
        if (byte == kQuote) {
          phase_ = Phase::Closed;
          return;
        }
        append(byte);
        return;
      case Phase::Closed:
        return;
    }
  }

  std::string take() { return std::move(item_); }

 private:
  enum class Phase { Leading, Plain, Quoted, Closed };

  void append(std::uint8_t byte) {
    if (item_.size() == kLongestItem) raise_error(5);
    try {
      item_.push_back(char(byte));
    } catch (const std::bad_alloc&) {
      raise_error(14);
    }
  }

  Phase phase_ = Phase::Leading;
  std::size_t held_blanks_ = 0;
  std::string item_;
};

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
void collect_quoted(InputBytes& in, ItemBuilder& collected) {
  collected.add(kQuote);
  in.take();
  for (auto byte = in.peek(); byte && *byte != kQuote; byte = in.peek()) {
    collected.add(*byte);
    in.take();
  }
  if (in.peek()) in.take();
  end_item(in);
}

// Up to a comma or a CR; an LF, and a CR straight after it, vanish without
// ending the item, so LF-only line ends run lines together.
void collect_unquoted(InputBytes& in, ItemBuilder& collected) {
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
      default: collected.add(*byte);
    }
  }
  end_item(in);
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
  ItemBuilder collected;
  if (*first == kQuote)
    collect_quoted(in, collected);
  else
    collect_unquoted(in, collected);
  return collected.take();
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
