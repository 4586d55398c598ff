// Text items from Input channels: where an item ends (comma, line end,
// closing quote, end of the data) and what of the collected bytes it keeps.
#include "channels/item_reader.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <span>

#include "channels/item_kernels.hpp"
#include "channels/records.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

constexpr std::size_t kLongestItem = 32767;
constexpr std::uint8_t kQuote = '"';
// Room for the items of a batch that hold bytes 0, kept without them.
constexpr std::size_t kWithoutNulsRoom = 64 * 1024;

// Bytes that the builder passes over before an item begins (LF too, which
// never comes in a run).
constexpr ByteSet kPassedOver = {' ', '\t', 0};
// Bytes that end a run the unquoted collection hands on as it stands, and
// that end a run inside quotes.
constexpr ByteSet kUnquotedStops = {',', '\r', '\n', 26};
constexpr ByteSet kQuotedStops = {kQuote, 26};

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
        add_held_blanks();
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

  /// As add() for each byte, for no more bytes than room() and none that
  /// is an LF.
  void add_run(std::span<const std::uint8_t> bytes) {
    if (phase_ == Phase::Leading) {
      bytes = bytes.subspan(bytes_inside(bytes, kPassedOver));
      if (bytes.empty()) return;
      add(bytes.front());
      bytes = bytes.subspan(1);
    }
    if (phase_ == Phase::Plain) {
      // The blanks of the run's end are held, bytes 0 among them dropped;
      // every blank before the last other byte stays.
      std::size_t kept = bytes.size();
      while (kept > 0 && (bytes[kept - 1] == ' ' || bytes[kept - 1] == 0)) --kept;
      if (kept > 0) {
        add_held_blanks();
        append_within_limit(bytes.first(kept));
      }
      held_blanks_ += std::size_t(std::count(bytes.begin() + std::ptrdiff_t(kept), bytes.end(), ' '));
      return;
    }
    if (phase_ == Phase::Quoted) {
      const std::size_t quoted = bytes_outside(bytes, {kQuote});
      append_within_limit(bytes.first(quoted));
      if (quoted < bytes.size()) phase_ = Phase::Closed;
    }
  }

  /// How many more bytes the item can take.
  std::size_t room() const { return kLongestItem - item_.size() - held_blanks_; }

 private:
  enum class Phase { Leading, Plain, Quoted, Closed };

  void add_held_blanks() {
    for (; held_blanks_ > 0; --held_blanks_) append(' ');
  }

  void append(std::uint8_t byte) {
    if (item_.size() == kLongestItem) raise_error(ErrorNumber::IllegalFunctionCall);
    append_within_limit({&byte, 1});
  }

  // Bytes 0 are dropped here.
  void append_within_limit(std::span<const std::uint8_t> bytes) {
    try {
      const std::size_t at = item_.size();
      item_.resize(at + bytes.size());
      item_.resize(at + copy_without_nuls(bytes, item_.data() + at));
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

// As many of the bytes that `run` shows as the item can take without
// overflowing, up to the first of `stops`, go to the item at once.
// Returns how many.
std::size_t add_shown_run(std::span<const std::uint8_t> run, const ByteSet& stops, ItemBuilder& collected) {
  const std::size_t ordinary = std::min(bytes_outside(run, stops), collected.room());
  if (ordinary > 0) collected.add_run(run.first(ordinary));
  return ordinary;
}

// From the opening quote to the closing one: line ends and commas are
// ordinary bytes here. Runs are taken whole, as in collect_unquoted.
void collect_quoted(InputBytes& in, ItemBuilder& collected) {
  collected.add(kQuote);
  in.take();
  for (;;) {
    const auto run = in.run();
    const std::size_t taken = add_shown_run(run, kQuotedStops, collected);
    in.take(taken);
    if (taken > 0 && taken == run.size()) continue;
    const auto byte = in.peek();
    if (!byte || *byte == kQuote) break;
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
    const std::size_t taken = add_shown_run(run, kUnquotedStops, collected);
    if (taken > 0) {
      if (run.size() >= taken + 2 && run[taken] == '\r' && run[taken + 1] == '\n') {
        in.take(taken + 2);
        return;
      }
      in.take(taken);
      if (taken == run.size()) continue;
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

// The bytes that decide where an item shown in place ends and whether it
// can be read there: what ends an item, a quote, and the bytes that need
// the byte-at-a-time rules (LF, Ctrl-Z) or are dropped (NUL).
constexpr ByteSet kOfNote = {',', '\r', '\n', 26, kQuote, 0};

// An item that read_line would take whole from the shown bytes, with what
// follows it: where the bytes it keeps lie (bytes 0 among them are dropped)
// and where its read ends.
struct ShownItem {
  std::size_t begin;
  std::size_t end;
  bool has_nul;
  std::size_t next;
};

// A comma, or a CR and the LF after it, at `at` ends an item; the byte
// after a CR must be shown, to tell whether it is the LF.
std::optional<std::size_t> after_item_end(std::span<const std::uint8_t> shown, std::size_t at) {
  if (at < shown.size() && shown[at] == ',') return at + 1;
  if (at + 1 >= shown.size() || shown[at] != '\r') return std::nullopt;
  return shown[at + 1] == '\n' ? at + 2 : at + 1;
}

// A quoted item from the quote at `at`: up to the next quote, where line
// ends and commas are bytes like any; then blanks, and a comma or a CR LF
// that goes with it, or the next item's first byte.
std::optional<ShownItem> shown_quoted_item(std::span<const std::uint8_t> shown, std::size_t at,
                                           ByteSetScan& of_note) {
  ShownItem item{at + 1, at + 1, false, 0};
  for (;; ++item.end) {
    item.end = of_note.next(item.end);
    if (item.end == shown.size() || shown[item.end] == 26) return std::nullopt;
    if (shown[item.end] == kQuote) break;
    item.has_nul = item.has_nul || shown[item.end] == 0;
  }
  std::size_t after = item.end + 1;
  while (after < shown.size() && shown[after] == ' ') ++after;
  if (after == shown.size()) return std::nullopt;
  if (shown[after] != ',' && shown[after] != '\r') return ShownItem{item.begin, item.end, item.has_nul, after};
  const auto next = after_item_end(shown, after);
  if (!next) return std::nullopt;
  item.next = *next;
  return item;
}

// An unquoted item from `at`: the blanks, tabs and bytes 0 before it are
// passed over, and the blanks and bytes 0 after it cut, up to a comma or a
// CR LF. One that the byte-at-a-time rules must read: an LF or a Ctrl-Z in
// it, a quote after what was passed over, or no end in the shown bytes.
std::optional<ShownItem> shown_unquoted_item(std::span<const std::uint8_t> shown, std::size_t at,
                                             ByteSetScan& of_note) {
  ShownItem item{at, 0, false, 0};
  while (item.begin < shown.size() && kPassedOver.contains(shown[item.begin])) ++item.begin;
  if (item.begin < shown.size() && shown[item.begin] == kQuote) return std::nullopt;
  for (item.end = item.begin;; ++item.end) {
    item.end = of_note.next(item.end);
    if (item.end == shown.size()) return std::nullopt;
    const std::uint8_t byte = shown[item.end];
    if (byte == ',' || byte == '\r') break;
    if (byte == '\n' || byte == 26) return std::nullopt;
    item.has_nul = item.has_nul || byte == 0;
  }
  const auto next = after_item_end(shown, item.end);
  if (!next) return std::nullopt;
  item.next = *next;
  while (item.end > item.begin && (shown[item.end - 1] == ' ' || shown[item.end - 1] == 0)) --item.end;
  return item;
}

std::optional<ShownItem> shown_item(std::span<const std::uint8_t> shown, std::size_t at, ByteSetScan& of_note) {
  while (at < shown.size() && shown[at] == ' ') ++at;
  if (at == shown.size()) return std::nullopt;
  if (shown[at] == kQuote) return shown_quoted_item(shown, at, of_note);
  return shown_unquoted_item(shown, at, of_note);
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
  ByteSetScan of_note(shown, kOfNote);
  std::size_t dropped_nuls = 0;  // bytes of `without_nuls_` in use
  std::size_t at = 0;
  // Between the items, at_end looks at the next byte: the end of the data
  // when it is a byte 26.
  while (bytes < most_bytes && at < shown.size() && shown[at] != 26) {
    const auto item = shown_item(shown, at, of_note);
    if (!item) break;
    std::string_view kept(text + item->begin, item->end - item->begin);
    if (item->has_nul) {
      // Such an item is kept apart, without its bytes 0, as long as there is room.
      if (without_nuls_.size() - dropped_nuls < kept.size()) {
        if (dropped_nuls > 0) break;
        without_nuls_.resize(std::max(kept.size(), kWithoutNulsRoom));
      }
      char* const apart = without_nuls_.data() + dropped_nuls;
      kept = {apart, copy_without_nuls(shown.subspan(item->begin, kept.size()), apart)};
      dropped_nuls += kept.size();
    }
    if (kept.size() > kLongestItem) break;
    batch_.push_back(kept);
    bytes += kept.size();
    at = item->next;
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
