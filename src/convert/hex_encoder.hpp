// F1: a file's bytes become hex text, in place. The format: two upper-case
// digits a byte, 64 digits and CR LF a line, a shorter last line, nothing
// else; an empty file has no hex form and stays as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "kernels/hex_kernels.hpp"

namespace korvane {

struct Conversion;
struct ConversionValues;

/// Hex-codes the conversion's target in place: the conversion itself, for
/// the menu and the shell commands alike.
void encode_target(Conversion& conversion);

/// The format over a stream of bytes: each block that `next_block` gives
/// (an empty one ends the stream) becomes hex text, handed to `put_lines`
/// as whole lines each ended by CR LF; the digits of a shorter last line
/// go to `put_last_line` at the end, without the CR LF that ends them.
/// The encoding in place and the filter both run it.
void encode_blocks(ConversionValues& values, const std::function<std::span<const std::uint8_t>()>& next_block,
                   const std::function<void(std::string_view)>& put_lines,
                   const std::function<void(std::string_view)>& put_last_line);

/// "00" to "FF", in `digits`.
std::string byte_to_hex(std::uint8_t value, const HexDigits& digits = kUpperCaseDigits);

}  // namespace korvane
