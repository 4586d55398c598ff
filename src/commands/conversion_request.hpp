// What a shell command asks for: `korvane encode|decode [-v] [--strict | --tolerant] [FILE...]`.
#pragma once

#include <string>
#include <vector>

#include "convert/conversion_kinds.hpp"

namespace korvane {

struct ConversionRequest {
  /// The kind and the form: decode is strict unless --tolerant asks for the
  /// menu's rules.
  ConversionOptions options;
  std::vector<std::string> files;  // none: standard input to standard output
  bool verbose = false;            // a line per file on standard output; a filter's on standard error
};

}  // namespace korvane
