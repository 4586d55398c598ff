#include "convert/hex_encoder.hpp"

#include <algorithm>
#include <span>

#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "channels/file_cache.hpp"
#include "channels/line_output.hpp"
#include "channels/records.hpp"
#include "convert/conversion.hpp"
#include "errors/runtime_errors.hpp"
#include "kernels/hex_kernels.hpp"

namespace korvane {
namespace {

constexpr std::size_t kDigitsPerLine = 2 * kBytesPerHexLine;
// The target is read a window of the file cache at a time, and each window
// becomes hex text a quarter at a time, which keeps the text in the CPU's
// cache and the memory a conversion takes small; a quarter is a whole
// number of lines.
constexpr std::size_t kBlockBytes = FileCache::kWindowSize / 4;
static_assert(kBlockBytes % kBytesPerHexLine == 0);

// Records are numbered up to the run's largest record number (the menu's
// stop at 2^31 - 1), so the bytes of a larger target could not all be read:
// it is refused before a work file exists, rather than replaced by a part
// of its hex text.
void refuse_unnumberable_target(Conversion& conversion) {
  if (conversion.target_length > double(conversion.channels.reach().largest_record)) raise_error(ErrorNumber::BadRecordNumber);
}

// The lines that `bytes` complete: line_text, the line begun before, is
// finished first, whole lines follow, and the digits of a line that the
// bytes leave unfinished stay in line_text.
std::string_view hex_lines(ConversionValues& values, std::span<const std::uint8_t> bytes) {
  std::string& text = values.hex_block;
  text.resize(kBlockBytes / kBytesPerHexLine * kHexLineLength + kHexLineLength);
  std::size_t made = 0;
  for (; !values.line_text.empty() && !bytes.empty(); bytes = bytes.subspan(1)) {
    values.line_text += byte_to_hex(bytes.front(), *values.form.digits);
    if (values.line_text.size() == kDigitsPerLine) {
      values.line_text += "\r\n";
      made = values.line_text.copy(text.data(), kHexLineLength);
      values.line_text.clear();
    }
  }
  const std::size_t whole = bytes.size() - bytes.size() % kBytesPerHexLine;
  encode_hex_lines(bytes.first(whole), text.data() + made, *values.form.digits);
  made += whole / kBytesPerHexLine * kHexLineLength;
  for (const std::uint8_t byte : bytes.subspan(whole)) values.line_text += byte_to_hex(byte, *values.form.digits);
  return std::string_view(text).substr(0, made);
}

void bind_current_byte(Conversion& conversion) { bind_field(kTargetChannel, {{1, &conversion.current_byte}}); }

// The target's bytes, a window at a time, become lines of the work file.
void encode_into_work_file(Conversion& conversion) {
  CachedChannel target(kTargetChannel);
  CachedChannel work_file(kWorkFileChannel);
  encode_blocks(
      conversion, [&] { return read_target_block(conversion, target, conversion.record_number); },
      [&](std::string_view lines) { work_file.write_lines(lines); },
      [](std::string_view line) { write_line(kWorkFileChannel, line); });
}

constexpr InPlaceSteps kEncodeInPlace{
    .target = {"R", 1, std::source_location::current()},
    .target_measured = std::source_location::current(),
    .work_file = {"O", -1, std::source_location::current()},
    .target_opened = bind_current_byte,
    .check_target = refuse_unnumberable_target,
    .convert = encode_into_work_file,
};

}  // namespace

std::string byte_to_hex(std::uint8_t value, const HexDigits& digits) {
  return {digits.pairs[value][0], digits.pairs[value][1]};
}

void encode_target(Conversion& conversion) { convert_in_place(conversion, kEncodeInPlace); }

void encode_blocks(ConversionValues& values, const std::function<std::span<const std::uint8_t>()>& next_block,
                   const std::function<void(std::string_view)>& put_lines,
                   const std::function<void(std::string_view)>& put_last_line) {
  values.line_text.clear();
  for (auto block = next_block(); !block.empty(); block = next_block()) {
    for (std::size_t at = 0; at < block.size(); at += kBlockBytes)
      put_lines(hex_lines(values, block.subspan(at, std::min(kBlockBytes, block.size() - at))));
  }
  if (!values.line_text.empty()) put_last_line(values.line_text);
}

}  // namespace korvane
