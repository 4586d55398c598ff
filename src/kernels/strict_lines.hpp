// Whole lines of hex digit pairs decoded many at a time, by one of two
// rules: the strict decoder's lines, ended by LF or CR LF, after which it
// looks byte by byte only where a line is not such a line (a fault, a line
// of an odd number of digits, a Ctrl-Z) or the text ends inside one; and
// the tolerant decoder's clean lines, items of digits alone that the item
// reader ends at their CR LF, before its digit-item kernel takes the rest.
// A plain scalar form is the reference and runs where the CPU lacks AVX2;
// an AVX2 form and an AVX-512 form give the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane {

/// Which lines decode_strict_lines takes: what ends a line, and how many
/// digits a line may hold.
struct LineRule {
  bool lf_alone_ends;   // an LF alone ends a line, as a CR LF does
  std::size_t longest;  // digits

  bool operator==(const LineRule&) const = default;
};

/// The strict decoder's lines: ended by LF or CR LF, of any length.
inline constexpr LineRule kStrictHexLines{true, SIZE_MAX};

/// The item reader's items that are lines of pairs: ended by CR LF only
/// (the reader takes an LF alone as part of an item), of at most `longest`
/// digits (a longer item is an error the reader raises).
constexpr LineRule item_lines(std::size_t longest) { return {false, longest}; }

/// What decode_strict_lines took of a text and gave for it.
struct StrictLines {
  std::size_t taken;    // bytes of the text: whole lines with their ends
  std::size_t decoded;  // bytes their pairs gave
  std::size_t lines;    // how many lines
};

/// Decodes the lines at the start of `text` for as long as each is an
/// even number of hex digits (either case), at most rule.longest of them,
/// ended as `rule` ends lines, pair by pair (high digit first) into
/// `bytes`, which needs room for text.size() / 2 bytes and may be written
/// beyond what is decoded. Stops before the first line that is not one, or
/// that the text cuts. By the fastest form this CPU runs.
StrictLines decode_strict_lines(std::span<const std::uint8_t> text, std::uint8_t* bytes,
                                LineRule rule = kStrictHexLines);
StrictLines decode_strict_lines_scalar(std::span<const std::uint8_t> text, std::uint8_t* bytes,
                                       LineRule rule = kStrictHexLines);

/// A form of decode_strict_lines.
struct StrictLinesForm {
  const char* name;
  StrictLines (*decode)(std::span<const std::uint8_t>, std::uint8_t*, LineRule);
};

/// Every form this CPU runs, the scalar one first and the one
/// decode_strict_lines chose last.
std::span<const StrictLinesForm> strict_lines_forms();

}  // namespace korvane
