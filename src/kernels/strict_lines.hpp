// Whole lines of hex digit pairs, each ended by LF or CR LF, decoded many
// at a time: the kernel of the strict decoder, which then looks byte by
// byte only where a line is not such a line (a fault, a line of an odd
// number of digits, a Ctrl-Z) or the text ends inside one. A plain scalar
// form is the reference and runs where the CPU lacks AVX2; an AVX2 form
// gives the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane {

/// What decode_strict_lines took of a text and gave for it.
struct StrictLines {
  std::size_t taken;    // bytes of the text: whole lines with their ends
  std::size_t decoded;  // bytes their pairs gave
  std::size_t lines;    // how many lines
};

/// Decodes the lines at the start of `text` for as long as each is an
/// even number of hex digits (either case) ended by LF or CR LF, pair by
/// pair (high digit first) into `bytes`, which needs room for
/// text.size() / 2 bytes and may be written beyond what is decoded. Stops
/// before the first line that is not one, or that the text cuts. By the
/// fastest form this CPU runs.
StrictLines decode_strict_lines(std::span<const std::uint8_t> text, std::uint8_t* bytes);
StrictLines decode_strict_lines_scalar(std::span<const std::uint8_t> text, std::uint8_t* bytes);

/// A form of decode_strict_lines.
struct StrictLinesForm {
  const char* name;
  StrictLines (*decode)(std::span<const std::uint8_t>, std::uint8_t*);
};

/// Every form this CPU runs, the scalar one first and the one
/// decode_strict_lines chose last.
std::span<const StrictLinesForm> strict_lines_forms();

}  // namespace korvane
