// F1: a file's bytes become hex text, in place. The format: two upper-case
// digits a byte, 64 digits and CR LF a line, a shorter last line, nothing
// else; an empty file has no hex form and stays as it is.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

void encode_file();

/// "00" to "FF".
std::string byte_to_hex(std::uint8_t value);

}  // namespace korvane
