// Items of hex digits alone, read and decoded many at a time as the item
// reader and the decoder would take them one by one: the kernel of the
// decoder's texts of lines, comma-separated items, blanks, bytes 0 and
// quotes. A plain scalar form is the reference and runs where the CPU
// lacks AVX2; an AVX2 form and an AVX-512 form give the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane {

/// What decode_digit_items took of a text and gave for it.
struct DigitItems {
  std::size_t taken;    // bytes of the text: whole items and what ended each
  std::size_t decoded;  // bytes their pairs gave
};

/// Decodes the items at the start of `text` for as long as each holds one
/// run of hex digits, at most `longest` of them, after blanks, tabs and
/// bytes 0 and before blanks and bytes 0, or the run in double quotes after
/// blanks, tabs and bytes 0 and before blanks only, and is ended by a comma,
/// or a CR with the LF after it, or a CR alone that is not the last byte of
/// the text; each item pair by pair, as the decoder
/// decodes it, an odd last digit dropped, into `bytes`, which needs room for
/// text.size() / 2 + 16 bytes and may be written beyond what is decoded.
/// The item reader would give these items one by one, with at_end 0 after
/// each. By the fastest form this CPU runs.
DigitItems decode_digit_items(std::span<const std::uint8_t> text, std::uint8_t* bytes, std::size_t longest);
DigitItems decode_digit_items_scalar(std::span<const std::uint8_t> text, std::uint8_t* bytes,
                                     std::size_t longest);

/// Whether `text` begins with an item that decode_digit_items takes.
bool begins_with_digit_item(std::span<const std::uint8_t> text, std::size_t longest);

/// A form of decode_digit_items.
struct DigitItemsForm {
  const char* name;
  DigitItems (*decode)(std::span<const std::uint8_t>, std::uint8_t*, std::size_t);
};

/// Every form this CPU runs, the scalar one first and the one
/// decode_digit_items chose last.
std::span<const DigitItemsForm> digit_items_forms();

}  // namespace korvane
