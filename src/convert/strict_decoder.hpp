// The shell commands' decoding by default: only strict hex text
// (strict_hex.hpp), decoded to exactly its pairs, at any size. A text that
// leaves the form stops the conversion with its StrictHexFault, thrown
// before any byte of the block it lies in is handed on; in place, the
// target then stays as it was.
#pragma once

#include <functional>
#include <span>

#include "convert/hex_decoder.hpp"

namespace korvane {

struct Conversion;

/// Decodes the conversion's target in place by the strict rules.
void decode_strict_target(Conversion& conversion);

/// The strict decoder over a stream: each block that `next_block` gives
/// (an empty one ends the stream) is checked and decoded in one pass, its
/// bytes handed to `put_bytes`. The decoding in place and the filter both
/// run it.
void decode_strict_blocks(const std::function<std::span<const std::uint8_t>()>& next_block,
                          const ByteSink& put_bytes);

}  // namespace korvane
