// The table of fuzz properties, by the names their fuzzers and stored
// inputs go by.
#include "fuzz/fuzz_properties.hpp"

#include <array>

namespace korvane::fuzz {

std::span<const FuzzProperty> fuzz_properties() {
  static constexpr std::array<FuzzProperty, 7> kProperties{{
      {"screen_print", check_screen_print},
      {"file_name", check_file_name},
      {"item_reading", check_item_reading},
      {"key_decoding", check_key_decoding},
      {"hex_round_trip", check_hex_round_trip},
      {"item_kernels", check_item_kernels},
      {"strict_decoding", check_strict_decoding},
  }};
  return kProperties;
}

}  // namespace korvane::fuzz
