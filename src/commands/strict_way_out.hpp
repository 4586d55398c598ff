// The way out of a strict refusal, told after it: when a text's first
// fault shows what the text most likely is (spaced pairs, a dump wrapped at
// an odd width), a command that makes it strict hex text on its way in, for
// a file and for a filter. The grammar stays strict: the way out is the
// user's to take, and never --tolerant, which would turn such a text into
// other bytes.
#pragma once

#include <string>
#include <string_view>

#include "convert/strict_hex.hpp"

namespace korvane {

/// "; WHY: WHAT TO DO, e.g. tr -d ... < FILE | korvane decode > OUT", the
/// file's name quoted for a POSIX shell; empty for a fault that shows none.
std::string strict_way_out_of_file(const StrictHexFault& fault, std::string_view path);

/// The same for a filter, whose way out reads from its own input:
/// "; WHY: WHAT TO DO, e.g. ... | tr -d ... | korvane decode".
std::string strict_way_out_of_filter(const StrictHexFault& fault);

}  // namespace korvane
