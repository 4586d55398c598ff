// What the terminal is sent for each byte of a screen cell: the printable
// ASCII bytes as they are, every other byte as its PC character-set glyph
// in UTF-8, or as '?' where the terminal cannot take UTF-8.
#pragma once

#include <string_view>

namespace korvane {

/// True when the locale that decides the character type (LC_ALL, else
/// LC_CTYPE, else LANG; the first one set and not empty) names UTF-8.
/// Null stands for a variable that is not set.
bool locale_uses_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

/// The bytes that show `byte` on the terminal; never a control byte.
std::string_view terminal_glyph(unsigned char byte, bool utf8);

}  // namespace korvane
