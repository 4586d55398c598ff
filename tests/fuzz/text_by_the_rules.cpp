// The reading rules over a whole text: the data ends at the first byte 26;
// an item skips spaces, collects up to its end (a closing quote, or a comma
// or CR outside quotes), consumes what ends it, and keeps of the collected
// bytes what the result rule keeps.
#include "fuzz/text_by_the_rules.hpp"

#include <algorithm>

#include "fuzz/property_check.hpp"

namespace korvane::fuzz {
namespace {

constexpr std::size_t kLongestItem = 32767;
constexpr int kInputPastEnd = 62;
constexpr int kIllegalFunctionCall = 5;

int digit_value(char c) {
  constexpr std::string_view kUpper = "0123456789ABCDEF";
  constexpr std::string_view kLower = "0123456789abcdef";
  const auto at = std::min(kUpper.find(c), kLower.find(c));
  return at == std::string_view::npos ? -1 : int(at);
}

class TextReader {
 public:
  explicit TextReader(std::string_view text) : data_(text.substr(0, text.find('\x1a'))) {}

  bool at_end() const { return at_ == data_.size(); }

  // The next item, or the error that reading it raises (then 0 bytes).
  std::pair<std::string, int> item() {
    skip_spaces();
    if (at_end()) return {{}, kInputPastEnd};
    const std::string collected = next_is('"') ? collect_quoted() : collect_unquoted();
    std::string result = kept(collected);
    if (result.size() > kLongestItem) return {{}, kIllegalFunctionCall};
    return {std::move(result), 0};
  }

 private:
  bool next_is(char c) const { return !at_end() && data_[at_] == c; }
  void skip_spaces() {
    while (next_is(' ')) ++at_;
  }
  void add(std::string& collected, char c) {
    if (c != '\0') collected += c;
  }

  // The quote itself, and everything up to the closing one.
  std::string collect_quoted() {
    std::string collected(1, data_[at_++]);
    while (!at_end() && !next_is('"')) add(collected, data_[at_++]);
    if (next_is('"')) ++at_;
    end_after_quote();
    return collected;
  }

  void end_after_quote() {
    skip_spaces();
    if (next_is(',')) {
      ++at_;
    } else if (next_is('\r')) {
      ++at_;
      if (next_is('\n')) ++at_;
    }
  }

  // Up to a comma or a CR, which is consumed with an LF right after it; an
  // LF is not collected, nor a CR right after an LF.
  std::string collect_unquoted() {
    std::string collected;
    while (!at_end()) {
      const char c = data_[at_++];
      if (c == ',') break;
      if (c == '\r') {
        if (next_is('\n')) ++at_;
        break;
      }
      if (c == '\n') {
        if (next_is('\r')) ++at_;
        continue;
      }
      add(collected, c);
    }
    return collected;
  }

  // Leading spaces, tabs and LFs go; then a quoted part up to the next
  // quote, or the rest less its trailing spaces.
  static std::string kept(std::string_view collected) {
    const auto start = collected.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return {};
    collected.remove_prefix(start);
    if (collected.front() == '"') {
      collected.remove_prefix(1);
      return std::string(collected.substr(0, collected.find('"')));
    }
    const auto last = collected.find_last_not_of(' ');
    return std::string(collected.substr(0, last + 1));
  }

  std::string_view data_;
  std::size_t at_ = 0;
};

}  // namespace

std::string DecodeOutcome::text() const {
  return shown(bytes) + (error ? " then error " + std::to_string(error) : std::string());
}

int pair_by_the_table(char c1, char c2) {
  const int d1 = digit_value(c1);
  const int d2 = digit_value(c2);
  const bool sign = c1 == '+' || c1 == '-';
  if (d1 >= 0) return d2 >= 0 ? 16 * d1 + d2 : c2 == '@' ? -13 : d1;
  if (sign && d2 >= 0) return c1 == '+' || d2 == 0 ? d2 : -5;
  if (sign) return c2 == '@' || c2 == '&' || c2 == '%' ? -13 : 0;
  return c1 == '@' ? -13 : 0;
}

DecodeOutcome decode_by_the_rules(std::string_view text) {
  TextReader reader(text);
  DecodeOutcome outcome;
  do {
    const auto [item, error] = reader.item();
    if (error != 0) return {outcome.bytes, error};
    for (std::size_t i = 0; i + 1 < item.size(); i += 2) {
      const int value = pair_by_the_table(item[i], item[i + 1]);
      if (value < 0) return {outcome.bytes, -value};
      outcome.bytes += char(value);
    }
  } while (!reader.at_end());
  return outcome;
}

}  // namespace korvane::fuzz
