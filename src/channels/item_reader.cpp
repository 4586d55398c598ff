// Text items from Input channels: where an item ends (comma, line end,
// closing quote, end of the data) and what of the collected bytes it keeps.
#include "channels/item_reader.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>

#include "channels/records.hpp"
#include "errors/runtime_errors.hpp"
#include "kernels/item_kernels.hpp"

namespace korvane {
namespace {

constexpr std::uint8_t kQuote = '"';
// Room for the items of a batch that hold bytes 0, kept without them.
constexpr std::size_t kWithoutNulsRoom = 64 * 1024;
// A batch of short items ends sooner than its most_bytes would, so that their
// views stay in the CPU's nearer caches.
constexpr std::size_t kMostBatchItems = 2048;

// Bytes that the builder passes over before an item begins; it passes
// over LFs too, which the runs below and the items shown in place never
// hold.
constexpr ByteSet kPassedOver = {' ', '\t', 0};
// The bytes that the collection of an unquoted item looks at one by one;
// the runs between them go to the builder whole. Inside quotes only the
// closing quote and a Ctrl-Z are such bytes.
constexpr ByteSet kUnquotedStops = {',', '\r', '\n', 26};
constexpr ByteSet kQuotedStops = {kQuote, 26};
// The bytes that decide where an item shown in place ends and whether it
// can be read there: what ends an item, a quote, and the bytes that need
// the byte-at-a-time rules (LF, Ctrl-Z) or are dropped (NUL).
constexpr ByteSet kOfNote = {',', '\r', '\n', 26, kQuote, 0};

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
// Returns how many. Only the room is searched: a window of bytes 0, which
// leave the room as it was, is taken a room at a time.
std::size_t add_shown_run(std::span<const std::uint8_t> run, const ByteSet& stops, ItemBuilder& collected) {
  const std::size_t ordinary = bytes_outside(run.first(std::min(run.size(), collected.room())), stops);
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

// An item that read_line would take whole from the shown bytes, with what
// follows it: where the bytes it keeps lie (bytes 0 among them are dropped)
// and where its read ends; `next` is 0 for an item that the byte-at-a-time
// rules must read.
struct ShownItem {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool has_nul = false;
  std::size_t next = 0;
};

// A quoted item from the quote at `at`: up to the next quote, where line
// ends and commas are bytes like any; `next` is left where the blanks
// after the closing quote end.
ShownItem shown_quoted_item(std::span<const std::uint8_t> shown, std::size_t at, ByteSetScan& of_note) {
  ShownItem item{at + 1, at + 1};
  for (;; ++item.end) {
    item.end = of_note.next(item.end);
    if (item.end == shown.size() || shown[item.end] == 26) return {};
    if (shown[item.end] == kQuote) break;
    if (shown[item.end] == 0) item.has_nul = true;
  }
  item.next = item.end + 1;
  while (item.next < shown.size() && shown[item.next] == ' ') ++item.next;
  return item;
}

// An unquoted item from `at`: the blanks, tabs and bytes 0 before it are
// passed over, and the blanks and bytes 0 after it cut, up to a comma or a
// CR, where `next` is left. One that the byte-at-a-time rules must read:
// an LF or a Ctrl-Z in it, a quote after what was passed over, or no end
// in the shown bytes.
ShownItem shown_unquoted_item(std::span<const std::uint8_t> shown, std::size_t at, ByteSetScan& of_note) {
  ShownItem item{at};
  while (item.begin < shown.size() && kPassedOver.contains(shown[item.begin])) ++item.begin;
  if (item.begin < shown.size() && shown[item.begin] == kQuote) return {};
  for (item.end = item.begin;; ++item.end) {
    item.end = of_note.next(item.end);
    if (item.end == shown.size()) return {};
    const std::uint8_t byte = shown[item.end];
    if (byte == ',' || byte == '\r') break;
    if (byte == '\n' || byte == 26) return {};
    if (byte == 0) item.has_nul = true;
  }
  item.next = item.end;
  while (item.end > item.begin && (shown[item.end - 1] == ' ' || shown[item.end - 1] == 0)) --item.end;
  return item;
}

// The item from `at` on, after read_line's blanks; its read then takes a
// comma, or a CR and the LF after it; any other byte begins the next item.
// What follows the item must be shown: a CR as the last byte could have
// its LF still to come.
ShownItem shown_item(std::span<const std::uint8_t> shown, std::size_t at, ByteSetScan& of_note) {
  while (at < shown.size() && shown[at] == ' ') ++at;
  if (at == shown.size()) return {};
  ShownItem item = shown[at] == kQuote ? shown_quoted_item(shown, at, of_note)
                                       : shown_unquoted_item(shown, at, of_note);
  const std::size_t end = item.next;
  if (end == 0 || end == shown.size()) return {};
  if (shown[end] == ',') {
    item.next = end + 1;
  } else if (shown[end] == '\r') {
    if (end + 1 == shown.size()) return {};
    item.next = shown[end + 1] == '\n' ? end + 2 : end + 1;
  }
  return item;
}

// The first bytes of most items: none that read_line or the builder
// passes over, a quote, nor anything of note.
constexpr auto kBeginsAtOnce = [] {
  std::array<bool, 256> table{};
  table.fill(true);
  for (const std::uint8_t byte : kPassedOver.members()) table[byte] = false;
  for (const std::uint8_t byte : kOfNote.members()) table[byte] = false;
  return table;
}();

// As shown_item for most items, which begin at once and end at the next
// byte of note, a comma or a CR that is not the last byte shown: their
// bytes, less the blanks before their end, and where their read ends;
// `next` is 0 for any other item.
ShownItem shown_common_item(std::span<const std::uint8_t> shown, std::size_t at, ByteSetScan& of_note) {
  if (!kBeginsAtOnce[shown[at]]) return {};
  std::size_t end = of_note.next(at);
  if (end + 1 >= shown.size()) return {};
  std::size_t next = end + 1;
  if (shown[end] == '\r') {
    if (shown[next] == '\n') ++next;
  } else if (shown[end] != ',') {
    return {};
  }
  while (shown[end - 1] == ' ') --end;
  return {at, end, false, next};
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

std::span<const std::string_view> ItemReader::read_item_batch(
    std::size_t most_bytes, bool (*taken_elsewhere)(std::span<const std::uint8_t>), std::source_location where) {
  const ServiceCall call(where);
  batch_.resize(kMostBatchItems);
  std::string_view* const items = batch_.data();
  items[0] = read_line(where);
  std::size_t count = 1;
  std::size_t bytes = items[0].size();
  InputBytes& in = input_or_raise();
  const auto shown = in.run();
  const auto* const text = reinterpret_cast<const char*>(shown.data());
  ByteSetScan of_note(shown, kOfNote);
  std::size_t apart = 0;  // bytes of `without_nuls_` in use
  std::size_t at = 0;
  // Between the items, at_end looks at the next byte: the end of the data
  // when it is a byte 26.
  while (bytes < most_bytes && count < kMostBatchItems && at < shown.size()) {
    if (taken_elsewhere && taken_elsewhere(shown.subspan(at))) break;
    ShownItem item = shown_common_item(shown, at, of_note);
    if (item.next == 0) {
      if (shown[at] == 26) break;
      item = shown_item(shown, at, of_note);
      if (item.next == 0) break;
    }
    std::string_view kept(text + item.begin, item.end - item.begin);
    if (item.has_nul) {
      kept = without_nuls(shown.subspan(item.begin, kept.size()), apart);
      if (kept.data() == nullptr) break;
    }
    if (kept.size() > kLongestItem) break;
    items[count++] = kept;
    bytes += kept.size();
    at = item.next;
  }
  in.take(at);
  return {items, count};
}

std::span<const std::uint8_t> ItemReader::bytes_ahead(std::source_location where) {
  const ServiceCall call(where);
  return input_or_raise().run();
}

void ItemReader::skip_items(std::size_t count, std::source_location where) {
  const ServiceCall call(where);
  input_or_raise().take(count);
}

// An item that held bytes 0 is kept apart without them, after the `used`
// bytes of the batch's items kept so; none when there is no room left.
std::string_view ItemReader::without_nuls(std::span<const std::uint8_t> item, std::size_t& used) {
  if (without_nuls_.size() - used < item.size()) {
    if (used > 0) return {};
    without_nuls_.resize(std::max(item.size(), kWithoutNulsRoom));
  }
  char* const kept = without_nuls_.data() + used;
  const std::size_t length = copy_without_nuls(item, kept);
  used += length;
  return {kept, length};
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
