#include "convert/hex_decoder.hpp"

#include <string>

#include "convert/failure_outcome.hpp"
#include "convert/target_path.hpp"
#include "menu/file_name_entry.hpp"
#include "program_state.hpp"
#include "services/file_channels.hpp"
#include "services/runtime_errors.hpp"
#include "services/text_input.hpp"

namespace korvane {
namespace {

constexpr int kTarget = 1;
constexpr int kWorkFile = 2;

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The work file starts empty, as the Output open and close leave it; its
// Random open makes it afresh again, so no leftover can trail the result.
void open_empty_work_file() {
  open_private_channel("O", kWorkFile, work_file_name(), -1);
  close_channel(kWorkFile);
  open_private_channel("R", kWorkFile, work_file_name(), 1);
}

// Pairs never reach across items; an odd last character belongs to none.
void decode_item() {
  auto& state = program_state();
  for (std::size_t i = 0; i + 1 < state.item_text.size(); i += 2) {
    state.pair_text = state.item_text.substr(i, 2);
    state.byte_value = decode_pair(state.pair_text);
    assign_field(state.out_byte, std::string(1, char(state.byte_value)));
    write_record(kWorkFile, rounded_record_number(state.record_number));
    state.record_number += 1;
  }
}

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
    if (rest == '@') raise_error(13);
    if ((rest == '&' || rest == '%') && has_sign && digits == 0) raise_error(13);
  }
  if (negative) value = -value;
  if (value < 0) raise_error(5);
  return std::int16_t(value);
}

void decode_file() {
  auto& state = program_state();
  ask_file_name();
  if (state.key == "\x1b") return;
  state.file_name = state.key;
  split_directory();

  open_channel("I", kTarget, state.file_name, 2);
  state.target_length = double(channel_length(kTarget));
  if (state.target_length == 0) {
    close_channel(kTarget);
    reset_channels();
    return;
  }
  open_empty_work_file();
  bind_field(kWorkFile, {{1, &state.out_byte}});
  state.record_number = 1;
  do {
    state.item_text = read_line(kTarget);
    decode_item();
  } while (at_end(kTarget) == 0);

  close_channel(kTarget);
  close_channel(kWorkFile);
  reset_channels();
  const ReplacementUnderway replacing;
  replace_target();
}

}  // namespace korvane
