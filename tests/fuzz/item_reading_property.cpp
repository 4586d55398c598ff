// The item reader and decode_pair as the decoder uses them, and decode_file
// held to them: see check_item_reading.
#include <string>
#include <vector>

#include "convert/hex_decoder.hpp"
#include "menu/conversion_choices.hpp"
#include "fuzz/fuzz_properties.hpp"
#include "fuzz/scratch_start.hpp"
#include "fuzz/text_by_the_rules.hpp"
#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "channels/field_variables.hpp"
#include "channels/line_output.hpp"
#include "channels/records.hpp"
#include "channels/item_reader.hpp"
#include "test_support.hpp"

namespace korvane::fuzz {
namespace {

constexpr const char* kTarget = "ITEMS.HEX";
constexpr const char* kWorkFile = "HEX.WRK";
constexpr std::size_t kLongestItem = 32767;
constexpr int kChannel = 1;

void check_item(const std::string& item) {
  if (item.size() > kLongestItem) fail("an item of " + std::to_string(item.size()) + " bytes");
  if (item.find('\0') != std::string::npos) fail("a byte 0 in the item " + shown(item));
}

// The reference: one item at a time, one pair at a time, on a channel with
// the given record length, as decode_file's own loop reads its target.
DecodeOutcome decode_one_pair_at_a_time(int record_length) {
  DecodeOutcome outcome;
  open_channel("I", kChannel, kTarget, record_length);
  outcome.error = testing::raised_number([&] {
    int end = 0;
    do {
      const std::string item = read_line(kChannel);
      check_item(item);
      for (std::size_t i = 0; i + 1 < item.size(); i += 2)
        outcome.bytes += char(decode_pair(std::string_view(item).substr(i, 2)));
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
  const DecodeOutcome by_the_rules = decode_by_the_rules(input);
  if (reference != by_the_rules) fail("the reader gave " + reference.text() + ", the rules " + by_the_rules.text());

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
