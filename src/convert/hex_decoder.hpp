// F2: hex text becomes bytes, in place. The text is read item by item; each
// pair of characters inside an item gives one byte, an odd last character
// is dropped, and a few kinds of pair stop the program.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "channels/item_reader.hpp"

namespace korvane {

struct Conversion;
struct ConversionValues;

/// Decodes the conversion's target in place: the conversion itself, for
/// the menu and the shell commands alike.
void decode_target(Conversion& conversion);

/// The record length of the Input channel the decoder reads its text from.
inline constexpr int kTextRecordLength = 2;

/// Takes decoded bytes, in order, never none.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

/// The decoder over a text: every item that `items` reads, to the end of
/// the data, decoded pair by pair, the bytes handed to `put_bytes`; a pair
/// that stops the program raises its error after the bytes before it were
/// handed on. The text must hold at least one byte. The decoding in place
/// and the filter both run it.
void decode_text(ConversionValues& values, ItemReader& items, const ByteSink& put_bytes);

/// The byte a pair of characters stands for: an optional sign, then up to
/// two hex digits of either case; "@" after them raises 13, as do "&" and
/// "%" right after a sign; a negative value raises 5.
std::int16_t decode_pair(std::string_view pair_text);

}  // namespace korvane
