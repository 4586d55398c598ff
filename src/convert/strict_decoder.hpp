// The shell commands' decoding by default: only strict hex text
// (strict_hex.hpp), decoded to exactly its pairs, at any size. A text that
// leaves the form stops the conversion with its StrictHexFault; a filter
// has then written the bytes of every pair before it, and in place the
// work file goes, the target as it was.
#pragma once

#include <functional>
#include <span>

#include "convert/hex_decoder.hpp"

namespace korvane {

struct Conversion;

/// Decodes the conversion's target in place by the strict rules.
void decode_strict_target(Conversion& conversion);

/// Whether the bytes of the pairs before a fault, in the block it lies in,
/// are handed on. A filter hands them on, so that it writes every pair
/// before the fault however its input was cut; in place they would only go
/// with the work file, and a failed write of them would be told instead of
/// the fault.
enum class BytesBeforeFault { HandedOn, Dropped };

/// The strict decoder over a stream: each block that `next_block` gives
/// (an empty one ends the stream) is checked and decoded in one pass, its
/// bytes handed to `put_bytes`. The decoding in place and the filter both
/// run it.
void decode_strict_blocks(const std::function<std::span<const std::uint8_t>()>& next_block,
                          const ByteSink& put_bytes, BytesBeforeFault before_fault);

}  // namespace korvane
