// The item reader and decode_pair as the decoder uses them, and decode_file
// held to them: see check_item_reading.
#include <algorithm>
#include <string>
#include <vector>

#include "convert/hex_decoder.hpp"
#include "fuzz/fuzz_properties.hpp"
#include "fuzz/scratch_start.hpp"
#include "services/file_channels.hpp"
#include "services/runtime_errors.hpp"
#include "services/text_input.hpp"
#include "test_support.hpp"

namespace korvane::fuzz {
namespace {

constexpr const char* kTarget = "ITEMS.HEX";
constexpr const char* kWorkFile = "HEX.WRK";
constexpr std::size_t kLongestItem = 32767;
constexpr int kChannel = 1;
constexpr int kFirstNumberedError = 0x1000;  // the id of numbered error n is this + n

// What reading a text gives: the bytes decoded, and the number of the
// run-time error that stopped it (0: it read to the end).
struct DecodeOutcome {
  std::string bytes;
  int error = 0;

  bool operator==(const DecodeOutcome&) const = default;
  std::string text() const {
    return shown(bytes) + (error ? " then error " + std::to_string(error) : std::string());
  }
};

int digit_value(char c) {
  constexpr std::string_view kUpper = "0123456789ABCDEF";
  constexpr std::string_view kLower = "0123456789abcdef";
  const auto at = std::min(kUpper.find(c), kLower.find(c));
  return at == std::string_view::npos ? -1 : int(at);
}

// The pair rules as a table of cases by the two characters: the value, or
// the error as a negative number.
int pair_by_the_table(char c1, char c2) {
  const int d1 = digit_value(c1);
  const int d2 = digit_value(c2);
  const bool sign = c1 == '+' || c1 == '-';
  if (d1 >= 0) return d2 >= 0 ? 16 * d1 + d2 : c2 == '@' ? -13 : d1;
  if (sign && d2 >= 0) return c1 == '+' || d2 == 0 ? d2 : -5;
  if (sign) return c2 == '@' || c2 == '&' || c2 == '%' ? -13 : 0;
  return c1 == '@' ? -13 : 0;
}

// decode_pair, held to the table; its error goes on to end the reading.
std::uint8_t decoded_pair(std::string_view pair) {
  const int want = pair_by_the_table(pair[0], pair[1]);
  const std::string table = ", the table " + std::to_string(want) + " for " + shown(pair);
  try {
    const int value = decode_pair(pair);
    if (value != want) fail("decode_pair gave " + std::to_string(value) + table);
    return std::uint8_t(value);
  } catch (const RaisedError& error) {
    if (want >= 0 || error.id != kFirstNumberedError - want) fail("decode_pair raised " + std::to_string(error.id) + table);
    throw;
  }
}

void check_item(const std::string& item) {
  if (item.size() > kLongestItem) fail("an item of " + std::to_string(item.size()) + " bytes");
  if (item.find('\0') != std::string::npos) fail("a byte 0 in the item " + shown(item));
}

// The reference: one item at a time, one pair at a time, each pair held to
// the table, on a channel with the given record length, as decode_file's
// own loop reads its target.
DecodeOutcome decode_one_pair_at_a_time(int record_length) {
  DecodeOutcome outcome;
  open_channel("I", kChannel, kTarget, record_length);
  outcome.error = testing::raised_number([&] {
    int end = 0;
    do {
      const std::string item = read_line(kChannel);
      check_item(item);
      for (std::size_t i = 0; i + 1 < item.size(); i += 2)
        outcome.bytes += char(decoded_pair(std::string_view(item).substr(i, 2)));
      end = at_end(kChannel);
      if (at_end(kChannel) != end) fail("at_end took a byte");
    } while (end == 0);
  });
  close_channel(kChannel);
  return outcome;
}

// The whole conversion on the same text: the target replaced by the result,
// or after a failure the target untouched and the bytes so far in the work
// file.
void check_decode_file(const ScratchStart& dir, std::string_view text, const DecodeOutcome& expected) {
  const int error = run_conversion(decode_file, kTarget);
  const std::vector<std::string> target_only{kTarget};
  if (error == 0) {
    const DecodeOutcome result{dir.read(kTarget), 0};
    if (result != expected) fail("decode_file gave " + result.text() + ", the reader " + expected.text());
    if (dir.names() != target_only) fail("decode_file left a file beside the target");
    return;
  }
  const DecodeOutcome result{dir.read(kWorkFile), error};
  if (result != expected) fail("decode_file left " + result.text() + ", the reader " + expected.text());
  if (dir.read(kTarget) != text) fail("decode_file changed the target and failed");
}

}  // namespace

void check_item_reading(std::string_view input) {
  ScratchStart dir;
  dir.write(kTarget, std::string(input));
  if (input.empty()) {
    // No item is read from an empty target, and nothing is made.
    if (run_conversion(decode_file, kTarget) != 0 || !dir.read(kTarget).empty() || dir.names().size() != 1)
      fail("decode_file did something with an empty target");
    return;
  }
  const DecodeOutcome reference = decode_one_pair_at_a_time(2);
  const int error = reference.error;
  if (error != 0 && error != 5 && error != 13 && error != 14 && error != 62)
    fail("reading raised " + std::to_string(error));
  if (reference.bytes.size() > input.size() / 2) fail("more bytes than pairs: " + reference.text());

  // Every way of reading the text is held to the reference: the record
  // length must not matter, and the conversion itself must agree. A faster
  // reader or decoder joins this list.
  for (const int record_length : {1, 3, 512}) {
    const DecodeOutcome outcome = decode_one_pair_at_a_time(record_length);
    if (outcome != reference)
      fail("record length " + std::to_string(record_length) + " gave " + outcome.text() + ", length 2 " +
           reference.text());
  }
  check_decode_file(dir, input, reference);
}

}  // namespace korvane::fuzz
