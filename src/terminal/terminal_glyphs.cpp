// The PC character set's glyphs for the bytes outside printable ASCII.
#include "terminal/terminal_glyphs.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace korvane {
namespace {

// The three bounds split the 256 byte values: 0 to 31 index kLowGlyphs, 32 to 126 lie in kAscii,
// 127 stands alone, and 128 to 255 index kHighGlyphs after 128 is taken off.
constexpr unsigned char kFirstAscii = 32;
constexpr unsigned char kDelete = 127;
constexpr unsigned char kFirstHigh = 128;

// Byte 0 has no glyph of its own and shows blank.
constexpr std::string_view kLowGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

constexpr std::string_view kDeleteGlyph = "⌂";

constexpr std::string_view kHighGlyphs[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

constexpr std::string_view kUnknownGlyph = "?";

// The bytes 32 to 126 stand for themselves; a view into this table saves
// building a string per cell.
constexpr char kAscii[] =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
// 127 - 32 = 95 characters, the literal's closing NUL not counted. One character too few or too
// many would shift every glyph after it.
static_assert(sizeof kAscii - 1 == kDelete - kFirstAscii);

// Lowers its own copy of the name. The lambda takes unsigned char because std::tolower is
// undefined for negative values.
bool names_utf8(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

}  // namespace

bool locale_uses_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* name : {lc_all, lc_ctype, lang}) {
    // The first name set decides even when it does not name UTF-8: LC_ALL "C" with LANG
    // "en_US.UTF-8" gives false.
    if (name != nullptr && *name != '\0') return names_utf8(name);
  }
  return false;
}

std::string_view terminal_glyph(unsigned char byte, bool utf8) {
  // Comes before the test of `utf8`, so ASCII is the same either way: 'A' (65) is the one
  // character at index 33.
  if (byte >= kFirstAscii && byte < kDelete) return {kAscii + (byte - kFirstAscii), 1};
  if (!utf8) return kUnknownGlyph;
  if (byte < kFirstAscii) return kLowGlyphs[byte];
  if (byte == kDelete) return kDeleteGlyph;
  return kHighGlyphs[byte - kFirstHigh];
}

}  // namespace korvane
