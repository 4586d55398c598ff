// What could act on a terminal or is not UTF-8 written out, everything else
// as it is; and a line shown whole, once.
#include "host/shown_text.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace korvane {
namespace {

// Line feeds and tabs become \n and \t, other controls and each byte of a malformed sequence
// become \x with two upper-case digits, and well-formed UTF-8 from U+00A0 on passes. C1 controls
// are written out even when validly encoded: C2 9B comes out as two escapes, while C2 A0, just
// past them, is kept.
TEST(ShownText, WritesOutControlsAndWhatIsNotUtf8AndNothingElse) {
  const struct {
    const char* what;
    // A std::string and not a C string, because the NUL row goes on after its zero byte: 3 + 1 + 4
    // = 8 bytes.
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain ASCII", "plain name.bin", "plain name.bin"},
      {"korvane's own words", "it's \"x\" [a] {b} ~`", "it's \"x\" [a] {b} ~`"},
      {"a line feed", "line\nbreak", "line\\nbreak"},
      {"a tab", "tab\there", "tab\\there"},
      {"NUL", std::string("nul\0byte", 8), "nul\\x00byte"},
      {"C0 controls", "\x01\x1b[2J\x1f", "\\x01\\x1B[2J\\x1F"},
      {"CR, BEL and DEL", "\r\a\x7f", "\\x0D\\x07\\x7F"},
      {"an OSC title", "x\x1b]2;OWNED\a", "x\\x1B]2;OWNED\\x07"},
      {"a backslash stays", "C:\\DATA\\X.BIN", "C:\\DATA\\X.BIN"},
      {"letters of other scripts", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
      {"the first and last two-byte letters after C1", "\xc2\xa0\xdf\xbf", "\xc2\xa0\xdf\xbf"},
      {"the edges of three and four bytes", "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd",
       "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd"},
      {"U+10000 and U+10FFFF", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {"C1 controls as bytes", "a\x9b" "2J\x80\x9f", "a\\x9B2J\\x80\\x9F"},
      {"C1 controls as UTF-8", "a\xc2\x9b" "2J\xc2\x80\xc2\x85\xc2\x9f", "a\\xC2\\x9B2J\\xC2\\x80\\xC2\\x85\\xC2\\x9F"},
      {"a byte that is never UTF-8", "x\xff\xfe", "x\\xFF\\xFE"},
      {"a lone continuation byte", "x\x80y\xbf", "x\\x80y\\xBF"},
      {"a sequence cut by another byte", "\xe2\x82" "A", "\\xE2\\x82A"},
      {"a sequence cut by the end", "x\xe2\x82", "x\\xE2\\x82"},
      {"a four-byte sequence cut short", "\xf0\x9f\x98", "\\xF0\\x9F\\x98"},
      {"overlong two bytes", "\xc0\xaf\xc1\xbf", "\\xC0\\xAF\\xC1\\xBF"},
      {"overlong three and four bytes", "\xe0\x80\xaf\xf0\x80\x80\xaf", "\\xE0\\x80\\xAF\\xF0\\x80\\x80\\xAF"},
      {"surrogates", "\xed\xa0\x80\xed\xbf\xbf", "\\xED\\xA0\\x80\\xED\\xBF\\xBF"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80\xf5\x80\x80\x80", "\\xF4\\x90\\x80\\x80\\xF5\\x80\\x80\\x80"},
      {"a letter right after a bad byte", "\xff\xc3\xa9", "\\xFF\xc3\xa9"},
  };
  // The second check holds only because a backslash is left alone. The price is that the form
  // cannot be turned back: byte 1B and the four typed characters \x1B look the same.
  for (const auto& c : cases) {
    EXPECT_EQ(shown_text(c.text), c.shown) << c.what;
    // What it shows it shows again as it is, so that a line shown whole
    // loses nothing of a part that was shown before.
    EXPECT_EQ(shown_text(c.shown), c.shown) << c.what;
  }
}

// Bytes from 0x80 up are all escaped here, since none of them is a whole UTF-8 sequence by itself.
TEST(ShownText, EveryByteAloneIsKeptOnlyWhenPrintableAscii) {
  for (int byte = 0; byte < 256; ++byte) {
    // Room for the backslash, the x, two digits and the closing NUL; bytes up to 255 never need a
    // third digit.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
    // Count and character, so that byte 0 gives a string of length 1 and not an empty one.
    const std::string kept(1, char(byte));
    const std::string shown = byte >= 0x20 && byte < 0x7F ? kept
                              : byte == '\n'             ? "\\n"
                              : byte == '\t'             ? "\\t"
                                                         : escaped;
    EXPECT_EQ(shown_text(kept), shown) << byte;
  }
}

TEST(ShownText, ALineGoesOutShownWithOneLineEnd) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Written before anyone reads, which works because so short a line fits in the pipe's buffer; a
  // very long one would block here for good.
  ASSERT_TRUE(write_shown_line(ends[1], "korvane: a\nb\xc2\x9b: no file a\nb\xc2\x9b"));
  // With the write end closed, a read from an empty pipe returns 0 and does not wait.
  close(ends[1]);
  std::string written(100, '\0');
  // One read is enough: the whole line, 44 bytes with its line feed, is already in the pipe and
  // fits in the 100. Both line feeds inside the text were written out, so the only real one is at
  // the end.
  written.resize(std::size_t(read(ends[0], written.data(), written.size())));
  close(ends[0]);
  EXPECT_EQ(written, "korvane: a\\nb\\xC2\\x9B: no file a\\nb\\xC2\\x9B\n");
}

}  // namespace
}  // namespace korvane
