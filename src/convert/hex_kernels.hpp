// The digit work of the conversions in bulk: bytes into whole lines of hex
// text, and runs of plain digit pairs back into bytes. Each kernel has a
// plain scalar form, which is the reference and runs where the CPU lacks
// AVX2, and an AVX2 form that gives the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";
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
/// `text`: per line 64 upper-case digits and CR LF, kHexLineLength
/// characters in all.
void encode_hex_lines(std::span<const std::uint8_t> bytes, char* text);
void encode_hex_lines_scalar(std::span<const std::uint8_t> bytes, char* text);

/// Decodes the pairs of characters at the start of `pairs` as long as both
/// characters of a pair are hex digits, one byte each (high digit first)
/// into `bytes`, and returns how many pairs it decoded. A last odd
/// character is never a pair.
std::size_t decode_plain_pairs(std::string_view pairs, std::uint8_t* bytes);
std::size_t decode_plain_pairs_scalar(std::string_view pairs, std::uint8_t* bytes);

}  // namespace korvane
