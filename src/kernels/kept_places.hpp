// A table for the vector kernels that drop bytes: for each 8 bytes, by the
// mask of those to keep, where each kept byte comes from, in order (0x80 for
// the places after them, which a byte shuffle fills with 0).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane {

inline constexpr auto kKeptPlaces = [] {
  std::array<std::array<std::uint8_t, 8>, 256> places{};
  for (std::size_t mask = 0; mask < 256; ++mask) {
    std::size_t kept = 0;
    for (std::uint8_t bit = 0; bit < 8; ++bit) {
      if (mask & (1u << bit)) places[mask][kept++] = bit;
    }
    for (; kept < 8; ++kept) places[mask][kept] = 0x80;
  }
  return places;
}();

}  // namespace korvane
