#include "convert/hex_encoder.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/file_cache.hpp"
#include "channels/line_output.hpp"
#include "channels/records.hpp"
#include "convert/hex_kernels.hpp"
#include "convert/program_state.hpp"
#include "convert/target_path.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

constexpr std::size_t kDigitsPerLine = 2 * kBytesPerHexLine;
constexpr int kTarget = 1;
constexpr int kWorkFile = 2;
// The target is read a window of the file cache at a time, which is a whole
// number of lines.
constexpr std::size_t kBlockBytes = FileCache::kWindowSize;
static_assert(kBlockBytes % kBytesPerHexLine == 0);

// Records are numbered with signed 32 bits, so the bytes of a larger target
// could not all be read: it is refused before a work file exists, rather
// than replaced by a part of its hex text.
void refuse_unnumberable_target(double target_length) {
  if (target_length > std::numeric_limits<std::int32_t>::max()) raise_error(ErrorNumber::BadRecordNumber);
}

// The target's next bytes from record_number on, as many as one read gives;
// none past its length.
std::span<const std::uint8_t> read_block(ChannelStream& target) {
  auto& state = program_state();
  if (state.record_number > state.target_length) return {};
  state.byte_block.resize(kBlockBytes);
  const double left = state.target_length - state.record_number + 1;
  const auto room =
      std::span(state.byte_block).first(std::size_t(std::min(left, double(kBlockBytes))));
  const std::size_t read = target.read_records(rounded_record_number(state.record_number), room);
  state.record_number += double(read);
  return room.first(read);
}

// The lines that `bytes` complete: line_text, the line begun before, is
// finished first, whole lines follow, and the digits of a line that the
// bytes leave unfinished stay in line_text.
std::string_view hex_lines(std::span<const std::uint8_t> bytes) {
  auto& state = program_state();
  std::string& text = state.hex_block;
  text.resize(kBlockBytes / kBytesPerHexLine * kHexLineLength + kHexLineLength);
  std::size_t made = 0;
  for (; !state.line_text.empty() && !bytes.empty(); bytes = bytes.subspan(1)) {
    state.line_text += byte_to_hex(bytes.front());
    if (state.line_text.size() == kDigitsPerLine) {
      state.line_text += "\r\n";
      made = state.line_text.copy(text.data(), kHexLineLength);
      state.line_text.clear();
    }
  }
  const std::size_t whole = bytes.size() - bytes.size() % kBytesPerHexLine;
  encode_hex_lines(bytes.first(whole), text.data() + made);
  made += whole / kBytesPerHexLine * kHexLineLength;
  for (const std::uint8_t byte : bytes.subspan(whole)) state.line_text += byte_to_hex(byte);
  return std::string_view(text).substr(0, made);
}

}  // namespace

std::string byte_to_hex(std::uint8_t value) {
  return {kHexDigits[value >> 4], kHexDigits[value & 15]};
}

void encode_target() {
  auto& state = program_state();
  split_directory();

  open_target("R", kTarget, 1);
  bind_field(kTarget, {{1, &state.current_byte}});
  state.target_length = double(channel_length(kTarget));
  state.record_number = 1;
  if (state.target_length == 0) {
    close_channel(kTarget);
    reset_channels();
    return;
  }
  refuse_unnumberable_target(state.target_length);

  open_work_file("O", kWorkFile, -1);
  ChannelStream target(kTarget);
  ChannelStream work_file(kWorkFile);
  encode_blocks([&] { return read_block(target); }, [&](std::string_view lines) { work_file.write_lines(lines); },
                [](std::string_view line) { write_line(kWorkFile, line); });

  close_channel(kTarget);
  close_channel(kWorkFile);
  reset_channels();
  const ReplacementUnderway replacing;
  replace_target();
}

void encode_blocks(const std::function<std::span<const std::uint8_t>()>& next_block,
                   const std::function<void(std::string_view)>& put_lines,
                   const std::function<void(std::string_view)>& put_last_line) {
  auto& state = program_state();
  state.line_text.clear();
  for (auto block = next_block(); !block.empty(); block = next_block()) put_lines(hex_lines(block));
  if (!state.line_text.empty()) put_last_line(state.line_text);
}

}  // namespace korvane
