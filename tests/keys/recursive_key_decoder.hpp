// The reference for the key decoder's rules: see recursive_key_decoder.cpp.
#pragma once

#include <string_view>

#include "keys/key_decoder.hpp"

namespace korvane::testing {

/// What decode_key answers, by the first, recursive form of its rules.
KeyDecode recursive_decode_key(std::string_view pending, bool timed_out);

}  // namespace korvane::testing
