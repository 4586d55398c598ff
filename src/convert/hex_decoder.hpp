// F2: hex text becomes bytes, in place. The text is read item by item; each
// pair of characters inside an item gives one byte, an odd last character
// is dropped, and a few kinds of pair stop the program.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

void decode_file();

/// The byte a pair of characters stands for: an optional sign, then up to
/// two hex digits of either case; "@" after them raises 13, as do "&" and
/// "%" right after a sign; a negative value raises 5.
std::int16_t decode_pair(std::string_view pair_text);

}  // namespace korvane
