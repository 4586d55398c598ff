// The bytes the terminal is sent for each cell byte, and the locale test
// that decides between UTF-8 glyphs and '?'.
#include "terminal/terminal_glyphs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace korvane {
namespace {

// The code point of a glyph that must be exactly one well-formed UTF-8
// character; 0 when it is not.
char32_t single_code_point(std::string_view glyph) {
  if (glyph.empty()) return 0;
  const auto lead = static_cast<unsigned char>(glyph[0]);
  // The lead byte alone fixes the length. 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1
  // could only begin an overlong form of ASCII, so they get length 0 and are refused.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || glyph.size() != length) return 0;
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. "Ç" is C3 87: 0xC3 & 0x1F is 3, and 3 << 6 | 0x07 gives U+00C7.
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t at = 1; at < length; ++at) {
    const auto next = static_cast<unsigned char>(glyph[at]);
    if ((next & 0xC0) != 0x80) return 0;
    point = point << 6 | (next & 0x3F);
  }
  return point;
}

TEST(TerminalGlyphs, LocaleDecidesUtf8InThePosixOrder) {
  struct Case {
    const char* name;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  // The first variable that is set and not empty decides alone, in the order LC_ALL, LC_CTYPE,
  // LANG; a later one that names UTF-8 cannot overrule it.
  const std::vector<Case> cases = {
      {"nothing set", nullptr, nullptr, nullptr, false},
      {"LANG alone", nullptr, nullptr, "en_US.UTF-8", true},
      {"LC_CTYPE in lower case without dash", nullptr, "de_DE.utf8", nullptr, true},
      {"LC_ALL wins over LANG", "C", nullptr, "en_US.UTF-8", false},
      {"LC_CTYPE wins over LANG", nullptr, "POSIX", "C.UTF-8", false},
      {"an empty LC_ALL counts as unset", "", nullptr, "C.UTF-8", true},
      {"another character set", nullptr, nullptr, "de_DE.ISO-8859-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(locale_uses_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8);
  }
}

TEST(TerminalGlyphs, PrintableAsciiIsSentAsItIs) {
  for (int byte = 32; byte < 127; ++byte) {
    for (const bool utf8 : {false, true}) EXPECT_EQ(terminal_glyph(byte, utf8), std::string(1, char(byte)));
  }
}

TEST(TerminalGlyphs, WithoutUtf8EveryOtherByteIsAQuestionMark) {
  for (int byte = 0; byte < 256; ++byte) {
    // Byte 0 is a question mark here too, although with UTF-8 it is sent as a space.
    if (byte < 32 || byte >= 127) {
      EXPECT_EQ(terminal_glyph(byte, false), "?") << byte;
    }
  }
}

TEST(TerminalGlyphs, Utf8GlyphsFollowThePcCharacterSet) {
  struct Case {
    unsigned char byte;
    const char* glyph;
  };
  const std::vector<Case> cases = {
      {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x0A, "◙"}, {0x1B, "←"}, {0x1F, "▼"}, {0x7F, "⌂"},
      {0x80, "Ç"}, {0x9E, "₧"}, {0xB0, "░"}, {0xB3, "│"}, {0xC5, "┼"}, {0xCD, "═"}, {0xDB, "█"},
      {0xE1, "ß"}, {0xE6, "µ"}, {0xF8, "°"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  // The cast makes a failure print the byte as a number, not as a raw character.
  for (const auto& c : cases) EXPECT_EQ(terminal_glyph(c.byte, true), c.glyph) << int(c.byte);
}

TEST(TerminalGlyphs, EveryUtf8GlyphIsOneDistinctCharacterAndNoControlCode) {
  std::set<char32_t> seen;
  // Byte 0 is left out because it shares the space with byte 32 and would fail the test for
  // distinct glyphs.
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t point = single_code_point(terminal_glyph(byte, true));
    EXPECT_NE(point, 0u) << "byte " << byte << " is not one UTF-8 character";
    // The range ends before 0xA0 because byte 0xFF is sent as U+00A0, the no-break space. A
    // malformed glyph, decoded as 0, fails here as well.
    EXPECT_FALSE(point < 0x20 || (point >= 0x7F && point < 0xA0)) << "byte " << byte << " sends a control code";
    EXPECT_TRUE(seen.insert(point).second) << "byte " << byte << " shares its glyph";
  }
}

}  // namespace
}  // namespace korvane
