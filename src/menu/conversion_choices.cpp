// The menu's two conversions: a name typed, then the one conversion core.
#include "menu/conversion_choices.hpp"

#include "convert/hex_decoder.hpp"
#include "convert/hex_encoder.hpp"
#include "menu/file_name_entry.hpp"
#include "menu_run/menu_last_lines.hpp"

namespace korvane {
namespace {

// A new conversion of the typed name, unless the prompt was cancelled.
Conversion* conversion_of_typed_name(ConversionSlot& slot) {
  const auto name = ask_file_name();
  if (!name) return nullptr;
  return &begin_with_last_lines(slot, TargetName{*name, TargetName::Kind::DosName});
}

}  // namespace

void encode_file(ConversionSlot& slot) {
  if (Conversion* typed = conversion_of_typed_name(slot)) encode_target(*typed);
}

void decode_file(ConversionSlot& slot) {
  if (Conversion* typed = conversion_of_typed_name(slot)) decode_target(*typed);
}

}  // namespace korvane
