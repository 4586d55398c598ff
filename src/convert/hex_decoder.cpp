#include "convert/hex_decoder.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "channels/file_cache.hpp"
#include "channels/item_reader.hpp"
#include "channels/records.hpp"
#include "convert/conversion.hpp"
#include "errors/runtime_errors.hpp"
#include "kernels/digit_items.hpp"
#include "kernels/hex_kernels.hpp"

namespace korvane {
namespace {

// Items are read in batches of about a window's characters; a batch may
// run over by one item, of 32767 characters at the most.
constexpr std::size_t kBatchCharacters = FileCache::kWindowSize;
constexpr std::size_t kMostBatchPairs = (kBatchCharacters + 32767) / 2;

// Pairs never reach across items; an odd last character belongs to none.
// Runs of plain pairs, two hex digits each, are decoded at once; every
// other pair goes to decode_pair after the bytes before it are written, so
// that its error comes at its own pair. The rest is written at the end.
void decode_items(ConversionValues& conversion, std::span<const std::string_view> items, const ByteSink& put_bytes) {
  conversion.byte_block.resize(kMostBatchPairs);
  std::uint8_t* const decoded = conversion.byte_block.data();
  std::size_t waiting = 0;
  for (const std::string_view item : items) {
    std::string_view pairs = item.substr(0, item.size() / 2 * 2);
    for (;;) {
      const std::size_t plain = decode_plain_pairs(pairs, decoded + waiting);
      waiting += plain;
      pairs.remove_prefix(2 * plain);
      if (pairs.empty()) break;
      if (waiting > 0) put_bytes({decoded, waiting});
      conversion.item_text = item;
      conversion.pair_text = pairs.substr(0, 2);
      conversion.byte_value = decode_pair(conversion.pair_text);
      decoded[0] = std::uint8_t(conversion.byte_value);
      waiting = 1;
      pairs.remove_prefix(2);
      if (pairs.empty()) break;
    }
  }
  if (waiting > 0) put_bytes({decoded, waiting});
}

// Items of hex digits alone between commas and line ends are decoded as
// they stand in the text, many at a time: read_item_batch leaves them here.
bool digit_item_first(std::span<const std::uint8_t> text) { return begins_with_digit_item(text, kLongestItem); }

void decode_digit_items_ahead(ConversionValues& conversion, ItemReader& items, const ByteSink& put_bytes) {
  conversion.byte_block.resize(kMostBatchPairs);
  const std::size_t room = conversion.byte_block.size() - 16;
  const auto ahead = items.bytes_ahead();
  const DigitItems done =
      decode_digit_items(ahead.first(std::min(ahead.size(), 2 * room)), conversion.byte_block.data(), kLongestItem);
  if (done.decoded > 0) put_bytes({conversion.byte_block.data(), done.decoded});
  items.skip_items(done.taken);
}

// The text is what the target held when it was measured.
void end_reads_at_length(Conversion& conversion) {
  end_reads_at(kTargetChannel, std::int64_t(conversion.target_length));
}

// The text's items become the work file's records, one byte each; made
// afresh, the work file starts empty, so no leftover can trail the result.
void decode_into_work_file(Conversion& conversion) {
  bind_field(kWorkFileChannel, {{1, &conversion.out_byte}});
  ItemReader items(kTargetChannel);
  CachedChannel work_file(kWorkFileChannel);
  decode_text(conversion, items,
              [&](std::span<const std::uint8_t> bytes) { write_result_bytes(conversion, work_file, bytes); });
}

constexpr InPlaceSteps kDecodeInPlace{
    .target = {"I", kTextRecordLength, std::source_location::current()},
    .target_measured = std::source_location::current(),
    .work_file = {"R", 1, std::source_location::current()},
    .target_opened = nullptr,
    .check_target = end_reads_at_length,
    .convert = decode_into_work_file,
};

}  // namespace

std::int16_t decode_pair(std::string_view pair_text) {
  std::size_t at = 0;
  const bool has_sign = pair_text[0] == '+' || pair_text[0] == '-';
  const bool negative = pair_text[0] == '-';
  if (has_sign) ++at;
  int value = 0;
  int digits = 0;
  for (; at < pair_text.size() && hex_digit_value(pair_text[at]) >= 0; ++at, ++digits)
    value = value * 16 + hex_digit_value(pair_text[at]);
  if (at < pair_text.size()) {
    const char rest = pair_text[at];
    if (rest == '@') raise_error(ErrorNumber::TypeMismatch);
    if ((rest == '&' || rest == '%') && has_sign && digits == 0) raise_error(ErrorNumber::TypeMismatch);
  }
  if (negative) value = -value;
  if (value < 0) raise_error(ErrorNumber::IllegalFunctionCall);
  return std::int16_t(value);
}

void decode_target(Conversion& conversion) { convert_in_place(conversion, kDecodeInPlace); }

void decode_text(ConversionValues& conversion, ItemReader& items, const ByteSink& put_bytes) {
  do {
    decode_items(conversion, items.read_item_batch(kBatchCharacters, digit_item_first), put_bytes);
    decode_digit_items_ahead(conversion, items, put_bytes);
  } while (items.at_end() == 0);
  conversion.item_text = {};  // it was a view of the reader's items
}

}  // namespace korvane
