// The menu's two conversions: a name typed, then the one conversion core.
#include "menu/conversion_choices.hpp"

#include "convert/hex_decoder.hpp"
#include "convert/hex_encoder.hpp"
#include "convert/program_state.hpp"
#include "menu/file_name_entry.hpp"

namespace korvane {
namespace {

// The typed name, or nothing when the prompt was cancelled.
bool take_file_name() {
  auto& state = program_state();
  ask_file_name();
  if (state.key == "\x1b") return false;
  state.file_name = state.key;
  return true;
}

}  // namespace

void encode_file() {
  if (take_file_name()) encode_target();
}

void decode_file() {
  if (take_file_name()) decode_target();
}

}  // namespace korvane
