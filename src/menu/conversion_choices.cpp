// The menu's two conversions: a name typed, then the one conversion core.
#include "menu/conversion_choices.hpp"

#include "convert/hex_decoder.hpp"
#include "convert/hex_encoder.hpp"
#include "convert/program_state.hpp"
#include "menu/file_name_entry.hpp"

namespace korvane {
namespace {

// The typed name becomes the target, unless the prompt was cancelled.
bool take_file_name() {
  const auto name = ask_file_name();
  if (name) program_state().file_name = *name;
  return name.has_value();
}

}  // namespace

void encode_file() {
  if (take_file_name()) encode_target();
}

void decode_file() {
  if (take_file_name()) decode_target();
}

}  // namespace korvane
