// F1 and F2 on the menu: the name prompt, then the conversion of that file.
#pragma once

#include "convert/conversion.hpp"

namespace korvane {

/// F1: asks for the name and hex-codes that file, as the slot's conversion,
/// which stays for the line told should it fail.
void encode_file(ConversionSlot& slot);

/// F2: asks for the name and decodes that file, as encode_file does.
void decode_file(ConversionSlot& slot);

}  // namespace korvane
