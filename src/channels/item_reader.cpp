// Text items from Input channels: where an item ends (comma, line end,
// closing quote, end of the data) and what of the collected bytes it keeps.
#include "channels/item_reader.hpp"

#include <new>
#include <optional>
#include <span>

#include "channels/plain_item_bytes.hpp"
#include "channels/records.hpp"
#include "errors/runtime_errors.hpp"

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
  /// Builds into `item`, which it empties first.
  explicit ItemBuilder(std::string& item) : item_(item) { item_.clear(); }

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

  /// As add() for each byte, for bytes that hold no blank and no byte 0,
  /// and no more of them than room().
  void add_run(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    for (; at < bytes.size() && phase_ != Phase::Plain; ++at) add(bytes[at]);
    if (at == bytes.size()) return;
    for (; held_blanks_ > 0; --held_blanks_) append(' ');
    append_within_limit(bytes.subspan(at));
  }

  /// How many more bytes the item can take.
  std::size_t room() const { return kLongestItem - item_.size() - held_blanks_; }

 private:
  enum class Phase { Leading, Plain, Quoted, Closed };

  void append(std::uint8_t byte) {
    if (item_.size() == kLongestItem) raise_error(ErrorNumber::IllegalFunctionCall);
    append_within_limit({&byte, 1});
  }

  void append_within_limit(std::span<const std::uint8_t> bytes) {
    try {
      item_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } catch (const std::bad_alloc&) {
      raise_error(ErrorNumber::OutOfStringSpace);
    }
  }

  Phase phase_ = Phase::Leading;
  std::size_t held_blanks_ = 0;
  std::string& item_;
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
// ending the item, so LF-only line ends run lines together. Runs of bytes
// that none of this concerns are taken whole, with the CR LF that follows
// one, except near the item's limit, where the byte that overflows must be
// the last one taken.
void collect_unquoted(InputBytes& in, ItemBuilder& collected) {
  for (;;) {
    const auto run = in.run();
    const std::size_t plain = plain_item_bytes(run);
    if (plain > 0 && plain <= collected.room()) {
      collected.add_run(run.first(plain));
      if (run.size() >= plain + 2 && run[plain] == '\r' && run[plain + 1] == '\n') {
        in.take(plain + 2);
        return;
      }
      in.take(plain);
      if (plain == run.size()) continue;
    }
    const auto byte = in.peek();
    if (!byte) break;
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

// An item that read_line would take as it stands: a first byte that
// begins an item of its own (not a blank, quote, tab, LF, NUL, comma, CR or
// Ctrl-Z), bytes that end nothing, then a comma, or a CR and the LF after
// it, and a byte after that; all of it in `shown`. How many bytes the item
// holds and how many bytes its read takes.
struct PlainItem {
  std::size_t length;
  std::size_t taken;
};

std::optional<PlainItem> plain_item(std::span<const std::uint8_t> shown) {
  if (shown.empty() || shown[0] == kQuote || shown[0] == '\t') return std::nullopt;
  const std::size_t length = plain_item_bytes(shown);
  if (length == 0 || length > kLongestItem || length + 2 >= shown.size()) return std::nullopt;
  if (shown[length] == ',') return PlainItem{length, length + 1};
  if (shown[length] != '\r') return std::nullopt;
  return PlainItem{length, shown[length + 1] == '\n' ? length + 2 : length + 1};
}

}  // namespace

std::string read_line(int number, std::source_location where) {
  ItemReader items(number);
  return std::string(items.read_line(where));
}

int at_end(int number, std::source_location where) { return ItemReader(number).at_end(where); }

std::string_view ItemReader::read_line(std::source_location where) {
  const ServiceCall call(where);
  InputBytes& in = input_or_raise();
  skip_spaces(in);
  const auto first = in.peek();
  if (!first) raise_error(ErrorNumber::InputPastEndOfFile);
  ItemBuilder collected(item_);
  if (*first == kQuote)
    collect_quoted(in, collected);
  else
    collect_unquoted(in, collected);
  return item_;
}

std::span<const std::string_view> ItemReader::read_lines(std::size_t most_bytes,
                                                         std::source_location where) {
  const ServiceCall call(where);
  batch_.assign(1, read_line(where));
  std::size_t bytes = batch_.front().size();
  InputBytes& in = input_or_raise();
  const auto shown = in.run();
  const auto* const text = reinterpret_cast<const char*>(shown.data());
  std::size_t at = 0;
  // Between the items, at_end looks at the next byte: the end of the data
  // when it is a byte 26.
  while (bytes < most_bytes && at < shown.size() && shown[at] != 26) {
    const auto item = plain_item(shown.subspan(at));
    if (!item) break;
    batch_.emplace_back(text + at, item->length);
    bytes += item->length;
    at += item->taken;
  }
  in.take(at);
  return batch_;
}

int ItemReader::at_end(std::source_location where) {
  const ServiceCall call(where);
  const Channel* channel = channel_.channel();
  if (channel == nullptr) raise_error(ErrorNumber::BadFileNameOrNumber);
  if (channel->input) return channel->input->peek() ? 0 : -1;
  if (channel->mode == ChannelMode::Random) return read_came_short(*channel) ? -1 : 0;
  raise_error(ErrorNumber::BadFileMode);
}

// The channel's byte hand-out, or read_line's error for a channel that has
// none.
InputBytes& ItemReader::input_or_raise() {
  const Channel* channel = channel_.channel();
  if (channel && channel->input) return *channel->input;
  if (channel_.number() < 1 || channel_.number() > kHighestChannel) raise_error(ErrorNumber::BadFileNameOrNumber);
  if (channel == nullptr) raise_error(ErrorNumber::BadFileNameOrNumber);
  if (writes_text(channel->mode)) raise_error(ErrorNumber::InputPastEndOfFile);
  raise_error(ErrorNumber::BadFileMode);
}

}  // namespace korvane
