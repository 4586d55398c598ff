// How far the bytes of a text item run before a byte that the item rules
// treat on its own (NUL, LF, CR, Ctrl-Z, blank, comma): the item reader
// takes such a run whole. The scalar kernel is the rule; an AVX2 kernel
// gives the same counts where the CPU has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane {

/// The number of leading bytes of `bytes` that are none of 0, 10, 13, 26,
/// 32 and 44, by the fastest kernel this CPU runs.
std::size_t plain_item_bytes(std::span<const std::uint8_t> bytes);

/// The same, one byte at a time: the reference.
std::size_t plain_item_bytes_scalar(std::span<const std::uint8_t> bytes);

}  // namespace korvane
