// The digit work of the conversions in bulk: bytes into whole lines of hex
// text, and runs of plain digit pairs back into bytes. Each kernel has a
// plain scalar form, which is the reference and runs where the CPU lacks
// AVX2, and an AVX2 form that gives the same results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane {

/// The sixteen digits hex text is written with, 0 to 15 in order, and each
/// byte's two digits made of them: the one place a byte becomes its digits.
struct HexDigits {
  std::array<char, 16> digits{};
  std::array<std::array<char, 2>, 256> pairs{};
};

constexpr HexDigits hex_digits_of(std::string_view sixteen) {
  HexDigits made;
  for (std::size_t value = 0; value < 16; ++value) made.digits[value] = sixteen[value];
  for (std::size_t value = 0; value < 256; ++value) made.pairs[value] = {made.digits[value >> 4], made.digits[value & 15]};
  return made;
}

/// The digits F1 writes.
inline constexpr HexDigits kUpperCaseDigits = hex_digits_of("0123456789ABCDEF");

inline constexpr std::size_t kBytesPerHexLine = 32;
inline constexpr std::size_t kHexLineLength = 2 * kBytesPerHexLine + 2;  // CR LF included

/// 0 to 15 for the hex digits "0" to "9", "A" to "F" and "a" to "f"; -1 for
/// any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/// Writes the hex text of `bytes`, a whole number of lines of 32 bytes, to
/// `text`: per line 64 of the `digits` and CR LF, kHexLineLength characters
/// in all.
void encode_hex_lines(std::span<const std::uint8_t> bytes, char* text, const HexDigits& digits = kUpperCaseDigits);
void encode_hex_lines_scalar(std::span<const std::uint8_t> bytes, char* text,
                             const HexDigits& digits = kUpperCaseDigits);

/// hex_digit_value of every character.
inline constexpr auto kHexDigitValues = [] {
  std::array<std::int8_t, 256> values{};
  for (std::size_t c = 0; c < 256; ++c) values[c] = std::int8_t(hex_digit_value(char(c)));
  return values;
}();

/// Decodes the pairs of characters at the start of `pairs` as long as both
/// characters of a pair are hex digits, one byte each (high digit first)
/// into `bytes`, and returns how many pairs it decoded. A last odd
/// character is never a pair.
std::size_t decode_plain_pairs_chosen(std::string_view pairs, std::uint8_t* bytes);

inline std::size_t decode_plain_pairs_scalar(std::string_view pairs, std::uint8_t* bytes) {
  std::size_t decoded = 0;
  for (; 2 * decoded + 1 < pairs.size(); ++decoded) {
    const int high = kHexDigitValues[std::uint8_t(pairs[2 * decoded])];
    const int low = kHexDigitValues[std::uint8_t(pairs[2 * decoded + 1])];
    if (high < 0 || low < 0) break;
    bytes[decoded] = std::uint8_t(16 * high + low);
  }
  return decoded;
}

/// The fastest kernel this CPU runs; the AVX2 one works in blocks of 32
/// characters, so the many short items of some texts go to the scalar one
/// straight away, here, where it costs no call.
inline std::size_t decode_plain_pairs(std::string_view pairs, std::uint8_t* bytes) {
  if (pairs.size() < 32) return decode_plain_pairs_scalar(pairs, bytes);
  return decode_plain_pairs_chosen(pairs, bytes);
}

}  // namespace korvane
