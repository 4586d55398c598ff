#include "convert/hex_encoder.hpp"

#include <limits>

#include "convert/failure_outcome.hpp"
#include "convert/target_path.hpp"
#include "menu/file_name_entry.hpp"
#include "program_state.hpp"
#include "services/file_channels.hpp"
#include "services/runtime_errors.hpp"

namespace korvane {
namespace {

constexpr std::size_t kDigitsPerLine = 64;
constexpr int kTarget = 1;
constexpr int kWorkFile = 2;

// Records are numbered with signed 32 bits, so the bytes of a larger target
// could not all be read: it is refused before a work file exists, rather
// than replaced by a part of its hex text.
void refuse_unnumberable_target(double target_length) {
  if (target_length > std::numeric_limits<std::int32_t>::max()) raise_error(63);
}

}  // namespace

std::string byte_to_hex(std::uint8_t value) {
  constexpr const char* kDigits = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 15]};
}

void encode_file() {
  auto& state = program_state();
  ask_file_name();
  if (state.key == "\x1b") return;
  state.file_name = state.key;
  split_directory();

  open_channel("R", kTarget, state.file_name, 1);
  bind_field(kTarget, {{1, &state.current_byte}});
  state.target_length = double(channel_length(kTarget));
  state.record_number = 1;
  if (state.target_length == 0) {
    close_channel(kTarget);
    reset_channels();
    return;
  }
  refuse_unnumberable_target(state.target_length);

  open_private_channel("O", kWorkFile, work_file_name(), -1);
  state.line_text.clear();
  do {
    read_record(kTarget, rounded_record_number(state.record_number));
    state.line_text += byte_to_hex(std::uint8_t(state.current_byte.text()[0]));
    if (state.line_text.size() == kDigitsPerLine) {
      write_line(kWorkFile, state.line_text);
      state.line_text.clear();
    }
    state.record_number += 1;
  } while (state.record_number <= state.target_length);
  if (!state.line_text.empty()) write_line(kWorkFile, state.line_text);

  close_channel(kTarget);
  close_channel(kWorkFile);
  reset_channels();
  const ReplacementUnderway replacing;
  replace_target();
}

}  // namespace korvane
