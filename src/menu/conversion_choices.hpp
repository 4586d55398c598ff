// F1 and F2 on the menu: the name prompt, then the conversion of that file.
#pragma once

namespace korvane {

/// F1: asks for the name and hex-codes that file.
void encode_file();

/// F2: asks for the name and decodes that file.
void decode_file();

}  // namespace korvane
