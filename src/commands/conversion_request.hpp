// What a shell command asks for: `korvane encode|decode [-v] [--strict | --tolerant] [FILE...]`.
#pragma once

#include <string>
#include <vector>

namespace korvane {

enum class ConversionKind { Encode, Decode };

struct ConversionRequest {
  ConversionKind conversion = ConversionKind::Encode;
  std::vector<std::string> files;  // none: standard input to standard output
  bool verbose = false;            // a line per file on standard output
  bool strict = true;              // decode: only strict hex text (strict_hex.hpp); else the menu's rules
};

}  // namespace korvane
